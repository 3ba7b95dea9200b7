// Lines of text in any script, laid out as desktop text engines do: split
// into runs by direction (the Unicode bidi algorithm) and script, each run
// shaped with HarfBuzz, runs placed in visual order, every grapheme cluster
// drawn from the best system font that has it. Plain FreeType, FriBidi and
// HarfBuzz (through libraqm), the same on every system; only the choice of
// fonts (fonts_for_cluster) is the system's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/fonts.h"

struct PlacedGlyph {
    unsigned int index = 0;    // glyph in its font; 0 is the font's missing-glyph box
    std::size_t font = 0;      // into TextLayout::fonts
    std::size_t cluster = 0;   // byte offset in the text of the cluster it shows
    float x = 0.0f;            // pen position in pixels from the line's start
    float y = 0.0f;            // offset above the baseline, in pixels
    float advance = 0.0f;      // how far the pen moves after it
};

struct TextLayout {
    float line_height = 0.0f;  // as asked
    float em = 0.0f;           // pixels per em that gives the text font that line height
    std::vector<FontFile> fonts;     // fonts[0] is the text font
    std::vector<PlacedGlyph> glyphs;  // in visual order, left to right
    float width = 0.0f;               // the pen's travel over the whole line
    float ascent = 0.0f;              // of the text font, in pixels
    float descent = 0.0f;             // likewise, positive below the baseline
};

// Lays out one line of UTF-8 text (bytes that are not UTF-8 count as U+FFFD)
// in a line `line_height` pixels high: the text font's ascent and descent
// fill it, as in ImGui's fonts of that size, and colour emoji are scaled to
// it. The paragraph's direction is that of its first strong letter.
TextLayout lay_out_text(std::string_view utf8, float line_height);

// Grapheme clusters of `text` as [begin, end) byte offsets: a letter with its
// marks, an emoji with its modifiers and joined parts, a pair of flag letters.
std::vector<std::pair<std::size_t, std::size_t>> grapheme_clusters(std::string_view utf8);

struct TextImage {
    int width = 0;
    int height = 0;
    int baseline = 0;                // rows from the image's top to the baseline
    std::vector<std::uint8_t> rgba;  // straight alpha, row by row
};

// Draws a laid-out line: outline glyphs in `color` (0xRRGGBB), colour glyphs
// in their own colours scaled to the text's size. The image starts at the
// line's start and is cut at `max_width` pixels; its height covers every
// glyph's ink and at least the text font's ascent and descent.
TextImage draw_text(const TextLayout& layout, std::uint32_t color, int max_width);
