// Drawn text as a picture: a palette name with all its lines, or one glyph.
#pragma once

#include <cstdint>
#include <vector>

struct TextImage {
    int width = 0;
    int height = 0;
    int baseline = 0;                // rows from the top to the first line's baseline
    int lines = 1;                   // text lines, each a line high
    float advance = 0.0f;            // the pen's travel over the widest line, in pixels
    std::vector<std::uint8_t> rgba;  // straight alpha, row by row, the text colour baked in
};
