// The palette file: a small JSON reader of Pindle's own, whose error texts
// are part of the program's interface, and the colour notation of palettes.
#pragma once

#include <cstdio>
#include <iosfwd>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "editor/pixel_editor.h"

struct Palettes {
    std::vector<Palette> palettes;
    bool operator==(const Palettes&) const = default;
};

inline constexpr const char* kPaletteFilePath = "./data/palettes.json";

// A fatal problem with the palette file. what() is the first line to print,
// for example "Unable to parse JSON: trailing characters at line 3 column 1";
// `where`, when not empty, is the second: the file that was tried, so the
// user can see which folder the program looked in.
class PaletteFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
    std::string where;
};

// Parses a palette file's text. Throws PaletteFileError whose message is
// "Unable to parse JSON: " + description + " at line L column C".
Palettes parse_palettes(std::string_view text);

// Reads the palette file from an open stream through an 8 KiB buffer.
Palettes read_palettes(std::FILE* file);

// Opens and reads the palette file. Throws PaletteFileError ("Unable to open
// file: ..." or "Unable to parse JSON: ...") with `where` set to "Palette
// file tried: " and the file's absolute path as path_for_display shows it
// (a link: the file it leads to), followed, when its first bytes
// show another text encoding than plain UTF-8 (a byte-order mark, UTF-16), by
// what that is and how to save the file instead. Whatever is not a regular
// file, such as a named pipe, is refused at once as "Unable to open file: not
// a regular file", and never waited on. Colour strings that
// parse_hex_color rejects are reported once each on `warnings`.
Palettes load_palettes(const char* path = kPaletteFilePath);
Palettes load_palettes(const char* path, std::ostream& warnings);

// "#FF8000", "ff8000", "##ff8000", "#+F+8+0" -> a colour; anything else -> none.
std::optional<Rgb> parse_hex_color(std::string_view text);
