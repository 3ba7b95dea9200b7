// A glyph bitmap from FreeType scaled to the size it is shown at: colour
// emoji fonts hold bitmaps of one size only, which are shrunk here. Shared by
// the palette names and the interface's own palette emoji.
#pragma once

#include <vector>

#include <ft2build.h>
#include FT_FREETYPE_H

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
