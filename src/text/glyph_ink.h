// A glyph bitmap from FreeType scaled to the size it is shown at: colour
// emoji fonts hold bitmaps of one size only, which are shrunk here. Shared by
// the palette names and the interface's own palette emoji.
#pragma once

#include <optional>
#include <vector>

#include <ft2build.h>
#include FT_FREETYPE_H

#include "text/font_faces.h"
#include "text/text_image.h"

// One glyph's ink, premultiplied RGBA in floats 0..1.
struct Ink {
    int left = 0;  // from the pen position
    int top = 0;   // rows above the baseline
    int width = 0;
    int height = 0;
    std::vector<float> rgba;
};

// `bitmap` (BGRA colour, 8-bit coverage or 1-bit) scaled by `scale` by area
// averaging; coverage takes `color` (red, green, blue in 0..1). `left` and
// `top` are the bitmap's offsets before scaling.
Ink ink_of(const FT_Bitmap& bitmap, int left, int top, float scale, const float color[3]);

// One glyph of `font` drawn `size` pixels per em, coverage in white: the
// interface's palette emoji, for ImGui's font atlas. Colour bitmap fonts
// take their strike for that size (color_strike) scaled to it; colour
// outlines (COLR, as Segoe UI Emoji) are drawn in their colours too.
// Nothing when the font lacks the character.
std::optional<TextImage> draw_glyph(FontFaces& faces, const FontFile& font, char32_t code_point,
                                    float size);
