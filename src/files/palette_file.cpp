#include "files/palette_file.h"

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "files/display_name.h"
#include "files/json_reader.h"
#include "files/read_file.h"

namespace {

// Each record reads either as an object with named members or as an array
// holding the members' values in field order.

std::string read_text(JsonReader& in) {
    const int byte = in.skip_whitespace();
    if (byte == JsonReader::kEof) in.fail("EOF while parsing a value");
    if (byte != '"') in.fail_invalid_type("a string");
    in.discard();
    return in.read_string();
}

template <class Element>
std::vector<Element> read_list(JsonReader& in, Element (*read_element)(JsonReader&)) {
    const int byte = in.skip_whitespace();
    if (byte == JsonReader::kEof) in.fail("EOF while parsing a value");
    if (byte != '[') in.fail_invalid_type("a sequence");
    return in.read_enclosed([&] {
        std::vector<Element> elements;
        bool first = true;
        while (in.next_element(first)) elements.push_back(read_element(in));
        return elements;
    });
}

// An object member that may appear once: a second one is refused before its
// value is read, so the message names the field and nothing else.
template <class Value, class ReadValue>
void read_member_once(JsonReader& in, const char* key, std::optional<Value>& member,
                      ReadValue read_value) {
    if (member) throw JsonRecordError{std::string("duplicate field `") + key + "`"};
    in.read_colon();
    member = read_value(in);
}

Palette read_palette(JsonReader& in) {
    const int byte = in.skip_whitespace();
    if (byte == JsonReader::kEof) in.fail("EOF while parsing a value");
    if (byte == '[') {
        return in.read_enclosed([&] {
            Palette palette;
            bool first = true;
            if (!in.next_element(first)) {
                throw JsonRecordError{"invalid length 0, expected struct Palette with 2 elements"};
            }
            palette.name = read_text(in);
            if (!in.next_element(first)) {
                throw JsonRecordError{"invalid length 1, expected struct Palette with 2 elements"};
            }
            palette.palette = read_list(in, read_text);
            return palette;
        });
    }
    if (byte == '{') {
        return in.read_enclosed([&] {
            std::optional<std::string> name;
            std::optional<std::vector<std::string>> colours;
            bool first = true;
            while (in.next_key(first)) {
                const std::string key = in.read_key();
                if (key == "name") {
                    read_member_once(in, "name", name, read_text);
                } else if (key == "palette") {
                    read_member_once(in, "palette", colours,
                                     [](JsonReader& r) { return read_list(r, read_text); });
                } else {
                    in.read_colon();
                    in.skip_value();
                }
            }
            if (!name) throw JsonRecordError{"missing field `name`"};
            if (!colours) throw JsonRecordError{"missing field `palette`"};
            return Palette{std::move(*name), std::move(*colours)};
        });
    }
    in.fail_invalid_type("struct Palette");
}

Palettes read_palettes_record(JsonReader& in) {
    const int byte = in.skip_whitespace();
    if (byte == JsonReader::kEof) in.fail("EOF while parsing a value");
    if (byte == '[') {
        return in.read_enclosed([&] {
            bool first = true;
            if (!in.next_element(first)) {
                throw JsonRecordError{"invalid length 0, expected struct Palettes with 1 element"};
            }
            return Palettes{read_list(in, read_palette)};
        });
    }
    if (byte == '{') {
        return in.read_enclosed([&] {
            std::optional<std::vector<Palette>> palettes;
            bool first = true;
            while (in.next_key(first)) {
                if (in.read_key() == "palettes") {
                    read_member_once(in, "palettes", palettes,
                                     [](JsonReader& r) { return read_list(r, read_palette); });
                } else {
                    in.read_colon();
                    in.skip_value();
                }
            }
            if (!palettes) throw JsonRecordError{"missing field `palettes`"};
            return Palettes{std::move(*palettes)};
        });
    }
    in.fail_invalid_type("struct Palettes");
}

Palettes read_whole(JsonReader& in) {
    try {
        Palettes palettes = read_palettes_record(in);
        in.finish();
        return palettes;
    } catch (const JsonError& error) {
        throw PaletteFileError(std::string("Unable to parse JSON: ") + error.what());
    }
}

}  // namespace

Palettes parse_palettes(std::string_view text) {
    JsonReader in(text);
    return read_whole(in);
}

Palettes read_palettes(std::FILE* file) {
    JsonReader in(file);
    return read_whole(in);
}

namespace {

// The text encoding that the first bytes of a JSON text show, when it is not
// plain UTF-8. JSON starts with an ASCII character, so UTF-16 without a
// byte-order mark shows as a zero byte beside each of the first two.
const char* encoding_of(std::string_view bytes) {
    const auto byte = [&](std::size_t i) {
        return i < bytes.size() ? static_cast<unsigned char>(bytes[i]) : 0x100u;
    };
    if (byte(0) == 0xEF && byte(1) == 0xBB && byte(2) == 0xBF) {
        return "it starts with a UTF-8 byte-order mark";
    }
    if (byte(0) == 0xFF && byte(1) == 0xFE) return "it is UTF-16 little-endian, with a byte-order mark";
    if (byte(0) == 0xFE && byte(1) == 0xFF) return "it is UTF-16 big-endian, with a byte-order mark";
    const bool short_text = bytes.size() < 4;
    if (byte(0) != 0 && byte(0) < 0x80 && byte(1) == 0 &&
        (short_text || (byte(2) != 0 && byte(3) == 0))) {
        return "it is UTF-16 little-endian";
    }
    if (byte(0) == 0 && byte(1) != 0 && byte(1) < 0x80 &&
        (short_text || (byte(2) == 0 && byte(3) != 0))) {
        return "it is UTF-16 big-endian";
    }
    return nullptr;
}

// The first bytes of an open file, read again from its start.
std::string first_bytes_of(std::FILE* file) {
    char bytes[4] = {};
    if (std::fseek(file, 0, SEEK_SET) != 0) return {};
    return std::string(bytes, std::fread(bytes, 1, sizeof bytes, file));
}

std::string describe_palette_file(const std::filesystem::path& path, std::string_view first_bytes) {
    std::error_code ignored;
    std::filesystem::path absolute = std::filesystem::absolute(path, ignored);
    if (absolute.empty()) absolute = path;
    // A link is named by the file it leads to: that is the file to mend (the
    // launcher links the user's own palette file into a folder of its own).
    const std::filesystem::path target = std::filesystem::read_symlink(absolute, ignored);
    if (!target.empty()) absolute = absolute.parent_path() / target;
    // Escaped as the save lines are: a folder's name may hold anything, and
    // nothing in it may reach the terminal as a control sequence.
    std::string line = "Palette file tried: " + path_for_display(absolute.lexically_normal());
    if (const char* encoding = encoding_of(first_bytes)) {
        line += std::string(" (") + encoding + "; save it as UTF-8 without a byte-order mark)";
    }
    return line;
}

}  // namespace

Palettes load_palettes(const char* path, std::ostream& warnings) {
    // Only a regular file is read: a named pipe or a device in its place is
    // refused at once instead of holding the start for good.
    std::string reason;
    const ReadFile file = open_regular_file(path, reason);
    if (!file) {
        PaletteFileError error("Unable to open file: " + reason);
        error.where = describe_palette_file(path, {});
        throw error;
    }
    Palettes palettes;
    try {
        palettes = read_palettes(file.get());
    } catch (PaletteFileError& error) {
        error.where = describe_palette_file(path, first_bytes_of(file.get()));
        throw;
    }
    for (const Palette& palette : palettes.palettes) {
        for (const std::string& colour : palette.palette) {
            if (!parse_hex_color(colour)) {
                // Quoted with escapes, so every warning stays one line.
                warnings << "Skipping colour " << quote_for_message(colour) << " in palette "
                         << quote_for_message(palette.name) << ": not a colour\n";
            }
        }
    }
    return palettes;
}

Palettes load_palettes(const char* path) {
    return load_palettes(path, std::cerr);
}
