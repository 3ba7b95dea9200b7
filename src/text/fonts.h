// Fonts found on the system at run time: one file per OS (fontconfig on
// Linux, DirectWrite and the font registry on Windows).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <ft2build.h>
#include FT_FREETYPE_H

struct FontFile {
    std::string path;
    int index = 0;       // face index inside a collection
    bool color = false;  // a colour (bitmap) font such as Noto Color Emoji
};

// What the system's font lookup keeps between calls (the characters every
// font has, the fonts found for each cluster; on Windows the DirectWrite
// objects and the installed faces' character maps). Each OS file defines it.
struct SystemFonts;

// Opened once by the program (FontFaces does it) and closed before
// `library` is: on Windows the installed faces are read with it.
SystemFonts* open_system_fonts(FT_Library library);
void close_system_fonts(SystemFonts* fonts);

// The readable proportional font the system prefers.
std::optional<FontFile> find_text_font(SystemFonts& fonts);
// A font that has `code_point`, colour fonts first.
std::optional<FontFile> find_font_for(SystemFonts& fonts, char32_t code_point);
// The fonts that have every character of `cluster` (one grapheme cluster of
// a palette name), best first, colour fonts first where the cluster asks for
// emoji presentation; empty when no font on the system has them all.
std::vector<FontFile> fonts_for_cluster(SystemFonts& fonts, std::u32string_view cluster);
