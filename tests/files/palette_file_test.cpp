/*
 * Exercises the reader that turns palette JSON into Palettes records, and pins both its results
 * and the exact wording and position of its errors. The table tests run each text through an
 * in-memory parse and a stream read and expect one Outcome from the two, so a change in either
 * path or in column counting shows up here. The fixture tests then load real files from a
 * temporary folder and check warnings, buffer boundaries, special files and the line that names
 * the file tried. A derived fixture also swaps the working directory and standard error, and has
 * to restore both before the folder is removed.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "child_process_support.h"
#include "files/palette_file.h"
#include "harness/test_paths.h"

// Readable failure output for the records.
void PrintTo(const Palettes& palettes, std::ostream* out) {
    *out << "{";
    // A single palette with two colours prints as { "Pico": [ "#000000" "#1D2B53" ] }. Names and
    // colours are written without escaping, so a control character in a failing case reaches the
    // output as it is.
    for (const Palette& palette : palettes.palettes) {
        *out << " \"" << palette.name << "\": [";
        for (const std::string& colour : palette.palette) *out << " \"" << colour << "\"";
        *out << " ]";
    }
    *out << " }";
}

namespace {

using Outcome = std::variant<Palettes, std::string>;

// Folds success and failure into one value, so that a table can hold either and compare it with a
// single EXPECT_EQ. Only PaletteFileError is turned into text; an exception of another type still
// escapes and fails the test.
Outcome parse_outcome(const std::string& text) {
    try {
        return parse_palettes(text);
    } catch (const PaletteFileError& error) {
        // The text is copied because the exception, which owns the characters behind what(), is
        // gone once the handler ends.
        return std::string(error.what());
    }
}

// The same text read from a real stream, through the reader's buffer.
Outcome stream_outcome(const std::string& text) {
    std::FILE* file = std::tmpfile();
    // No case expects this text, so a system without temporary files produces a plain mismatch
    // instead of a null stream being read.
    if (file == nullptr) return std::string("tmpfile failed");
    // The length comes from the string and not from a terminator, so the bytes of a case are
    // written as they are, whatever their values.
    std::fwrite(text.data(), 1, text.size(), file);
    // The stream was last written to, and C requires a repositioning call before it may be read.
    // Rewinding also puts the reader at the first byte, which the expected line and column numbers
    // count from.
    std::rewind(file);
    Outcome outcome;
    try {
        outcome = read_palettes(file);
    } catch (const PaletteFileError& error) {
        outcome = std::string(error.what());
    }
    // Reached after a good read and after a PaletteFileError alike. Closing a tmpfile stream also
    // deletes the file behind it, so nothing is left to clean up.
    std::fclose(file);
    return outcome;
}

// Adds the prefix that syntax errors and shape errors share. The tables therefore state only the
// description and its position, and a change of prefix is made here for them; a few tests on disk
// spell the whole line out.
std::string json_error(const std::string& description) {
    return "Unable to parse JSON: " + description;
}

// Repeats a piece of several characters, which the count constructor of std::string can't do since
// it repeats a single one.
std::string repeat(const std::string& piece, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) out += piece;
    return out;
}

// One row of a table. The expected member takes either a Palettes, meaning the text must be
// accepted, or a string, meaning it must be refused with exactly that message.
struct Case {
    const char* name;
    std::string text;
    Outcome expected;
};

void expect_cases(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        // Both comparisons below sit in a loop, so without the trace a failure would give the same
        // source line for each row and not tell which text was at fault.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(parse_outcome(c.text), c.expected);
        // Running the same text through the stream checks that the error position doesn't depend
        // on how the bytes arrive.
        EXPECT_EQ(stream_outcome(c.text), c.expected);
    }
}

// The result of a file that was read and holds an empty list. It is a success, and so differs from
// any error text in an Outcome.
const Palettes kNone{};

// A record may be an object with named members or an array with its members by position. In
// [[["a", []]]] the outer bracket is the top record, the second its only member, the list, and the
// third a palette with its name and colours. That is why [[]] is an empty list, while [] lacks a
// member and is refused further down.
TEST(PaletteFile, ReadsBothFormsOfEachRecord) {
    const Palettes pico{{Palette{"Pico", {"#000000", "#1D2B53"}}, Palette{"", {}}}};
    expect_cases({
        {"object form, empty list", R"({"palettes": []})", kNone},
        {"array form, empty list", "[[]]", kNone},
        {"object palettes",
         "{\"palettes\": [\n"
         "  {\"name\": \"Pico\", \"palette\": [\"#000000\", \"#1D2B53\"]},\n"
         "  {\"name\": \"\", \"palette\": []}\n"
         "]}\n",
         pico},
        {"array palettes", R"([[["Pico", ["#000000", "#1D2B53"]], ["", []]]])", pico},
        {"forms mixed",
         R"({"palettes": [["Pico", ["#000000", "#1D2B53"]], {"name": "", "palette": []}]})", pico},
        {"members in any order",
         R"([[{"palette": ["#000000", "#1D2B53"], "name": "Pico"}, ["", []]]])", pico},
        {"white space of every kind", " \t\r\n{ \"palettes\" \t:\r\n[ ] } \n\t\r ", kNone},
        {"colour strings kept as written", R"([[["a", ["#GG0000", "ff8000", "", " x"]]]])",
         Palettes{{Palette{"a", {"#GG0000", "ff8000", "", " x"}}}}},
    });
}

// Members with unknown names are passed over at the top level and inside a palette, and may even
// repeat, whereas a repeated known member is an error. Names are compared with case, so "Palettes"
// and "Name" are unknown here and their value 5 does no harm.
TEST(PaletteFile, SkipsOtherMembersWhateverTheirValue) {
    const Palettes a{{Palette{"a", {}}}};
    // The nesting rows sit exactly on the limit of 127 open arrays and objects. At the top level
    // the outer object plus 126 brackets makes 127. Inside a palette the outer object, the list
    // and the palette object already take three, which leaves 124.
    expect_cases({
        {"null, booleans, numbers, strings, arrays, objects",
         R"({"version": 1, "palettes": [{"name": "a", "comment": null, "palette": [], "t": true,)"
         R"( "f": false, "n": -1.5e3, "z": 0, "s": "x\"y\u0041", "l": [1, [2, {}], "z", []],)"
         R"( "o": {"k": {"k": [null, {"": false}]}}, "e": {}}], "trailer": {}})",
         a},
        {"same unknown member twice", R"({"x": 1, "x": [2], "palettes": [["a", []]]})", a},
        {"member names compared with case",
         R"({"Palettes": 5, "palettes": [{"Name": 5, "name": "a", "palette": []}]})", a},
        // A skipped value is checked for its grammar only: what a record
        // would refuse in its own members passes there.
        {"skipped strings and numbers are not decoded",
         "{\"x\": [\"\\udc00\", \"\\ud800\", \"\xff\", 1e400, -0.0, 18446744073709551616],"
         " \"palettes\": [[\"a\", []]]}",
         a},
        {"100 levels inside a skipped member",
         R"({"x": )" + std::string(100, '[') + std::string(100, ']') +
             R"(, "palettes": [["a", []]]})",
         a},
        {"deepest nesting allowed",
         R"({"x":)" + std::string(126, '[') + std::string(126, ']') + R"(,"palettes":[["a",[]]]})",
         a},
        {"deepest nesting allowed in a palette",
         R"({"palettes":[{"x":)" + std::string(124, '[') + std::string(124, ']') +
             R"(,"name":"a","palette":[]}]})",
         a},
    });
}

TEST(PaletteFile, DecodesStrings) {
    expect_cases({
        {"escapes and a surrogate pair",
         R"([[["\u00d6lfarbe \ud83c\udfa8", ["\"\\\/\b\f\n\r\t", "\u0000"]]]])",
         Palettes{{Palette{"\xc3\x96lfarbe \xf0\x9f\x8e\xa8",
                           {"\"\\/\b\f\n\r\t", std::string(1, '\0')}}}}},
        {"raw UTF-8", "[[[\"\xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x8e\xa8\", []]]]",
         Palettes{{Palette{"\xe6\x97\xa5\xe6\x9c\xac \xf0\x9f\x8e\xa8", {}}}}},
        {"member names compared after decoding",
         R"({"p\u0061lettes": [{"n\u0061me": "a", "\u0070alette": []}]})",
         Palettes{{Palette{"a", {}}}}},
    });
}

// Texts that are mostly sound JSON but don't fit the records. The position is the last byte the
// reader has taken when it notices. A missing member is noticed at the closing brace, so {} gives
// column 2. A duplicate is noticed after the colon that follows the key, so the second "palettes"
// ending at column 27 gives 28. A scalar of the wrong type is reported at its end, but an array or
// object at its opening bracket, since its content is not read.
TEST(PaletteFile, RefusesRecordsOfTheWrongShape) {
    expect_cases({
        {"empty file", "", json_error("EOF while parsing a value at line 1 column 0")},
        {"only white space", " \n\t", json_error("EOF while parsing a value at line 2 column 1")},
        {"byte-order mark", "\xef\xbb\xbf{\"palettes\": []}",
         json_error("expected value at line 1 column 1")},
        {"empty object", "{}", json_error("missing field `palettes` at line 1 column 2")},
        {"palette without name", R"({"palettes": [{"palette": []}]})",
         json_error("missing field `name` at line 1 column 29")},
        {"palette without colours", "{\"palettes\": [\n  {\"name\": \"a\"}\n]}",
         json_error("missing field `palette` at line 2 column 15")},
        {"palette without both", R"([[{}]])",
         json_error("missing field `name` at line 1 column 4")},
        {"duplicate palettes", R"({"palettes": [], "palettes": []})",
         json_error("duplicate field `palettes` at line 1 column 28")},
        {"duplicate name",
         "{\"palettes\": [\n  {\"name\": \"a\",\n   \"name\" : \"b\", \"palette\": []}\n]}",
         json_error("duplicate field `name` at line 3 column 11")},
        {"duplicate palette, escaped", R"([[{"palette": [], "name": "a", "p\u0061lette": []}]])",
         json_error("duplicate field `palette` at line 1 column 46")},
        {"top level integer", "5",
         json_error("invalid type: integer `5`, expected struct Palettes at line 1 column 1")},
        {"top level null", "null",
         json_error("invalid type: null, expected struct Palettes at line 1 column 4")},
        {"top level true", "true",
         json_error("invalid type: boolean `true`, expected struct Palettes at line 1 column 4")},
        {"top level string", R"("abc")",
         json_error("invalid type: string \"abc\", expected struct Palettes at line 1 column 5")},
        {"list is false", R"({"palettes": false})",
         json_error("invalid type: boolean `false`, expected a sequence at line 1 column 18")},
        {"list is null", R"({"palettes": null})",
         json_error("invalid type: null, expected a sequence at line 1 column 17")},
        {"list is a string", R"({"palettes": "#000000"})",
         json_error("invalid type: string \"#000000\", expected a sequence at line 1 column 22")},
        {"list is an object", R"({"palettes": {}})",
         json_error("invalid type: map, expected a sequence at line 1 column 14")},
        {"list of the array form is an object", R"([{"palettes": []}])",
         json_error("invalid type: map, expected a sequence at line 1 column 2")},
        {"palette is an integer", R"({"palettes": [5]})",
         json_error("invalid type: integer `5`, expected struct Palette at line 1 column 16")},
        {"palette is a string", R"({"palettes": ["Pico"]})",
         json_error("invalid type: string \"Pico\", expected struct Palette at line 1 column 20")},
        {"name is an integer", R"({"palettes": [{"name": 5, "palette": []}]})",
         json_error("invalid type: integer `5`, expected a string at line 1 column 25")},
        {"name is an array", R"([[[["a"], []]]])",
         json_error("invalid type: sequence, expected a string at line 1 column 4")},
        {"colour is null", R"([[["a", [null]]]])",
         json_error("invalid type: null, expected a string at line 1 column 13")},
        {"colours are a string", R"([[["a", "#000000"]]])",
         json_error("invalid type: string \"#000000\", expected a sequence at line 1 column 17")},
        {"colours are an object", R"([[["a", {}]]])",
         json_error("invalid type: map, expected a sequence at line 1 column 9")},
        {"colour in a later line",
         "{\n  \"palettes\": [\n    {\n      \"name\": \"Pico\",\n"
         "      \"palette\": [\"#000000\", 7]\n    }\n  ]\n}\n",
         json_error("invalid type: integer `7`, expected a string at line 5 column 31")},
        {"empty array form of the top record", "[]",
         json_error(
             "invalid length 0, expected struct Palettes with 1 element at line 1 column 2")},
        {"empty array form of a palette", R"({"palettes": [[]]})",
         json_error(
             "invalid length 0, expected struct Palette with 2 elements at line 1 column 16")},
        {"palette array with a name only", R"([[["a"]]])",
         json_error(
             "invalid length 1, expected struct Palette with 2 elements at line 1 column 7")},
        {"top array with a second element", "[[], []]",
         json_error("trailing characters at line 1 column 6")},
        {"palette array with a third element", R"([[["a", [], "extra"]]])",
         json_error("trailing characters at line 1 column 13")},
        {"top array with a trailing comma", "[[],]",
         json_error("trailing comma at line 1 column 5")},
    });
}

// Type errors quote the value that was found, so these rows fix how numbers and strings are
// rendered. Integers that fit 64 bits, signed or unsigned, stay integers. One past the largest,
// 18446744073709551616, becomes a floating point value in its shortest form,
// 1.8446744073709552e19, and -0 also counts as floating point in order to keep its sign.
TEST(PaletteFile, NamesTheValueFoundInTypeErrors) {
    // Builds the expected message for a value found where the list should be. The text before the
    // value, {"palettes": and a space, takes 13 columns. A number ends only when the byte after it
    // is seen, so -5 gives 13 + 2 + 1 = 16, while true knows its own end and gives 13 + 4 = 17.
    const auto found = [](const char* value, int column) {
        return json_error("invalid type: " + std::string(value) +
                          ", expected a sequence at line 1 column " + std::to_string(column));
    };
    expect_cases({
        {"integer", R"({"palettes": 5})", found("integer `5`", 15)},
        {"negative integer", R"({"palettes": -5})", found("integer `-5`", 16)},
        {"largest integer", R"({"palettes": 18446744073709551615})",
         found("integer `18446744073709551615`", 34)},
        {"smallest integer", R"({"palettes": -9223372036854775808})",
         found("integer `-9223372036854775808`", 34)},
        {"integer beyond 64 bits", R"({"palettes": 18446744073709551616})",
         found("floating point `1.8446744073709552e19`", 34)},
        {"fraction", R"({"palettes": 1.5})", found("floating point `1.5`", 17)},
        {"integral float", R"({"palettes": 2.0})", found("floating point `2.0`", 17)},
        {"one tenth", R"({"palettes": 0.1})", found("floating point `0.1`", 17)},
        {"negative zero", R"({"palettes": -0})", found("floating point `-0.0`", 16)},
        {"large exponent", R"({"palettes": 1e100})", found("floating point `1e100`", 19)},
        {"sixteen digits", R"({"palettes": 1e15})",
         found("floating point `1000000000000000.0`", 18)},
        {"small", R"({"palettes": 0.00001})", found("floating point `0.00001`", 21)},
        {"smaller", R"({"palettes": 1.5e-7})", found("floating point `1.5e-7`", 20)},
        {"true", R"({"palettes": true})", found("boolean `true`", 17)},
        {"string with escapes", R"({"palettes": "a\"b\n"})", found(R"(string "a\"b\n")", 21)},
        {"string with an invisible character", R"({"palettes": "\u0001\u00e9"})",
         found("string \"\\u{1}\xc3\xa9\"", 27)},
        // The byte looked at after a number counts, even a line feed.
        {"number before a line feed", "{\"palettes\": 5\n}",
         json_error("invalid type: integer `5`, expected a sequence at line 2 column 0")},
        {"number after CR LF", "{\"palettes\":\r\n 5}",
         json_error("invalid type: integer `5`, expected a sequence at line 2 column 3")},
    });
}

TEST(PaletteFile, RefusesMalformedJson) {
    expect_cases({
        {"EOF in a list", R"({"palettes": [)",
         json_error("EOF while parsing a list at line 1 column 14")},
        {"EOF in an object", R"({"palettes": [])",
         json_error("EOF while parsing an object at line 1 column 15")},
        {"EOF in a key", R"({"palettes)",
         json_error("EOF while parsing a string at line 1 column 10")},
        {"EOF in a string", R"([[["abc)",
         json_error("EOF while parsing a string at line 1 column 7")},
        {"EOF in an escape", R"([[["\)",
         json_error("EOF while parsing a string at line 1 column 5")},
        {"EOF in a hex escape", R"([[["\u00)",
         json_error("EOF while parsing a string at line 1 column 8")},
        {"EOF before a value", R"({"palettes": )",
         json_error("EOF while parsing a value at line 1 column 13")},
        {"EOF in a literal", R"({"palettes": nul)",
         json_error("EOF while parsing a value at line 1 column 16")},
        {"EOF after a comma", R"([[["a", )",
         json_error("EOF while parsing a value at line 1 column 8")},
        {"no colon", R"({"palettes" []})", json_error("expected `:` at line 1 column 13")},
        {"no comma in an object", R"({"palettes": [] "x": 1})",
         json_error("expected `,` or `}` at line 1 column 17")},
        {"no comma in an array", R"([[["a" []]]])",
         json_error("expected `,` or `]` at line 1 column 8")},
        {"bad literal", R"({"palettes": nul})", json_error("expected ident at line 1 column 17")},
        {"bad literal before a space", R"({"palettes": tru x})",
         json_error("expected ident at line 1 column 17")},
        {"no value in a list", R"({"palettes": [,]})",
         json_error("expected value at line 1 column 15")},
        {"not a value", R"({"palettes": x})", json_error("expected value at line 1 column 14")},
        {"unknown escape", R"([[["\x", []]]])", json_error("invalid escape at line 1 column 6")},
        {"short hex escape", R"([[["\u12", []]]])",
         json_error("invalid escape at line 1 column 9")},
        {"leading zero", R"({"palettes": 01})", json_error("invalid number at line 1 column 15")},
        {"minus alone", R"({"palettes": -})", json_error("invalid number at line 1 column 15")},
        {"no fraction digits", R"({"palettes": 1.})",
         json_error("invalid number at line 1 column 16")},
        {"no exponent digits", R"({"palettes": 1e})",
         json_error("invalid number at line 1 column 16")},
        {"huge exponent", R"({"palettes": 1e400})",
         json_error("number out of range at line 1 column 19")},
        {"huge mantissa", R"({"palettes": -2e308})",
         json_error("number out of range at line 1 column 20")},
        {"invalid UTF-8", "[[[\"\xff\", []]]]",
         json_error("invalid unicode code point at line 1 column 6")},
        {"overlong UTF-8", "[[[\"\xc0\xaf\", []]]]",
         json_error("invalid unicode code point at line 1 column 7")},
        {"invalid UTF-8 in an unknown key", "{\"\xff\": 1}",
         json_error("invalid unicode code point at line 1 column 4")},
        {"raw tab in a string", "[[[\"a\tb\", []]]]",
         json_error("control character (\\u0000-\\u001F) found while parsing a string at line 1 "
                    "column 6")},
        {"raw line feed in a string", "[[[\"a\nb\", []]]]",
         json_error("control character (\\u0000-\\u001F) found while parsing a string at line 2 "
                    "column 0")},
        {"number as key", R"({5: []})", json_error("key must be a string at line 1 column 2")},
        {"number as a later key", R"({"palettes": [], 5: []})",
         json_error("key must be a string at line 1 column 18")},
        {"trailing surrogate alone", R"([[["\udc00", []]]])",
         json_error("lone leading surrogate in hex escape at line 1 column 10")},
        {"leading surrogate before a letter escape", R"([[["\ud83c\u0041", []]]])",
         json_error("lone leading surrogate in hex escape at line 1 column 16")},
        {"leading surrogate alone", R"([[["\ud83cx", []]]])",
         json_error("unexpected end of hex escape at line 1 column 11")},
        {"leading surrogate before another escape", R"([[["\ud83c\n", []]]])",
         json_error("unexpected end of hex escape at line 1 column 12")},
        {"trailing comma in an object", R"({"palettes": [], })",
         json_error("trailing comma at line 1 column 18")},
        {"trailing comma in colours", R"([[["a", ["#000000",]]]])",
         json_error("trailing comma at line 1 column 20")},
        {"second value", R"({"palettes": []} {})",
         json_error("trailing characters at line 1 column 18")},
        {"stray bracket lines later", "{\"palettes\": []}\n\n]",
         json_error("trailing characters at line 3 column 1")},
    });
}

// Skipping a value still enforces JSON's grammar, so an unknown member can't hide broken text,
// even though its strings and numbers are not decoded. Some messages differ from those for members
// that are read: a comma before the closing bracket is "expected value" here but "trailing comma"
// in a list of colours, and a lone minus at the end of the text is an invalid number and not an
// EOF. Several rows have no palettes member at all, which goes unreported because the grammar
// error comes first.
TEST(PaletteFile, ChecksTheGrammarOfSkippedValues) {
    expect_cases({
        {"no comma", R"({"x": [1, 2 3], "palettes": []})",
         json_error("expected `,` or `]` at line 1 column 13")},
        {"no colon", R"({"x": {"a" 1}, "palettes": []})",
         json_error("expected `:` at line 1 column 12")},
        {"number as key", R"({"x": {1: 2}})",
         json_error("key must be a string at line 1 column 8")},
        {"comma before the bracket", R"({"x": [1,]})",
         json_error("expected value at line 1 column 10")},
        {"leading zero", R"({"x": 01})", json_error("invalid number at line 1 column 8")},
        {"minus at the end", R"({"x": -)", json_error("invalid number at line 1 column 7")},
        {"bad escape", R"({"x": "a\qb"})", json_error("invalid escape at line 1 column 10")},
        {"bad literal", R"({"x": tx})", json_error("expected ident at line 1 column 8")},
        {"EOF in an array", R"({"x": [)",
         json_error("EOF while parsing a list at line 1 column 7")},
        {"EOF in an object", R"({"x": {)",
         json_error("EOF while parsing an object at line 1 column 7")},
        {"control character", "{\"x\": \"\x01\"}",
         json_error("control character (\\u0000-\\u001F) found while parsing a string at line 1 "
                    "column 8")},
    });
}

// Every open array and object counts, those inside skipped members too, so
// no file can nest deeply enough to exhaust the stack.
TEST(PaletteFile, LimitsNesting) {
    // The error falls on the bracket that would open level 128. In the second row {"x": takes five
    // columns and opens level 1, so bracket 127 is level 128 at column 5 + 127 = 132. In a palette
    // three levels are open after 18 columns, and bracket 125 fails at 18 + 125 = 143. With
    // objects of five characters each, the failing brace is number 127, at 5 + 126 * 5 + 1 = 636.
    expect_cases({
        {"200 levels inside a skipped member", R"({"x": )" + std::string(200, '['),
         json_error("recursion limit exceeded at line 1 column 133")},
        {"one level past the deepest allowed",
         R"({"x":)" + std::string(127, '[') + std::string(127, ']') + R"(,"palettes":[]})",
         json_error("recursion limit exceeded at line 1 column 132")},
        {"one level too deep in a palette",
         R"({"palettes":[{"x":)" + std::string(125, '[') + std::string(125, ']') +
             R"(,"name":"a","palette":[]}]})",
         json_error("recursion limit exceeded at line 1 column 143")},
        {"nested objects", R"({"x":)" + repeat(R"({"a":)", 200),
         json_error("recursion limit exceeded at line 1 column 636")},
    });
}

// Files on disk, in a folder of their own.
class PaletteFileOnDisk : public ::testing::Test {
protected:
    // Gives each test a fresh folder with a unique name, so tests running side by side don't touch
    // each other's files.
    void SetUp() override {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "pindle-palette-XXXXXX").string();
        // mkdtemp writes the chosen name over the six X characters, so it needs a string it may
        // change, and pattern holds the real path only after the call.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    // Creates or replaces a file below the test's folder, along with the folders its name passes
    // through, and returns the path for loading. Binary mode keeps line endings and odd bytes as
    // given.
    std::string write(const std::string& name, const std::string& text) {
        const std::filesystem::path path = dir_ / name;
        std::filesystem::create_directories(path.parent_path());
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before a caller can open the path.
        std::ofstream(path, std::ios::binary) << text;
        return path.string();
    }

    // Returns the message of a failed load, or "loaded" if there was none, so that an unexpected
    // success appears as a readable mismatch. Warnings are collected and dropped.
    static std::string load_error(const std::string& path) {
        std::ostringstream warnings;
        try {
            load_palettes(path.c_str(), warnings);
        } catch (const PaletteFileError& error) {
            return error.what();
        }
        return "loaded";
    }

    // Set by SetUp and removed with its content by TearDown. Tests should keep what they create
    // below it, or it outlives them.
    std::filesystem::path dir_;
};

TEST_F(PaletteFileOnDisk, ReportsAFileThatCannotBeOpened) {
    // The reason after the colon is the system's own wording for a missing file.
    EXPECT_EQ(load_error((dir_ / "absent.json").string()),
              "Unable to open file: No such file or directory");
}

// A folder where the file should be is a file that cannot be opened, with
// the same words on every system.
TEST_F(PaletteFileOnDisk, ReportsAFolderInPlaceOfTheFileAsNotOpened) {
    std::filesystem::create_directory(dir_ / "palettes.json");
    EXPECT_EQ(load_error((dir_ / "palettes.json").string()), "Unable to open file: Is a directory");
}

TEST_F(PaletteFileOnDisk, ReadsAcrossBufferBoundaries) {
    // The first colour string straddles byte 8192, and more follow past 16384.
    const std::string start = R"({"padding": ")";
    const std::string middle = R"(", "palettes": [{"name": "Big", "palette": [")";
    // Sizes the padding so that the text up to and including the first colour's opening quote is
    // exactly 8190 bytes. With 13 bytes of start and 45 of middle that is 8132 characters. The
    // colour #110000 then begins at offset 8190, with two characters before byte 8192 and five
    // from there on.
    const std::string padding(8190 - start.size() - middle.size(), 'x');
    std::string text = start + padding + middle;
    // Guards the arithmetic above: if either literal is edited so that the split moves, the test
    // stops here and does not go on to pass without crossing the boundary inside a string.
    ASSERT_EQ(text.size(), 8190u);
    Palette big{"Big", {}};
    // Numbers from 10000 to 11999 have five digits each, so with the leading 1 the colours run
    // from #110000 to #111999. They are distinct, which exposes a lost or doubled piece of the
    // buffer, and have six digits, which keeps the warnings empty.
    for (int i = 0; i < 2000; ++i) big.palette.push_back("#1" + std::to_string(10000 + i));
    for (std::size_t i = 0; i < big.palette.size(); ++i) {
        // The first colour gets no opening quote because middle already ends with one.
        text += (i == 0 ? "" : ", \"") + big.palette[i] + "\"";
    }
    text += "]}]}";
    ASSERT_GT(text.size(), 16384u);

    std::ostringstream warnings;
    EXPECT_EQ(load_palettes(write("big.json", text).c_str(), warnings), Palettes{{big}});
    EXPECT_EQ(warnings.str(), "");
}

TEST_F(PaletteFileOnDisk, PlacesAnErrorPastTheFirstBuffer) {
    std::string text = "{\"palettes\": [\n";
    for (int i = 0; i < 500; ++i) text += "  [\"p\", [\"#000000\"]],\n";
    text += "  [\"p\", [#]]\n]}\n";
    ASSERT_GT(text.size(), 8192u);
    const std::string expected = "Unable to parse JSON: expected value at line 502 column 10";
    EXPECT_EQ(load_error(write("late.json", text)), expected);
    // The in-memory parse has to give the same line and column, so the count carries over from one
    // buffer to the next.
    EXPECT_EQ(parse_outcome(text), Outcome(expected));
}

// A bad colour is a warning and not an error. Wrong digits, three digits and five digits are each
// reported, in file order, while ff8000 without the # draws no warning.
TEST_F(PaletteFileOnDisk, WarnsOnceForEachColourThatIsNotAColour) {
    const std::string path = write("palettes.json", R"({"palettes": [
        {"name": "Pico", "palette": ["#000000", "#GG0000", "ff8000"]},
        {"name": "Two", "palette": ["#F80"]},
        {"name": "Five", "palette": ["#12345", "#123456"]}]})");
    std::ostringstream warnings;
    const Palettes palettes = load_palettes(path.c_str(), warnings);
    // The refused colours are still in the result: loading only reports them, and whoever uses the
    // strings has to pass over them again.
    EXPECT_EQ(palettes, (Palettes{{Palette{"Pico", {"#000000", "#GG0000", "ff8000"}},
                                   Palette{"Two", {"#F80"}},
                                   Palette{"Five", {"#12345", "#123456"}}}}));
    EXPECT_EQ(warnings.str(),
              "Skipping colour \"#GG0000\" in palette \"Pico\": not a colour\n"
              "Skipping colour \"#F80\" in palette \"Two\": not a colour\n"
              "Skipping colour \"#12345\" in palette \"Five\": not a colour\n");
}

TEST_F(PaletteFileOnDisk, EachWarningIsOneLineWhateverTheNamesHold) {
    // json_name and json_colour are pasted between quotes in the JSON text, so they have to be
    // valid string content with any escapes already in place.
    struct LineCase {
        const char* name;
        const char* json_name;
        const char* json_colour;
        const char* line;
    };
    const LineCase cases[] = {
        {"line feed in the name", R"(Two\nLines)", "nope",
         "Skipping colour \"nope\" in palette \"Two\\nLines\": not a colour\n"},
        {"carriage return and tab in the colour", "P", R"(#12\r\t34)",
         "Skipping colour \"#12\\r\\t34\" in palette \"P\": not a colour\n"},
        {"quote and escape character", R"(say \"hi\"\u001b[31m)", "x",
         "Skipping colour \"x\" in palette \"say \\\"hi\\\"\\u{1b}[31m\": not a colour\n"},
        {"letters of other scripts stay", "Ölfarbe", "Łódź",
         "Skipping colour \"Łódź\" in palette \"Ölfarbe\": not a colour\n"},
        {"C1 controls, escaped in the JSON and as they are", R"(a\u009b2Jb)", "x\xC2\x9D" "0;t",
         "Skipping colour \"x\\u{9d}0;t\" in palette \"a\\u{9b}2Jb\": not a colour\n"},
    };
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path =
            write("palettes.json", std::string(R"({"palettes": [{"name": ")") + c.json_name +
                                       R"(", "palette": ["#000000", ")" + c.json_colour + R"("]}]})");
        std::ostringstream warnings;
        load_palettes(path.c_str(), warnings);
        EXPECT_EQ(warnings.str(), c.line);
    }
}

// Runs the body with the working directory set to the test's folder and
// standard error captured.
class InWorkingDirectory : public PaletteFileOnDisk {
protected:
    // The base runs first because it creates dir_. The old directory is saved before it is left,
    // and rdbuf hands back the buffer it replaces, which TearDown needs.
    void SetUp() override {
        PaletteFileOnDisk::SetUp();
        previous_ = std::filesystem::current_path();
        std::filesystem::current_path(dir_);
        previous_err_ = std::cerr.rdbuf(err_.rdbuf());
    }
    // Undoes SetUp in reverse. Standard error must let go of err_ before that member is destroyed,
    // or later output would go to a dead buffer. The process must leave the folder before the base
    // removes it, or it would be left in a directory that no longer exists.
    void TearDown() override {
        std::cerr.rdbuf(previous_err_);
        std::filesystem::current_path(previous_);
        PaletteFileOnDisk::TearDown();
    }

    std::filesystem::path previous_;
    std::ostringstream err_;
    // The buffer std::cerr had before the test. It is borrowed and only put back, not freed here.
    std::streambuf* previous_err_ = nullptr;
};

TEST_F(InWorkingDirectory, ReadsTheDataFolderOfTheWorkingDirectoryByDefault) {
    // Pins the default path itself, since the file written next is found only if the constant
    // leads to the same place from the working directory.
    EXPECT_STREQ(kPaletteFilePath, "./data/palettes.json");
    write("data/palettes.json", R"({"palettes": [["Pico", ["#000000", "nope"]]]})");
    // Called without arguments, the loader takes the default path and sends its warnings to
    // standard error, which the fixture has redirected to err_.
    EXPECT_EQ(load_palettes(), (Palettes{{Palette{"Pico", {"#000000", "nope"}}}}));
    EXPECT_EQ(err_.str(), "Skipping colour \"nope\" in palette \"Pico\": not a colour\n");
}

TEST_F(InWorkingDirectory, FailsWithoutADataFolder) {
    try {
        load_palettes();
        // Makes a load that succeeds fail the test; otherwise the try block would simply end and
        // nothing would have been checked.
        ADD_FAILURE() << "loaded without a file";
    } catch (const PaletteFileError& error) {
        EXPECT_EQ(std::string(error.what()), "Unable to open file: No such file or directory");
    }
}

// UTF-16 text as an editor saves it: each character in two bytes.
std::string utf16(const std::string& ascii, bool little_endian) {
    std::string out;
    for (const char c : ascii) {
        // The braces build a string from a list of two characters, NUL included; with parentheses
        // the first argument would be taken as a count. For { the bytes are 7b 00 in little-endian
        // order and 00 7b in big-endian. The zero high byte is right for ASCII input only.
        out += little_endian ? std::string{c, '\0'} : std::string{'\0', c};
    }
    return out;
}

// The stop's first line stays what it was; the second names the file that
// was tried by its absolute path and, for a text in another encoding, says
// how to save it instead.
TEST_F(InWorkingDirectory, AStopNamesTheFileTriedAndItsEncoding) {
    const std::string json = R"({"palettes": []})";
    // The shared end of each encoding note. Its last parenthesis closes the one that the rows
    // open.
    const std::string fix = "; save it as UTF-8 without a byte-order mark)";
    struct StopCase {
        const char* name;
        std::optional<std::string> text;  // none: no file at all
        std::string first_line;
        std::string encoding;  // what the second line says after the path
    };
    // Without a mark, the byte order decides the parser's error. Little-endian text starts with 7b
    // 00, so the brace is accepted and the NUL in column 2 is not a key; big-endian text starts
    // with the NUL and fails at column 1. In the last row the length 4 is passed because the text
    // holds a NUL, where a plain literal would end. That NUL sits inside a key and must not be
    // taken for UTF-16.
    const StopCase cases[] = {
        {"no file", std::nullopt, "Unable to open file: No such file or directory", ""},
        {"malformed UTF-8", std::string("{}"),
         "Unable to parse JSON: missing field `palettes` at line 1 column 2", ""},
        {"UTF-8 byte-order mark", "\xEF\xBB\xBF" + json,
         "Unable to parse JSON: expected value at line 1 column 1",
         " (it starts with a UTF-8 byte-order mark" + fix},
        {"UTF-16 little-endian with mark", "\xFF\xFE" + utf16(json, true),
         "Unable to parse JSON: expected value at line 1 column 1",
         " (it is UTF-16 little-endian, with a byte-order mark" + fix},
        {"UTF-16 big-endian with mark", "\xFE\xFF" + utf16(json, false),
         "Unable to parse JSON: expected value at line 1 column 1",
         " (it is UTF-16 big-endian, with a byte-order mark" + fix},
        {"UTF-16 little-endian", utf16(json, true),
         "Unable to parse JSON: key must be a string at line 1 column 2",
         " (it is UTF-16 little-endian" + fix},
        {"UTF-16 big-endian", utf16(json, false),
         "Unable to parse JSON: expected value at line 1 column 1",
         " (it is UTF-16 big-endian" + fix},
        {"a NUL byte later on is no encoding", std::string("{\"p\0", 4),
         "Unable to parse JSON: control character (\\u0000-\\u001F) found while parsing a string "
         "at line 1 column 4",
         ""},
    };
    // The default path begins with "./", which must not show in the absolute name. It is built
    // from current_path() and not dir_, because the two can be spelled differently when the
    // temporary folder is reached through a link.
    const std::filesystem::path absolute = std::filesystem::current_path() / "data" / "palettes.json";
    for (const StopCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears what the previous row wrote, so the row without a file really finds none wherever
        // it stands in the table.
        std::filesystem::remove_all(dir_ / "data");
        if (c.text) {
            write("data/palettes.json", *c.text);
            // The first line is the reader's, as for any other text.
            EXPECT_EQ(parse_outcome(*c.text), Outcome(c.first_line));
        }
        try {
            load_palettes();
            ADD_FAILURE() << "loaded";
        } catch (const PaletteFileError& error) {
            EXPECT_EQ(std::string(error.what()), c.first_line);
            // The second line travels in its own member and is not part of what(), so code that
            // shows only the message is unaffected by it.
            EXPECT_EQ(error.where, "Palette file tried: " + absolute.string() + c.encoding);
        }
    }
}

TEST_F(PaletteFileOnDisk, AStopNamesAFolderInPlaceOfTheFile) {
    std::filesystem::create_directory(dir_ / "palettes.json");
    try {
        // The extra "." step checks that the reported path is tidied and not merely echoed. No
        // stream is passed, so the default one is used.
        load_palettes((dir_ / "." / "palettes.json").string().c_str());
        ADD_FAILURE() << "loaded";
    } catch (const PaletteFileError& error) {
        EXPECT_EQ(error.where, "Palette file tried: " + (dir_ / "palettes.json").string());
    }
}

// The second line names the folders as they are, but for what a terminal
// would take as a control: every C0 and C1 control character and DEL, so a
// folder's name can neither retitle nor clear the terminal.
TEST_F(PaletteFileOnDisk, TheFileTriedIsNamedWithItsControlCharactersEscaped) {
    struct NameCase {
        const char* name;
        std::string folder;
        std::string shown;
    };
    const NameCase cases[] = {
        {"ESC and BEL: a title and a clear screen", "e\x1B]0;owned\x07\x1B[2Jx",
         "e\\x1B]0;owned\\x07\\x1B[2Jx"},
        {"C1 CSI, OSC and ST, each byte escaped", "a\xC2\x9B" "2Jb\xC2\x9D" "0;t\xC2\x9C",
         "a\\xC2\\x9B2Jb\\xC2\\x9D0;t\\xC2\\x9C"},
        {"the first and last of C1", "\xC2\x80-\xC2\x9F", "\\xC2\\x80-\\xC2\\x9F"},
        {"a line feed and DEL", "two\nlines\x7F", "two\\x0Alines\\x7F"},
        {"letters stay, the no-break space too", "\xC3\x96l\xC2\xA0" "farbe",
         "\xC3\x96l\xC2\xA0" "farbe"},
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The content is an object that never ends, so the load is bound to fail and give the line
        // under test.
        const std::string path = write(c.folder + "/palettes.json", "{");
        try {
            load_palettes(path.c_str());
            ADD_FAILURE() << "loaded";
        } catch (const PaletteFileError& error) {
            EXPECT_EQ(error.where,
                      "Palette file tried: " + dir_.string() + "/" + c.shown + "/palettes.json");
        }
    }
}

// Only a regular file is read. A named pipe would hold the start for good
// (opening one to read waits for a writer) and a device is no palette file:
// each is refused at once, named as any other file. A link is named by the
// file it leads to, even when that is not there (the launcher links the
// user's own file, which may itself be a link that leads nowhere).
TEST_F(PaletteFileOnDisk, RefusesWhatIsNotARegularFileAtOnce) {
    const std::filesystem::path pipe = dir_ / "pipe.json";
    // The pipe is created once and shared by the first two rows. Nothing ever opens it for
    // writing, so a plain blocking open for reading would not return.
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    // The folder "gone" is never created, so a link to this path dangles by its parent as well as
    // by its file.
    const std::filesystem::path nowhere = dir_ / "gone" / "palettes.json";
    struct SpecialCase {
        const char* name;
        std::filesystem::path target;  // what palettes.json is, or leads to
        bool link;
        std::string first_line;
    };
    const SpecialCase cases[] = {
        {"a named pipe", pipe, false, "Unable to open file: not a regular file"},
        {"a link to a named pipe", pipe, true, "Unable to open file: not a regular file"},
        {"a link to a device", "/dev/null", true, "Unable to open file: not a regular file"},
        {"a link that leads nowhere", nowhere, true,
         "Unable to open file: No such file or directory"},
    };
    for (const SpecialCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A row without a link loads its target directly; otherwise palettes.json is made a link
        // to it.
        const std::filesystem::path file = c.link ? dir_ / "palettes.json" : c.target;
        // Clears the link left by the previous row, since create_symlink fails on a name that is
        // taken. Only the link goes, not the pipe behind it, and a name that isn't there is no
        // error, as in the first rows.
        std::filesystem::remove(dir_ / "palettes.json");
        if (c.link) std::filesystem::create_symlink(c.target, file);
        const std::string outcome = text_from_child([&] {
            std::ostringstream warnings;
            try {
                load_palettes(file.c_str(), warnings);
            } catch (const PaletteFileError& error) {
                // Message and second line are joined into one text, because a single string is
                // what the lambda gives back to be compared.
                return std::string(error.what()) + "\n" + error.where;
            }
            // Spelled as a std::string because the lambda's return type is deduced and its return
            // statements have to agree.
            return std::string("loaded");
        });
        // The expected name is the target's even where the link was opened, so a reader of the
        // message sees which file to mend.
        EXPECT_EQ(outcome, c.first_line + "\nPalette file tried: " + c.target.string());
    }
}

TEST(ShippedPalettes, LoadWithoutWarnings) {
    std::ostringstream warnings;
    // Built from the source folder, so the test finds the data whatever directory it is started
    // from.
    const std::string path = std::string(test_paths::kSourceDir) + "/data/palettes.json";
    const Palettes shipped = load_palettes(path.c_str(), warnings);
    // An empty text means that each shipped colour passed the loader's check; the colour values
    // themselves are not compared.
    EXPECT_EQ(warnings.str(), "");
    std::vector<std::pair<std::string, std::size_t>> names_and_sizes;
    for (const Palette& palette : shipped.palettes) {
        names_and_sizes.emplace_back(palette.name, palette.palette.size());
    }
    // Pins names, order and sizes, so adding, removing or reordering a shipped palette has to be
    // matched by a change here.
    const std::vector<std::pair<std::string, std::size_t>> expected{{"PICO-8", 16},
                                                                    {"Game Boy", 4},
                                                                    {"DawnBringer 16", 16},
                                                                    {"DawnBringer 32", 32},
                                                                    {"Greys", 8}};
    EXPECT_EQ(names_and_sizes, expected);
}

}  // namespace
