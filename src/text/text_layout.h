// Text in any script, laid out as desktop text engines (Pango) do: broken
// into lines at line feeds, carriage returns, CR LF and U+2028 / U+2029,
// each line a paragraph of its own split into runs by direction (the Unicode
// bidi algorithm) and script, each run shaped with HarfBuzz, runs placed in
// visual order, every grapheme cluster drawn from the best system font that
// has it; tabs advance to the next tab stop and other control characters
// show as boxes with their code in hex. Plain FreeType, FriBidi and HarfBuzz
// (through libraqm), the same on every system; only the choice of fonts
// (fonts_for_cluster) is the system's. Fonts come from `faces`, which
// stays open as long as the layouts drawn from it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string_view>
#include <vector>

#include "text/font_faces.h"
#include "text/fonts.h"
#include "text/text_image.h"
#include "text/unicode.h"

// What a placed glyph shows besides a glyph of its font.
enum class GlyphKind : std::uint8_t {
    Font,     // `index` in `font`
    Blank,    // a tab: only space
    HexBox,   // a control character: a box with `code` in hex digits
};

struct PlacedGlyph {
    unsigned int index = 0;    // glyph in its font; 0 is the font's missing-glyph box
    std::size_t font = 0;      // into TextLayout::fonts
    std::size_t cluster = 0;   // byte offset in the text of the cluster it shows
    std::size_t line = 0;      // into TextLayout::lines
    float x = 0.0f;            // pen position in pixels from the text's left edge
    float y = 0.0f;            // offset above the line's baseline, in pixels
    float advance = 0.0f;      // how far the pen moves after it
    GlyphKind kind = GlyphKind::Font;
    char32_t code = 0;         // the character of a hex box
};

struct TextLine {
    std::size_t begin = 0;       // byte offsets of its text, without the line break
    std::size_t end = 0;
    bool right_to_left = false;  // the paragraph's direction
    float x = 0.0f;              // its left edge: right-to-left lines stand at the right
    float width = 0.0f;          // the pen's travel over it
};

struct TextLayout {
    float line_height = 0.0f;  // as asked; also the distance from one baseline to the next
    float em = 0.0f;           // pixels per em that gives the text font that line height
    std::vector<FontFile> fonts;      // fonts[0] is the text font
    std::vector<TextLine> lines;      // top to bottom; at least one
    std::vector<PlacedGlyph> glyphs;  // line by line, each in visual order, left to right
    float width = 0.0f;               // of the widest line
    float ascent = 0.0f;              // of the text font, in pixels
    float descent = 0.0f;             // likewise, positive below the baseline
};

// Lays out UTF-8 text (bytes that are not UTF-8 count as U+FFFD) in lines
// `line_height` pixels high: the text font's ascent and descent fill one, as
// in ImGui's fonts of that size, and colour emoji are scaled to it. A line
// break ends a line, also at the end of the text (then an empty line
// follows). Each line's direction is that of its first strong letter, else
// that of the line before it (left to right for the first); the lines of a
// left-to-right paragraph start at the left edge, the others end at the
// right edge of the widest line.
TextLayout lay_out_text(FontFaces& faces, std::string_view utf8, float line_height);

// Draws laid-out text: outline glyphs and hex boxes in `color` (0xRRGGBB),
// colour glyphs in their own colours scaled to the text's size, each line
// `line_height` below the one before it (rounded to whole pixels). The image
// starts at the text's left edge and is cut at `max_width` pixels; its
// height covers every glyph's ink and at least the text font's ascent above
// the first baseline and its descent below the last, cut at `max_height`
// pixels. `baseline` is that of the first line; `lines` and `advance` are the
// layout's.
TextImage draw_text(FontFaces& faces, const TextLayout& layout, std::uint32_t color, int max_width,
                    int max_height = std::numeric_limits<int>::max());
