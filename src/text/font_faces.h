// The fonts text is drawn with, open for the whole run: one FreeType library,
// every face opened so far and the system's font lookup. main makes one (a
// test makes its own) and hands it to whatever lays out or draws text;
// nothing else keeps fonts open.
#pragma once

#include <map>
#include <optional>
#include <string>

#include <ft2build.h>
#include FT_FREETYPE_H

#include "text/fonts.h"

struct FontFaces {
    FT_Library library = nullptr;
    SystemFonts* system = nullptr;
    // Faces stay open: names are laid out again at each change of display
    // scale, and opening a font file is the slow part. Null where a file
    // does not open.
    std::map<std::string, FT_Face> open;
    bool text_font_looked_up = false;
    std::optional<FontFile> text_font;
    // The font each cluster met so far gets, by its characters.
    std::map<std::u32string, std::optional<FontFile>> chosen;

    // Starts FreeType and the system's font lookup.
    FontFaces();
    // Closes what is still open (close_font_faces).
    ~FontFaces();
    FontFaces(const FontFaces&) = delete;
    FontFaces& operator=(const FontFaces&) = delete;
};

// Every face, then the system's lookup, then the FreeType library they all
// belong to. Nothing is open afterwards; closing again does nothing.
void close_font_faces(FontFaces& faces);

// The face of `font`, opened at the first need with its Unicode character
// map; null when the file does not open.
FT_Face open_face(FontFaces& faces, const FontFile& font);

// The system's text font, looked up once; nothing when it does not open.
const std::optional<FontFile>& text_font(FontFaces& faces);

// Colour emoji fonts such as Noto Color Emoji hold bitmaps of a few sizes
// only (strikes), which are scaled to the size shown.
bool is_bitmap_font(FT_Face face);

// The strike of `face` to draw at `pixels` per em: the smallest at least
// that large, else the largest. A picture shrinks well by area averaging
// (glyph_ink.h) and grows into blur and blocks, so the larger is better even
// when a smaller strike lies nearer. Noto Color Emoji, the colour font on
// Linux and under Wine, has a single strike, so both the palette names and
// the palette emoji take that one at every size.
int color_strike(FT_Face face, float pixels);
