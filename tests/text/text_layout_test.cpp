#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <ft2build.h>
#include FT_FREETYPE_H

#include "platform/fonts.h"
#include "platform/text_layout.h"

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
    const char* config = std::getenv("FONTCONFIG_FILE");
    ASSERT_NE(config, nullptr) << "run through ctest, which points fontconfig at tests/text/fonts.conf.in";
    const auto text = find_text_font();
    ASSERT_TRUE(text.has_value());
    EXPECT_NE(text->path.find("DejaVuSans.ttf"), std::string::npos) << text->path;
}

// Where each cluster lands, left to right, as byte offsets into the text.
TEST(TextLayout, ClustersComeInReadingOrder) {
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
        const TextLayout layout = lay_out_text(c.text, kSize);
        EXPECT_EQ(visual_clusters(layout), c.visual) << c.name << ": " << describe(layout, c.text);
        for (std::size_t i = 1; i < layout.glyphs.size(); ++i) {
            EXPECT_GE(layout.glyphs[i].x, layout.glyphs[i - 1].x) << c.name << " glyph " << i;
        }
        EXPECT_GT(layout.width, 0.0f) << c.name;
    }
}

TEST(TextLayout, ArabicLettersTakeTheirJoinedForms) {
    const std::string text = "سلام";  // seen, lam, alef, meem
    const TextLayout layout = lay_out_text(text, kSize);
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
    const std::string text = "हिन्दी";  // ha, i-sign, na, halant, da, ii-sign
    const TextLayout layout = lay_out_text(text, kSize);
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
    const std::string text = "น้ำ";  // no nu, mai tho, sara am
    const TextLayout layout = lay_out_text(text, kSize);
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
    const TextLayout palette = lay_out_text("🎨", kSize);
    ASSERT_EQ(palette.glyphs.size(), 1u);
    for (const Case& c : cases) {
        const TextLayout layout = lay_out_text(c.text, kSize);
        ASSERT_EQ(layout.glyphs.size(), 1u) << c.name << ": " << describe(layout, c.text);
        const PlacedGlyph& glyph = layout.glyphs[0];
        EXPECT_NE(glyph.index, 0u) << c.name;
        EXPECT_TRUE(layout.fonts[glyph.font].color) << c.name << ": " << layout.fonts[glyph.font].path;
        // One emoji's width, about one em at the text's size.
        EXPECT_EQ(layout.width, palette.width) << c.name;
        const TextImage image = draw_text(layout, 0xFFFFFF, 1000);
        EXPECT_TRUE(ink_in(image)) << c.name;
        EXPECT_LE(image.width, static_cast<int>(kSize * 1.5f)) << c.name;
    }
}

TEST(TextLayout, TextAndEmojiMixInOneLine) {
    const std::string text = "Emoji 🎨🖌️🍕";
    const TextLayout layout = lay_out_text(text, kSize);
    std::vector<std::size_t> colour_clusters;
    for (const PlacedGlyph& g : layout.glyphs) {
        if (layout.fonts[g.font].color) colour_clusters.push_back(g.cluster);
    }
    EXPECT_EQ(colour_clusters, (std::vector<std::size_t>{6, 10, 17})) << describe(layout, text);
    EXPECT_EQ(visual_clusters(layout).size(), 9u) << describe(layout, text);
}

TEST(TextLayout, ALetterNoFontHasShowsTheMissingGlyphBox) {
    const std::string text = "\U000F0001";  // private use: in no font of the set
    ASSERT_TRUE(fonts_for_cluster(U"\U000F0001").empty());
    const TextLayout layout = lay_out_text(text, kSize);
    ASSERT_EQ(layout.glyphs.size(), 1u);
    EXPECT_EQ(layout.glyphs[0].index, 0u);
    EXPECT_GT(layout.glyphs[0].advance, 0.0f);
    const TextImage image = draw_text(layout, 0xFFFFFF, 1000);
    EXPECT_TRUE(ink_in(image)) << "the box is drawn, not left out";
}

TEST(TextLayout, FontsForAClusterPutColourFirstOnlyForEmoji) {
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
        const std::vector<FontFile> fonts = fonts_for_cluster(c.cluster);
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
    const std::string text(400, 'W');
    const TextLayout layout = lay_out_text(text, kSize);
    ASSERT_GT(layout.width, 1000.0f);
    const TextImage image = draw_text(layout, 0xFFFFFF, 1000);
    EXPECT_EQ(image.width, 1000);
    EXPECT_EQ(image.rgba.size(), static_cast<std::size_t>(image.width * image.height * 4));
    EXPECT_GE(image.baseline, static_cast<int>(layout.ascent));
}
