#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include "text/font_faces.h"
#include "text/fonts.h"
#include "text/text_layout.h"

namespace {

constexpr float kSize = 13.0f;

// The glyph a font's character map gives a character, before any shaping.
unsigned int nominal_glyph(const FontFile& font, char32_t c) {
    FT_Library library = nullptr;
    FT_Init_FreeType(&library);
    FT_Face face = nullptr;
    unsigned int index = 0;
    if (FT_New_Face(library, font.path.c_str(), font.index, &face) == 0) {
        index = FT_Get_Char_Index(face, c);
        FT_Done_Face(face);
    }
    FT_Done_FreeType(library);
    return index;
}

std::string describe(const TextLayout& layout, std::string_view text) {
    std::ostringstream out;
    for (const PlacedGlyph& g : layout.glyphs) {
        out << "[glyph " << g.index << " font " << g.font << " cluster " << g.cluster << " x " << g.x
            << " y " << g.y << " advance " << g.advance << "] ";
    }
    out << "in \"" << text << "\"";
    for (const FontFile& font : layout.fonts) out << "\n  " << font.path;
    return out.str();
}

// Byte offsets of the clusters shown left to right, one per glyph that
// advances the pen (marks drawn over their letter have no advance).
std::vector<std::size_t> visual_clusters(const TextLayout& layout) {
    std::vector<std::size_t> clusters;
    for (const PlacedGlyph& g : layout.glyphs) {
        if (g.advance > 0.0f) clusters.push_back(g.cluster);
    }
    return clusters;
}

bool ink_in(const TextImage& image) {
    for (std::size_t i = 3; i < image.rgba.size(); i += 4) {
        if (image.rgba[i] > 0) return true;
    }
    return false;
}

}  // namespace

TEST(TextLayout, TheFixedFontSetIsInUse) {
    FontFaces faces;
    const char* config = std::getenv("FONTCONFIG_FILE");
    ASSERT_NE(config, nullptr) << "run through ctest, which points fontconfig at tests/text/fonts.conf.in";
    const auto text = find_text_font(*faces.system);
    ASSERT_TRUE(text.has_value());
    EXPECT_NE(text->path.find("DejaVuSans.ttf"), std::string::npos) << text->path;
}

// Where each cluster lands, left to right, as byte offsets into the text.
TEST(TextLayout, ClustersComeInReadingOrder) {
    FontFaces faces;
    struct Case {
        const char* name;
        const char* text;
        std::vector<std::size_t> visual;
    };
    // Hebrew and Arabic letters are two bytes each.
    const Case cases[] = {
        {"latin", "abc", {0, 1, 2}},
        {"hebrew right to left", "עברית", {8, 6, 4, 2, 0}},
        {"arabic right to left, lam and alef one ligature", "سلام", {6, 2, 0}},
        // Numbers after right-to-left letters belong to their run (rule W7
        // of the bidi algorithm keeps them European numbers), so they come
        // before the Hebrew word, read left to right.
        {"latin, hebrew and digits", "abc עברית 123", {0, 1, 2, 3, 15, 16, 17, 14, 12, 10, 8, 6, 4}},
        {"hebrew paragraph with a number", "שנה 2024", {7, 8, 9, 10, 6, 4, 2, 0}},
        // A name that starts in Hebrew is a right-to-left paragraph: the
        // Latin word that ends it stands at its left.
        {"hebrew paragraph ending in latin", "עברית abc", {11, 12, 13, 10, 8, 6, 4, 2, 0}},
    };
    for (const Case& c : cases) {
        const TextLayout layout = lay_out_text(faces, c.text, kSize);
        EXPECT_EQ(visual_clusters(layout), c.visual) << c.name << ": " << describe(layout, c.text);
        for (std::size_t i = 1; i < layout.glyphs.size(); ++i) {
            EXPECT_GE(layout.glyphs[i].x, layout.glyphs[i - 1].x) << c.name << " glyph " << i;
        }
        EXPECT_GT(layout.width, 0.0f) << c.name;
    }
}

TEST(TextLayout, ArabicLettersTakeTheirJoinedForms) {
    FontFaces faces;
    const std::string text = "سلام";  // seen, lam, alef, meem
    const TextLayout layout = lay_out_text(faces, text, kSize);
    // Lam and alef make one ligature.
    ASSERT_EQ(layout.glyphs.size(), 3u) << describe(layout, text);
    struct Case {
        const char* name;
        std::size_t cluster;
        char32_t letter;
        bool joined;  // takes a form other than the letter on its own
    };
    const Case cases[] = {
        {"seen, initial", 0, U'\u0633', true},
        {"lam-alef ligature", 2, U'\u0644', true},
        {"meem after alef, isolated", 6, U'\u0645', false},
    };
    for (const Case& c : cases) {
        const auto glyph = std::find_if(layout.glyphs.begin(), layout.glyphs.end(),
                                        [&](const PlacedGlyph& g) { return g.cluster == c.cluster; });
        ASSERT_NE(glyph, layout.glyphs.end()) << c.name;
        const unsigned int alone = nominal_glyph(layout.fonts[glyph->font], c.letter);
        ASSERT_NE(alone, 0u) << c.name;
        EXPECT_EQ(glyph->index != alone, c.joined) << c.name << ": " << describe(layout, text);
    }
}

TEST(TextLayout, DevanagariVowelSignGoesBeforeItsConsonantAndConjunctsHideTheHalant) {
    FontFaces faces;
    const std::string text = "हिन्दी";  // ha, i-sign, na, halant, da, ii-sign
    const TextLayout layout = lay_out_text(faces, text, kSize);
    ASSERT_GE(layout.glyphs.size(), 2u) << describe(layout, text);
    const FontFile& font = layout.fonts[layout.glyphs[0].font];
    EXPECT_NE(font.path.find("Devanagari"), std::string::npos) << font.path;
    const unsigned int ha = nominal_glyph(font, U'\u0939');
    // The i-sign is drawn left of the ha it follows in the text.
    EXPECT_NE(layout.glyphs[0].index, ha) << describe(layout, text);
    EXPECT_EQ(layout.glyphs[1].index, ha) << describe(layout, text);
    EXPECT_GT(layout.glyphs[1].x, layout.glyphs[0].x);
    // Na and halant make a half form: no glyph is the halant on its own.
    const unsigned int halant = nominal_glyph(font, U'\u094D');
    for (const PlacedGlyph& g : layout.glyphs) EXPECT_NE(g.index, halant) << describe(layout, text);
}

TEST(TextLayout, ThaiMarksSitOverTheirLetter) {
    FontFaces faces;
    const std::string text = "น้ำ";  // no nu, mai tho, sara am
    const TextLayout layout = lay_out_text(faces, text, kSize);
    const FontFile& font = layout.fonts[layout.glyphs.at(0).font];
    const unsigned int mai_tho = nominal_glyph(font, U'\u0E49');
    const unsigned int no_nu = nominal_glyph(font, U'\u0E19');
    const auto base = std::find_if(layout.glyphs.begin(), layout.glyphs.end(),
                                   [&](const PlacedGlyph& g) { return g.index == no_nu; });
    ASSERT_NE(base, layout.glyphs.end()) << describe(layout, text);
    bool tone_mark_seen = false;
    for (const PlacedGlyph& g : layout.glyphs) {
        if (g.advance != 0.0f || g.index == no_nu) continue;
        // Every mark (the tone mark, the nikhahit of sara am) stands within
        // the letters before it, not after them.
        EXPECT_LT(g.x, base->x + base->advance + layout.glyphs.back().advance) << describe(layout, text);
        tone_mark_seen = tone_mark_seen || g.cluster == 0;
    }
    EXPECT_TRUE(tone_mark_seen) << "the tone mark is shaped into the letter's cluster: " << describe(layout, text);
    (void)mai_tho;
}

TEST(TextLayout, EmojiSequencesAreOneColourGlyph) {
    FontFaces faces;
    struct Case {
        const char* name;
        const char* text;
    };
    const Case cases[] = {
        {"palette", "🎨"},
        {"paintbrush with emoji selector", "🖌️"},
        {"pizza", "🍕"},
        {"woman technologist (ZWJ)", "👩‍💻"},
        {"family (ZWJ)", "👨‍👩‍👧"},
        {"thumbs up, skin tone", "👍🏽"},
        {"flag of France", "🇫🇷"},
        {"red heart with emoji selector", "❤️"},
    };
    const TextLayout palette = lay_out_text(faces, "🎨", kSize);
    ASSERT_EQ(palette.glyphs.size(), 1u);
    for (const Case& c : cases) {
        const TextLayout layout = lay_out_text(faces, c.text, kSize);
        ASSERT_EQ(layout.glyphs.size(), 1u) << c.name << ": " << describe(layout, c.text);
        const PlacedGlyph& glyph = layout.glyphs[0];
        EXPECT_NE(glyph.index, 0u) << c.name;
        EXPECT_TRUE(layout.fonts[glyph.font].color) << c.name << ": " << layout.fonts[glyph.font].path;
        // One emoji's width, about one em at the text's size.
        EXPECT_EQ(layout.width, palette.width) << c.name;
        const TextImage image = draw_text(faces, layout, 0xFFFFFF, 1000);
        EXPECT_TRUE(ink_in(image)) << c.name;
        EXPECT_LE(image.width, static_cast<int>(kSize * 1.5f)) << c.name;
    }
}

TEST(TextLayout, TextAndEmojiMixInOneLine) {
    FontFaces faces;
    const std::string text = "Emoji 🎨🖌️🍕";
    const TextLayout layout = lay_out_text(faces, text, kSize);
    std::vector<std::size_t> colour_clusters;
    for (const PlacedGlyph& g : layout.glyphs) {
        if (layout.fonts[g.font].color) colour_clusters.push_back(g.cluster);
    }
    EXPECT_EQ(colour_clusters, (std::vector<std::size_t>{6, 10, 17})) << describe(layout, text);
    EXPECT_EQ(visual_clusters(layout).size(), 9u) << describe(layout, text);
}

TEST(TextLayout, ALetterNoFontHasShowsTheMissingGlyphBox) {
    FontFaces faces;
    const std::string text = "\U000F0001";  // private use: in no font of the set
    ASSERT_TRUE(fonts_for_cluster(*faces.system, U"\U000F0001").empty());
    const TextLayout layout = lay_out_text(faces, text, kSize);
    ASSERT_EQ(layout.glyphs.size(), 1u);
    EXPECT_EQ(layout.glyphs[0].index, 0u);
    EXPECT_GT(layout.glyphs[0].advance, 0.0f);
    const TextImage image = draw_text(faces, layout, 0xFFFFFF, 1000);
    EXPECT_TRUE(ink_in(image)) << "the box is drawn, not left out";
}

TEST(TextLayout, FontsForAClusterPutColourFirstOnlyForEmoji) {
    FontFaces faces;
    struct Case {
        const char* name;
        std::u32string cluster;
        bool colour_first;
    };
    const Case cases[] = {
        {"a letter", U"a", false},
        {"hebrew alef", U"\u05D0", false},
        {"palette emoji", U"\U0001F3A8", true},
        {"heart with emoji selector", U"\u2764\uFE0F", true},
        {"heart with text selector", U"\u2764\uFE0E", false},
        {"flag", U"\U0001F1EB\U0001F1F7", true},
    };
    for (const Case& c : cases) {
        const std::vector<FontFile> fonts = fonts_for_cluster(*faces.system, c.cluster);
        ASSERT_FALSE(fonts.empty()) << c.name;
        EXPECT_EQ(fonts.front().color, c.colour_first) << c.name << ": " << fonts.front().path;
    }
}

TEST(TextLayout, GraphemeClusters) {
    struct Case {
        const char* name;
        const char* text;
        std::vector<std::pair<std::size_t, std::size_t>> clusters;
    };
    const Case cases[] = {
        {"letters", "ab", {{0, 1}, {1, 2}}},
        {"letter and combining mark", "e\u0301x", {{0, 3}, {3, 4}}},
        {"family", "👨‍👩‍👧", {{0, 18}}},
        {"two flags", "🇫🇷🇩🇪", {{0, 8}, {8, 16}}},
        {"skin tone", "👍🏽!", {{0, 8}, {8, 9}}},
        {"CR LF", "\r\n", {{0, 2}}},
        {"hangul jamo", "\u1100\u1161\u11A8a", {{0, 9}, {9, 10}}},
        {"broken UTF-8", "a\xFF" "b", {{0, 1}, {1, 2}, {2, 3}}},
    };
    for (const Case& c : cases) EXPECT_EQ(grapheme_clusters(c.text), c.clusters) << c.name;
}

TEST(TextLayout, ImagesAreCutAtTheWidthAsked) {
    FontFaces faces;
    const std::string text(400, 'W');
    const TextLayout layout = lay_out_text(faces, text, kSize);
    ASSERT_GT(layout.width, 1000.0f);
    const TextImage image = draw_text(faces, layout, 0xFFFFFF, 1000);
    EXPECT_EQ(image.width, 1000);
    EXPECT_EQ(image.rgba.size(), static_cast<std::size_t>(image.width * image.height * 4));
    EXPECT_GE(image.baseline, static_cast<int>(layout.ascent));
}

namespace {

// The pen's travel over `text` on a line of its own.
float width_of(FontFaces& faces, std::string_view text) { return lay_out_text(faces, text, kSize).width; }

// Ink rows of an image.
std::vector<int> inked_rows(const TextImage& image) {
    std::vector<int> rows;
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            if (image.rgba[static_cast<std::size_t>((y * image.width + x) * 4 + 3)] > 64) {
                rows.push_back(y);
                break;
            }
        }
    }
    return rows;
}

}  // namespace

// Pango 1.50 (pango-view) breaks a name's text into lines at LF, CR, CR LF,
// U+2028 and U+2029, a break at the end giving one more, empty line; U+000B,
// U+000C and U+0085 break nothing and show as control characters.
TEST(TextLayout, LineBreaksStartNewLines) {
    FontFaces faces;
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::pair<std::size_t, std::size_t>> lines;
    };
    const Case cases[] = {
        {"line feed", "L1\nL2", {{0, 2}, {3, 5}}},
        {"CR LF, one break", "L1\r\nL2", {{0, 2}, {4, 6}}},
        {"lone CR", "L1\rL2", {{0, 2}, {3, 5}}},
        {"line separator", "L1\u2028L2", {{0, 2}, {5, 7}}},
        {"paragraph separator", "L1\u2029L2", {{0, 2}, {5, 7}}},
        {"break at the end", "L1\n", {{0, 2}, {3, 3}}},
        {"break at the start", "\nL2", {{0, 0}, {1, 3}}},
        {"empty line between", "L1\n\nL2", {{0, 2}, {3, 3}, {4, 6}}},
        {"CR, then CR LF", "L1\r\r\n", {{0, 2}, {3, 3}, {5, 5}}},
        {"vertical tab", "L1\vL2", {{0, 5}}},
        {"form feed", "L1\fL2", {{0, 5}}},
        {"next line (U+0085)", "L1\u0085L2", {{0, 6}}},
        {"no break", "L1", {{0, 2}}},
        {"empty", "", {{0, 0}}},
    };
    for (const Case& c : cases) {
        const TextLayout layout = lay_out_text(faces, c.text, kSize);
        std::vector<std::pair<std::size_t, std::size_t>> lines;
        for (const TextLine& line : layout.lines) lines.emplace_back(line.begin, line.end);
        EXPECT_EQ(lines, c.lines) << c.name << ": " << describe(layout, c.text);
        float widest = 0.0f;
        for (const TextLine& line : layout.lines) widest = std::max(widest, line.width);
        EXPECT_EQ(layout.width, widest) << c.name;
        for (const PlacedGlyph& g : layout.glyphs) {
            // No break character is drawn, as a box or otherwise.
            EXPECT_TRUE(g.kind != GlyphKind::Font || g.index != 0) << c.name << ": " << describe(layout, c.text);
            const TextLine& line = layout.lines.at(g.line);
            EXPECT_GE(g.cluster, line.begin) << c.name;
            EXPECT_LT(g.cluster, line.end) << c.name;
        }
    }
    // Each line starts again at the left edge.
    const TextLayout two = lay_out_text(faces, "L1\nL2", kSize);
    ASSERT_EQ(two.glyphs.size(), 4u) << describe(two, "L1\nL2");
    EXPECT_EQ(two.glyphs[0].x, 0.0f);
    EXPECT_EQ(two.glyphs[2].x, 0.0f);
    EXPECT_EQ(two.glyphs[2].line, 1u);
    EXPECT_EQ(two.glyphs[3].x, two.glyphs[1].x);
}

// Each line is a paragraph of its own for the bidi algorithm: its direction
// is that of its first strong letter, else that of the line before (left to
// right at the start), and right-to-left lines end at the widest line's
// right edge, as Pango aligns them.
TEST(TextLayout, EachLineIsItsOwnParagraph) {
    FontFaces faces;
    struct Case {
        const char* name;
        const char* text;
        std::vector<bool> right_to_left;
    };
    const Case cases[] = {
        {"latin, then hebrew", "abcdef\nאב", {false, true}},
        {"hebrew, then digits", "אב\n123", {true, true}},
        {"hebrew, digits, latin", "אב\n123\nabc", {true, true, false}},
        {"digits first", "123\nאב", {false, true}},
        {"hebrew, empty, latin", "אב\n\nabc", {true, true, false}},
    };
    for (const Case& c : cases) {
        const TextLayout layout = lay_out_text(faces, c.text, kSize);
        std::vector<bool> directions;
        for (const TextLine& line : layout.lines) {
            directions.push_back(line.right_to_left);
            const float expected_x = line.right_to_left ? layout.width - line.width : 0.0f;
            EXPECT_FLOAT_EQ(line.x, expected_x) << c.name << " line at " << line.begin;
            float left = layout.width;
            float right = 0.0f;
            for (const PlacedGlyph& g : layout.glyphs) {
                if (layout.lines[g.line].begin != line.begin) continue;
                left = std::min(left, g.x);
                right = std::max(right, g.x + g.advance);
            }
            if (line.width > 0.0f) {
                EXPECT_FLOAT_EQ(left, line.x) << c.name;
                EXPECT_FLOAT_EQ(right, line.x + line.width) << c.name;
            }
        }
        EXPECT_EQ(directions, c.right_to_left) << c.name;
    }
    // The Hebrew letters of a second line still read right to left.
    const TextLayout mixed = lay_out_text(faces, "abc\nעברית", kSize);
    std::vector<std::size_t> second;
    for (const PlacedGlyph& g : mixed.glyphs)
        if (g.line == 1) second.push_back(g.cluster);
    EXPECT_EQ(second, (std::vector<std::size_t>{12, 10, 8, 6, 4})) << describe(mixed, "abc\nעברית");
}

// Tab stops every 8 spaces of the text font from the line's start, a tab
// reaching the next stop at least one space further on (Pango 1.50: "ab\tc"
// puts c at 32 px, "abcdefghijkl\tc" at 96 px and "c\t\tx" x at 160 px with
// DejaVu Sans at 13 px, whose space is 4 px wide).
TEST(TextLayout, TabsAdvanceToTheNextTabStop) {
    FontFaces faces;
    const float space = width_of(faces, " ");
    ASSERT_GT(space, 0.0f);
    const float tab = 8.0f * space;
    const auto next_stop = [&](float pen) { return tab * std::ceil((pen + space) / tab); };
    struct Case {
        const char* name;
        const char* text;
        std::size_t after;  // byte offset of the letter after the tab(s)
        float expected_x;
    };
    const float abc_to_l = width_of(faces, "abcdefghijkl");
    const Case cases[] = {
        {"tab first", "\tx", 1, tab},
        {"short word", "ab\tc", 3, next_stop(width_of(faces, "ab"))},
        {"word past the first stop", "abcdefghijkl\tc", 13, next_stop(abc_to_l)},
        {"two tabs", "c\t\tx", 3, next_stop(next_stop(width_of(faces, "c")))},
        {"word of 7 spaces and a bit: less than a space to the stop", "       .\tx", 9,
         next_stop(width_of(faces, "       ."))},
        {"on the second line", "long first line\nab\tc", 19, next_stop(width_of(faces, "ab"))},
    };
    for (const Case& c : cases) {
        const TextLayout layout = lay_out_text(faces, c.text, kSize);
        const auto glyph = std::find_if(layout.glyphs.begin(), layout.glyphs.end(),
                                        [&](const PlacedGlyph& g) { return g.cluster == c.after; });
        ASSERT_NE(glyph, layout.glyphs.end()) << c.name << ": " << describe(layout, c.text);
        EXPECT_FLOAT_EQ(glyph->x, c.expected_x) << c.name << ": " << describe(layout, c.text);
        for (const PlacedGlyph& g : layout.glyphs) {
            if (c.text[g.cluster] == '\t') {
                EXPECT_EQ(g.kind, GlyphKind::Blank) << c.name;
            }
        }
    }
    EXPECT_TRUE(draw_text(faces, lay_out_text(faces, "\t", kSize), 0xFFFFFF, 1000).width == 0 ||
                !ink_in(draw_text(faces, lay_out_text(faces, "\t", kSize), 0xFFFFFF, 1000)))
        << "a tab is only space";
    // In a right-to-left line the stops count from its right end: what
    // follows the tab ends one stop from there.
    const std::string hebrew = "אב\tגד";
    const TextLayout rtl = lay_out_text(faces, hebrew, kSize);
    const float stop = next_stop(width_of(faces, "אב"));
    float after_tab_right = 0.0f;  // right edge of the letters after the tab
    for (const PlacedGlyph& g : rtl.glyphs)
        if (g.cluster > 4) after_tab_right = std::max(after_tab_right, g.x + g.advance);
    EXPECT_FLOAT_EQ(after_tab_right, rtl.width - stop) << describe(rtl, hebrew);
}

// Other control characters show as Pango draws an unknown character: a box
// holding its code in four hex digits, two rows of two. Pango 1.50's box
// with DejaVu Sans: 17 px of advance for a 13 px line, 19 px for 20 px.
TEST(TextLayout, ControlCharactersShowAsHexBoxes) {
    FontFaces faces;
    struct Case {
        const char* name;
        std::string text;
        char32_t code;
    };
    const Case cases[] = {
        {"start of heading", "a\x01z", 0x01},
        {"escape", "a\x1Bz", 0x1B},
        {"vertical tab", "a\vz", 0x0B},
        {"form feed", "a\fz", 0x0C},
        {"delete", "a\x7Fz", 0x7F},
        {"next line", "a\u0085z", 0x85},
        {"C1 last", "a\u009Fz", 0x9F},
        {"null", std::string("a\0z", 3), 0x00},
    };
    const float box_advance = lay_out_text(faces, "\x01", kSize).width;
    for (const Case& c : cases) {
        const TextLayout layout = lay_out_text(faces, c.text, kSize);
        ASSERT_EQ(layout.glyphs.size(), 3u) << c.name << ": " << describe(layout, c.text);
        const PlacedGlyph& box = layout.glyphs[1];
        EXPECT_EQ(box.kind, GlyphKind::HexBox) << c.name;
        EXPECT_EQ(box.code, c.code) << c.name;
        EXPECT_EQ(box.advance, box_advance) << c.name;
        EXPECT_EQ(layout.glyphs[2].x, box.x + box.advance) << c.name;
        const TextImage alone = draw_text(faces, lay_out_text(faces, c.text.substr(1, c.text.size() - 2), kSize), 0xFFFFFF, 1000);
        EXPECT_TRUE(ink_in(alone)) << c.name << ": the box is drawn";
    }
    struct Size {
        float line;
        float pango_advance;
    };
    const Size sizes[] = {{13.0f, 17.0f}, {20.0f, 19.0f}};
    for (const Size& s : sizes) {
        EXPECT_NEAR(lay_out_text(faces, "\x0B", s.line).width, s.pango_advance, 1.0f) << s.line;
    }
    // A mark after a control character or a tab keeps its own glyph: one
    // box or one tab, as in Pango.
    const char* const with_mark[] = {"a\x01\u0301z", "a\t\u0301z"};
    for (const char* text : with_mark) {
        const TextLayout layout = lay_out_text(faces, text, kSize);
        int special = 0;
        for (const PlacedGlyph& g : layout.glyphs) special += g.kind != GlyphKind::Font ? 1 : 0;
        EXPECT_EQ(special, 1) << describe(layout, text);
    }
    // Two codes, two different pictures.
    const TextImage one = draw_text(faces, lay_out_text(faces, "\x01", kSize), 0xFFFFFF, 1000);
    const TextImage other = draw_text(faces, lay_out_text(faces, "\x1B", kSize), 0xFFFFFF, 1000);
    ASSERT_EQ(one.rgba.size(), other.rgba.size());
    EXPECT_NE(one.rgba, other.rgba);
}

// A name of several lines is one picture: each line a text line below the
// one before, the picture's baseline that of the first, every line cut at
// the width asked.
TEST(TextLayout, LinesAreDrawnOneBelowTheOther) {
    FontFaces faces;
    struct Case {
        const char* name;
        std::string text;
        int lines;
    };
    const Case cases[] = {
        {"one line", "H", 1},
        {"three lines", "H\nH\r\nH", 3},
        {"an empty line between", "H\n\nH", 3},
        {"separators", "H\u2028H\u2029H", 3},
    };
    const TextLayout one = lay_out_text(faces, "H", kSize);
    const TextImage single = draw_text(faces, one, 0xFFFFFF, 1000);
    const std::vector<int> h_rows = inked_rows(single);
    ASSERT_FALSE(h_rows.empty());
    for (const Case& c : cases) {
        const TextLayout layout = lay_out_text(faces, c.text, kSize);
        ASSERT_EQ(layout.lines.size(), static_cast<std::size_t>(c.lines)) << c.name;
        const TextImage image = draw_text(faces, layout, 0xFFFFFF, 1000);
        EXPECT_EQ(image.baseline, single.baseline) << c.name;
        EXPECT_EQ(image.height, single.height + static_cast<int>(kSize) * (c.lines - 1)) << c.name;
        // An "H" on the first and on the last line, where a line of its own has it.
        const std::vector<int> rows = inked_rows(image);
        ASSERT_FALSE(rows.empty()) << c.name;
        EXPECT_EQ(rows.front(), h_rows.front()) << c.name;
        EXPECT_EQ(rows.back(), h_rows.back() + static_cast<int>(kSize) * (c.lines - 1)) << c.name;
    }
    // A picture of many lines is cut at the height asked.
    std::string many = "H";
    for (int i = 0; i < 100; ++i) many += "\nH";
    const TextImage tall = draw_text(faces, lay_out_text(faces, many, kSize), 0xFFFFFF, 1000, 500);
    EXPECT_EQ(tall.height, 500);
    EXPECT_EQ(tall.rgba.size(), static_cast<std::size_t>(tall.width * tall.height * 4));
    // The second line is cut at the width asked.
    const TextLayout wide = lay_out_text(faces, "x\n" + std::string(400, 'W'), kSize);
    ASSERT_GT(wide.width, 1000.0f);
    const TextImage cut = draw_text(faces, wide, 0xFFFFFF, 1000);
    EXPECT_EQ(cut.width, 1000);
    EXPECT_EQ(cut.rgba.size(), static_cast<std::size_t>(cut.width * cut.height * 4));
}
