/*
 * Splits UTF-8 text into grapheme clusters, gives each cluster a font, shapes the line with raqm
 * and paints it into an RGBA image. lay_out_text decodes, chooses fonts, sizes the faces and turns
 * raqm's glyphs into pixel positions; draw_text takes that layout, renders the glyphs through
 * FreeType and blends them. Both reach their faces through one process-wide cache, and a face's
 * current size is state shared by all its users. Sizes must therefore be set again before metrics
 * are read or glyphs are loaded. Text is handled as code points inside, while cluster positions
 * handed to callers are byte offsets.
 */
#include "platform/text_layout.h"

#include "platform/glyph_ink.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <ft2build.h>
#include FT_FREETYPE_H
#include <hb.h>
#include <raqm.h>

namespace {

// --- UTF-8 and grapheme clusters ----------------------------------------------

struct Decoded {
    std::u32string text;
    // Holds one entry more than text, so offsets[end] is valid even when a cluster ends at the
    // last code point.
    std::vector<std::size_t> offsets;  // byte offset of each code point, then the end
};

// Never fails: a byte that starts no valid sequence becomes one U+FFFD and decoding resumes at the
// next byte, so offsets still match the input. For example C3 A9 gives (0x03 << 6) | 0x29 = 0xE9
// and advances by two.
Decoded decode(std::string_view utf8) {
    Decoded decoded;
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(utf8[i]); };
    std::size_t i = 0;
    while (i < utf8.size()) {
        decoded.offsets.push_back(i);
        const unsigned char lead = byte(i);
        int length = 1;
        char32_t c = lead;
        // The smallest code point this length may encode. It rejects overlong forms: E0 80 80
        // decodes to 0, below 0x800.
        char32_t least = 0;
        if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            c = lead & 0x07u;
            least = 0x10000;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            c = lead & 0x0Fu;
            least = 0x800;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            c = lead & 0x1Fu;
            least = 0x80;
        } else if (lead >= 0x80) {
            // Stray continuation bytes (80 to BF) and leads that no valid sequence uses (C0, C1,
            // F5 and up) end here; length 0 marks them invalid.
            length = 0;
        }
        for (int k = 1; k < length; ++k) {
            const std::size_t at = i + static_cast<std::size_t>(k);
            if (at >= utf8.size() || (byte(at) & 0xC0u) != 0x80u) {
                length = 0;
                break;
            }
            c = (c << 6) | (byte(at) & 0x3Fu);
        }
        // Surrogates and values past U+10FFFF can be spelled in three or four bytes but are not
        // characters, so they are replaced as well.
        if (length == 0 || c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
            decoded.text.push_back(U'\uFFFD');
            i += 1;
        } else {
            decoded.text.push_back(c);
            i += static_cast<std::size_t>(length);
        }
    }
    decoded.offsets.push_back(utf8.size());
    return decoded;
}

bool in(char32_t c, char32_t first, char32_t last) { return c >= first && c <= last; }

// Extends the cluster before it (marks, joiners, selectors, skin tones, tags).
bool extends(char32_t c) {
    switch (hb_unicode_general_category(hb_unicode_funcs_get_default(), c)) {
        case HB_UNICODE_GENERAL_CATEGORY_NON_SPACING_MARK:
        case HB_UNICODE_GENERAL_CATEGORY_SPACING_MARK:
        case HB_UNICODE_GENERAL_CATEGORY_ENCLOSING_MARK:
            return true;
        default:
            break;
    }
    return c == 0x200C || c == 0x200D || in(c, 0xFE00, 0xFE0F) || in(c, 0x1F3FB, 0x1F3FF) ||
           in(c, 0xE0020, 0xE007F) || in(c, 0xE0100, 0xE01EF);
}

bool regional_indicator(char32_t c) { return in(c, 0x1F1E6, 0x1F1FF); }

// Hangul letter classes: leading consonant, vowel, trailing consonant, and precomposed syllables
// without (LV) or with (LVT) a trailing consonant.
enum class Jamo { None, L, V, T, LV, LVT };

Jamo jamo(char32_t c) {
    if (in(c, 0x1100, 0x115F) || in(c, 0xA960, 0xA97C)) return Jamo::L;
    if (in(c, 0x1160, 0x11A7) || in(c, 0xD7B0, 0xD7C6)) return Jamo::V;
    if (in(c, 0x11A8, 0x11FF) || in(c, 0xD7CB, 0xD7FB)) return Jamo::T;
    // Precomposed syllables come in runs of 28, the first of each without a trailing consonant:
    // U+AC00 and U+AC1C are LV, U+AC01 is LVT.
    if (in(c, 0xAC00, 0xD7A3)) return (c - 0xAC00) % 28 == 0 ? Jamo::LV : Jamo::LVT;
    return Jamo::None;
}

// A syllable only grows in the order L, V, T. After a trailing consonant only another one joins,
// so a new leading consonant starts a new cluster.
bool hangul_joins(char32_t before, char32_t after) {
    const Jamo a = jamo(before);
    const Jamo b = jamo(after);
    if (a == Jamo::L) return b == Jamo::L || b == Jamo::V || b == Jamo::LV || b == Jamo::LVT;
    if (a == Jamo::LV || a == Jamo::V) return b == Jamo::V || b == Jamo::T;
    if (a == Jamo::LVT || a == Jamo::T) return b == Jamo::T;
    return false;
}

// Extended grapheme clusters in code point indices, after Unicode's rules
// for what matters in a name: CR LF, Hangul syllables, marks and other
// extenders, emoji ZWJ sequences and flag pairs.
std::vector<std::pair<std::size_t, std::size_t>> clusters_of(const std::u32string& text) {
    std::vector<std::pair<std::size_t, std::size_t>> clusters;
    std::size_t start = 0;
    int flag_letters = 0;  // regional indicators in a row so far
    // The first code point of a cluster never tests for joining, so a mark at the very start of
    // the text forms a cluster of its own.
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char32_t c = text[i];
        bool joins = false;
        if (i > start) {
            const char32_t before = text[i - 1];
            joins = (before == U'\r' && c == U'\n') || extends(c) || before == 0x200D ||
                    hangul_joins(before, c) ||
                    (regional_indicator(c) && regional_indicator(before) && flag_letters % 2 == 1);
        }
        if (!joins && i > start) {
            clusters.emplace_back(start, i);
            start = i;
        }
        // Counted after the test above, so that the test sees only the indicators before c. Four
        // in a row give counts 1, 2, 3 at the second, third and fourth: join, break, join, which
        // makes two flags.
        flag_letters = regional_indicator(c) ? flag_letters + 1 : 0;
    }
    if (start < text.size()) clusters.emplace_back(start, text.size());
    return clusters;
}

// --- Fonts ----------------------------------------------------------------------

// Faces stay open for the run: names are laid out again at each change of
// display scale, and opening a font file is the slow part.
struct Faces {
    FT_Library library = nullptr;
    // Keyed by key_of. A null face records a font that failed to open.
    std::map<std::string, FT_Face> open;
    std::optional<FontFile> text_font;
    bool text_font_looked_up = false;
    // The font each cluster met so far gets, by its characters.
    std::map<std::u32string, std::optional<FontFile>> chosen;
};

Faces& faces() {
    static Faces cache;
    return cache;
}

// The index is part of the key because one font collection file can hold several faces.
std::string key_of(const FontFile& font) { return font.path + "#" + std::to_string(font.index); }

// Returns the same pointer for the same font each time, which lay_out_text relies on to match
// raqm's glyphs to fonts. The cache keeps ownership: callers must not free the face, and must
// expect null when FreeType or the font cannot be opened.
FT_Face open_face(const FontFile& font) {
    Faces& cache = faces();
    if (cache.library == nullptr && FT_Init_FreeType(&cache.library) != 0) return nullptr;
    const std::string key = key_of(font);
    if (auto found = cache.open.find(key); found != cache.open.end()) return found->second;
    FT_Face face = nullptr;
    if (FT_New_Face(cache.library, font.path.c_str(), font.index, &face) != 0) face = nullptr;
    // Makes FT_Get_Char_Index take Unicode code points, as has_all needs.
    if (face != nullptr) FT_Select_Charmap(face, FT_ENCODING_UNICODE);
    // Failures are stored too, so a broken font file is not tried again for each cluster.
    cache.open.emplace(key, face);
    return face;
}

const std::optional<FontFile>& text_font() {
    Faces& cache = faces();
    if (!cache.text_font_looked_up) {
        // Set before the search, so a search that finds nothing is also remembered and not
        // repeated.
        cache.text_font_looked_up = true;
        cache.text_font = find_text_font();
        if (cache.text_font && open_face(*cache.text_font) == nullptr) cache.text_font.reset();
    }
    return cache.text_font;
}

// Colour emoji fonts such as Noto Color Emoji hold bitmaps of one size.
bool is_bitmap_font(FT_Face face) { return !FT_IS_SCALABLE(face) && face->num_fixed_sizes > 0; }

// Sets the face's size: outline fonts to `em` pixels per em, colour bitmap
// fonts so that a line of theirs is `line_height` pixels. Returns how much
// the face's own pixels must be scaled to get there (1 for outline fonts).
float size_face(FT_Face face, float em, float line_height) {
    if (is_bitmap_font(face)) {
        // The strike closest to the size, preferring larger: a picture
        // shrinks better than it grows.
        int best = 0;
        // y_ppem is in 26.6 fixed point, 64 units to the pixel. With em 20 and strikes of 16, 32
        // and 64, the loop moves from 16 to 32 because 32 is large enough, then stays there
        // because 64 is further away.
        const auto ppem = [&](int k) { return static_cast<float>(face->available_sizes[k].y_ppem) / 64.0f; };
        for (int i = 1; i < face->num_fixed_sizes; ++i) {
            const bool large_i = ppem(i) >= em;
            const bool large_best = ppem(best) >= em;
            if ((large_i && !large_best) ||
                (large_i == large_best && std::abs(ppem(i) - em) < std::abs(ppem(best) - em))) {
                best = i;
            }
        }
        if (FT_Select_Size(face, best) != 0) return 1.0f;
        const float line =
            static_cast<float>(face->size->metrics.ascender - face->size->metrics.descender) / 64.0f;
        // A strike whose line is 40 pixels, wanted at 24, gives 0.6. Without usable line metrics
        // the ratio of em sizes is used instead.
        return line > 0.0f ? line_height / line : em / ppem(best);
    }
    // At 72 dpi a point equals a pixel, so the 26.6 value is simply em times 64: 13.5 becomes 864.
    // The zero width means the same as the height.
    FT_Set_Char_Size(face, 0, static_cast<FT_F26Dot6>(std::lround(em * 64.0f)), 72, 72);
    return 1.0f;
}

// Pixels per em of the text font when its ascent plus descent fill
// `line_height`, as ImGui sizes its fonts: names then match the interface's
// own text. Fallback fonts get the same em, so letters of all scripts agree.
float em_for(FT_Face text_face, float line_height) {
    // FreeType's descender is negative below the baseline, so subtracting adds its depth. With
    // ascender 900, descender -300 and 1000 units per em, a 24 pixel line gives 24 * 1000 / 1200 =
    // 20.
    const float line = static_cast<float>(text_face->ascender - text_face->descender);
    if (line <= 0.0f || text_face->units_per_EM == 0) return line_height;
    return line_height * static_cast<float>(text_face->units_per_EM) / line;
}

bool has_all(FT_Face face, std::u32string_view cluster) {
    for (char32_t c : cluster) {
        // Ignorable characters need no glyph, so lacking one does not rule a font out.
        if (!is_default_ignorable(c) && FT_Get_Char_Index(face, c) == 0) return false;
    }
    return true;
}

// The font for one cluster: the text font when it has the cluster, else a
// font already in this line that has it (so that a long name in one script
// asks the system once), else the system's best. nullopt when no font has it.
std::optional<FontFile> font_for(std::u32string_view cluster, const std::vector<FontFile>& in_line) {
    const bool emoji = wants_emoji_presentation(cluster);
    // in_line must not be empty, and its first entry is the text font. Clusters that want emoji
    // presentation skip it even if it has glyphs for them.
    if (!emoji && has_all(open_face(in_line.front()), cluster)) return in_line.front();
    Faces& cache = faces();
    const std::u32string key(cluster);
    if (auto found = cache.chosen.find(key); found != cache.chosen.end()) return found->second;
    // Runs from the newest font down to index 1, leaving out the text font at 0. A match must
    // agree in colour as well, so plain symbols do not land in an emoji font. It is not stored in
    // the cache, since it depends on this line.
    for (std::size_t i = in_line.size(); i-- > 1;) {
        if (in_line[i].color == emoji && has_all(open_face(in_line[i]), cluster)) return in_line[i];
    }
    std::optional<FontFile> chosen;
    for (const FontFile& font : fonts_for_cluster(cluster)) {
        if (FT_Face face = open_face(font); face != nullptr && has_all(face, cluster)) {
            chosen = font;
            break;
        }
    }
    // An empty result is stored too, so a cluster no font covers does not search the system again.
    cache.chosen.emplace(key, chosen);
    return chosen;
}

// Only appends, so indices already stored in ranges stay valid, and each font appears once in the
// list.
std::size_t index_of(std::vector<FontFile>& fonts, const FontFile& font) {
    for (std::size_t i = 0; i < fonts.size(); ++i) {
        if (fonts[i].path == font.path && fonts[i].index == font.index) return i;
    }
    fonts.push_back(font);
    return fonts.size() - 1;
}

struct RaqmDeleter {
    void operator()(raqm_t* rq) const { raqm_destroy(rq); }
};

// --- Drawing --------------------------------------------------------------------

// `face` must have its size set (size_face), which gave `scale`.
std::optional<Ink> render(FT_Face face, float scale, unsigned int index, const float color[3]) {
    FT_Int32 flags = FT_LOAD_DEFAULT;
    if (FT_HAS_COLOR(face)) flags |= FT_LOAD_COLOR;
    if (FT_Load_Glyph(face, index, flags) != 0) return std::nullopt;
    FT_GlyphSlot slot = face->glyph;
    // Glyphs loaded as bitmaps, such as colour strikes, are ready; outlines have to be rasterised
    // first.
    if (slot->format != FT_GLYPH_FORMAT_BITMAP && FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL) != 0) {
        return std::nullopt;
    }
    // The slot belongs to the face and is overwritten by its next glyph load, so the ink is taken
    // right away.
    return ink_of(slot->bitmap, slot->bitmap_left, slot->bitmap_top, scale, color);
}

}  // namespace

// Returns half-open byte ranges. "e", U+0301, "x" has offsets 0, 1, 3, 4, so the clusters (0, 2)
// and (2, 3) become (0, 3) and (3, 4).
std::vector<std::pair<std::size_t, std::size_t>> grapheme_clusters(std::string_view utf8) {
    const Decoded decoded = decode(utf8);
    std::vector<std::pair<std::size_t, std::size_t>> clusters;
    for (const auto& [begin, end] : clusters_of(decoded.text)) {
        clusters.emplace_back(decoded.offsets[begin], decoded.offsets[end]);
    }
    return clusters;
}

// A failure shows as a layout without glyphs, not as an error. Without a text font the fonts list
// stays empty too; with empty text or a raqm failure, the font and its vertical metrics are still
// filled in.
TextLayout lay_out_text(std::string_view utf8, float line_height) {
    TextLayout layout;
    layout.line_height = line_height;
    const std::optional<FontFile>& base = text_font();
    if (base) layout.em = em_for(open_face(*base), line_height);
    if (!base || utf8.empty()) {
        if (base) {
            FT_Face face = open_face(*base);
            // The shared face may still have the size of another line, so it is set before the
            // metrics are read.
            size_face(face, layout.em, line_height);
            layout.fonts.push_back(*base);
            layout.ascent = static_cast<float>(face->size->metrics.ascender) / 64.0f;
            layout.descent = static_cast<float>(-face->size->metrics.descender) / 64.0f;
        }
        return layout;
    }
    layout.fonts.push_back(*base);
    const Decoded decoded = decode(utf8);

    // A font per cluster; consecutive clusters in one font make one range.
    struct FontRange {
        std::size_t begin;
        std::size_t end;
        std::size_t font;
    };
    std::vector<FontRange> ranges;
    for (const auto& [begin, end] : clusters_of(decoded.text)) {
        const std::u32string_view cluster(decoded.text.data() + begin, end - begin);
        // No font has it: the text font's missing-glyph box stands in.
        const std::optional<FontFile> font = font_for(cluster, layout.fonts);
        const std::size_t index = font ? index_of(layout.fonts, *font) : 0;
        if (!ranges.empty() && ranges.back().font == index) {
            ranges.back().end = end;
        } else {
            ranges.push_back({begin, end, index});
        }
    }

    // Sizing waits until the font list is complete, and must precede raqm_layout, which takes
    // advances from the faces at their current size.
    std::vector<FT_Face> face_of(layout.fonts.size());
    std::vector<float> scale_of(layout.fonts.size());
    for (std::size_t i = 0; i < layout.fonts.size(); ++i) {
        face_of[i] = open_face(layout.fonts[i]);
        scale_of[i] = size_face(face_of[i], layout.em, line_height);
    }
    // Line metrics come from the text font alone, so a fallback font does not shift the baseline.
    layout.ascent = static_cast<float>(face_of[0]->size->metrics.ascender) / 64.0f;
    layout.descent = static_cast<float>(-face_of[0]->size->metrics.descender) / 64.0f;

    std::unique_ptr<raqm_t, RaqmDeleter> rq(raqm_create());
    // Given UTF-32, raqm counts ranges and glyph clusters in code points, matching the indices in
    // ranges and decoded.offsets.
    if (!rq || !raqm_set_text(rq.get(), reinterpret_cast<const std::uint32_t*>(decoded.text.data()),
                              decoded.text.size()) ||
        !raqm_set_par_direction(rq.get(), RAQM_DIRECTION_DEFAULT) ||
        !raqm_set_freetype_load_flags(rq.get(), FT_LOAD_DEFAULT | FT_LOAD_COLOR)) {
        return layout;
    }
    for (const FontRange& range : ranges) {
        if (!raqm_set_freetype_face_range(rq.get(), face_of[range.font], range.begin,
                                          range.end - range.begin)) {
            return layout;
        }
    }
    if (!raqm_layout(rq.get())) return layout;
    std::size_t count = 0;
    // Glyphs come in visual order, left to right, so a single advancing pen also serves
    // right-to-left text.
    const raqm_glyph_t* glyphs = raqm_get_glyphs(rq.get(), &count);
    float pen = 0.0f;
    for (std::size_t i = 0; i < count; ++i) {
        const raqm_glyph_t& glyph = glyphs[i];
        std::size_t font = 0;
        for (std::size_t f = 0; f < face_of.size(); ++f) {
            if (face_of[f] == glyph.ftface) font = f;
        }
        // Converts 26.6 units to pixels and applies the bitmap scale in one factor: an advance of
        // 8704 is 136 pixels, or 27.2 at scale 0.2.
        const float scale = scale_of[font] / 64.0f;
        PlacedGlyph placed;
        placed.index = glyph.index;
        placed.font = font;
        placed.cluster = decoded.offsets[std::min<std::size_t>(glyph.cluster, decoded.text.size())];
        placed.x = pen + static_cast<float>(glyph.x_offset) * scale;
        placed.y = static_cast<float>(glyph.y_offset) * scale;
        placed.advance = static_cast<float>(glyph.x_advance) * scale;
        // The pen stays fractional; draw_text rounds each glyph on its own, so rounding errors do
        // not add up along the line.
        pen += placed.advance;
        layout.glyphs.push_back(placed);
    }
    layout.width = pen;
    return layout;
}

// Reads color as 0xRRGGBB, ignoring higher bits, and returns RGBA with straight alpha. Columns
// from max_width on are cut off.
TextImage draw_text(const TextLayout& layout, std::uint32_t color, int max_width) {
    const float rgb[3] = {static_cast<float>((color >> 16) & 0xFFu) / 255.0f,
                          static_cast<float>((color >> 8) & 0xFFu) / 255.0f,
                          static_cast<float>(color & 0xFFu) / 255.0f};
    struct Placed {
        int x;
        int baseline_offset;  // rows the glyph's origin sits above the baseline
        const Ink* ink;
    };
    // Faces are shared by all lines and sizes: set each one's size once here.
    std::vector<FT_Face> face_of(layout.fonts.size());
    std::vector<float> scale_of(layout.fonts.size(), 1.0f);
    for (std::size_t i = 0; i < layout.fonts.size(); ++i) {
        face_of[i] = open_face(layout.fonts[i]);
        if (face_of[i] != nullptr) scale_of[i] = size_face(face_of[i], layout.em, layout.line_height);
    }
    // Glyphs drawn once per line even when repeated.
    std::map<std::pair<std::size_t, unsigned int>, std::optional<Ink>> inks;
    std::vector<Placed> placed;
    // Starting from the font's metrics keeps lines of ordinary text equally tall; ink that reaches
    // further enlarges the image. Ink with top 20 and height 24 needs 20 rows above the baseline
    // and 4 below.
    int above = static_cast<int>(std::ceil(layout.ascent));
    int below = static_cast<int>(std::ceil(layout.descent));
    int right = static_cast<int>(std::ceil(layout.width));
    for (const PlacedGlyph& glyph : layout.glyphs) {
        const int x = static_cast<int>(std::lround(glyph.x));
        if (x >= max_width) continue;  // cut off: not worth drawing
        auto [it, fresh] = inks.try_emplace({glyph.font, glyph.index});
        if (fresh && face_of[glyph.font] != nullptr) {
            it->second = render(face_of[glyph.font], scale_of[glyph.font], glyph.index, rgb);
        }
        if (!it->second || it->second->width == 0) continue;
        const Ink& ink = *it->second;
        const int lift = static_cast<int>(std::lround(glyph.y));
        // Storing the pointer works because std::map never moves its elements when later glyphs
        // are inserted.
        placed.push_back({x, lift, &ink});
        above = std::max(above, ink.top + lift);
        below = std::max(below, ink.height - ink.top - lift);
        right = std::max(right, x + ink.left + ink.width);
    }
    TextImage image;
    image.width = std::clamp(right, 0, std::max(max_width, 0));
    image.height = above + below;
    image.baseline = above;
    // With nothing to show, the pixel buffer stays empty while height and baseline keep their
    // computed values.
    if (image.width == 0 || image.height <= 0) {
        image.width = 0;
        return image;
    }
    std::vector<float> canvas(static_cast<std::size_t>(image.width * image.height * 4), 0.0f);
    for (const Placed& p : placed) {
        const Ink& ink = *p.ink;
        const int left = p.x + ink.left;
        // Rows count downwards but lift and ink.top count upwards, hence the subtraction: baseline
        // 18, lift 0 and top 14 start the ink at row 4.
        const int top = image.baseline - p.baseline_offset - ink.top;
        for (int y = 0; y < ink.height; ++y) {
            const int cy = top + y;
            if (cy < 0 || cy >= image.height) continue;
            for (int x = 0; x < ink.width; ++x) {
                const int cx = left + x;
                if (cx < 0 || cx >= image.width) continue;
                const float* src = &ink.rgba[static_cast<std::size_t>((y * ink.width + x) * 4)];
                float* dst = &canvas[static_cast<std::size_t>((cy * image.width + cx) * 4)];
                // Source-over blending on premultiplied colour, so all four channels share one
                // formula. Alpha 0.25 over 0.5 gives 0.25 + 0.5 * 0.75 = 0.625. Later glyphs lie
                // on top.
                for (int k = 0; k < 4; ++k) dst[k] = src[k] + dst[k] * (1.0f - src[3]);
            }
        }
    }
    image.rgba.resize(canvas.size());
    for (std::size_t i = 0; i < canvas.size(); i += 4) {
        const float alpha = std::min(canvas[i + 3], 1.0f);
        for (int k = 0; k < 3; ++k) {
            // Undoes the premultiplication: red 0.25 at alpha 0.5 is 0.5, stored as 128. Fully
            // transparent pixels become black instead of dividing by zero.
            const float straight = alpha > 0.0f ? canvas[i + static_cast<std::size_t>(k)] / alpha : 0.0f;
            image.rgba[i + static_cast<std::size_t>(k)] =
                static_cast<std::uint8_t>(std::lround(std::clamp(straight, 0.0f, 1.0f) * 255.0f));
        }
        image.rgba[i + 3] = static_cast<std::uint8_t>(std::lround(alpha * 255.0f));
    }
    return image;
}
