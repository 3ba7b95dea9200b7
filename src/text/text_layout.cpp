#include "text/text_layout.h"

#include "text/glyph_ink.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H
#include <fribidi.h>
#include <raqm.h>

namespace {

// --- Lines ---------------------------------------------------------------------

struct LineSpan {
    std::size_t begin;  // code point indices, without the line break
    std::size_t end;
};

// Lines as Pango breaks paragraphs: at a line feed, a carriage return, CR LF
// and U+2028 / U+2029. A break at the very end starts one more, empty line.
// U+000B, U+000C and U+0085 do not break; they show as control characters.
std::vector<LineSpan> lines_of(const std::u32string& text) {
    std::vector<LineSpan> lines;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char32_t c = text[i];
        if (c != U'\n' && c != U'\r' && c != 0x2028 && c != 0x2029) continue;
        lines.push_back({start, i});
        if (c == U'\r' && i + 1 < text.size() && text[i + 1] == U'\n') ++i;
        start = i + 1;
    }
    lines.push_back({start, text.size()});
    return lines;
}

// C0 and C1 control characters and DEL; the text fonts have no letters for
// them, and desktop text shows each as a box with its code.
bool is_control(char32_t c) { return c < 0x20 || in(c, 0x7F, 0x9F); }

// The direction of the line's first strong letter, if it has one.
std::optional<bool> paragraph_is_right_to_left(std::u32string_view line) {
    if (line.empty()) return std::nullopt;
    std::vector<FriBidiCharType> types(line.size());
    fribidi_get_bidi_types(reinterpret_cast<const FriBidiChar*>(line.data()),
                           static_cast<FriBidiStrIndex>(line.size()), types.data());
    const FriBidiParType direction =
        fribidi_get_par_direction(types.data(), static_cast<FriBidiStrIndex>(line.size()));
    if (direction == FRIBIDI_PAR_RTL) return true;
    if (direction == FRIBIDI_PAR_LTR) return false;
    return std::nullopt;
}

// --- Fonts ----------------------------------------------------------------------

// Sets the face's size: outline fonts to `em` pixels per em, colour bitmap
// fonts so that a line of theirs is `line_height` pixels. Returns how much
// the face's own pixels must be scaled to get there (1 for outline fonts).
float size_face(FT_Face face, float em, float line_height) {
    if (is_bitmap_font(face)) {
        const int best = color_strike(face, em);
        if (FT_Select_Size(face, best) != 0) return 1.0f;
        const float line =
            static_cast<float>(face->size->metrics.ascender - face->size->metrics.descender) / 64.0f;
        return line > 0.0f ? line_height / line
                           : em / (static_cast<float>(face->available_sizes[best].y_ppem) / 64.0f);
    }
    FT_Set_Char_Size(face, 0, static_cast<FT_F26Dot6>(std::lround(em * 64.0f)), 72, 72);
    return 1.0f;
}

// Pixels per em of the text font when its ascent plus descent fill
// `line_height`, as ImGui sizes its fonts: names then match the interface's
// own text. Fallback fonts get the same em, so letters of all scripts agree.
float em_for(FT_Face text_face, float line_height) {
    const float line = static_cast<float>(text_face->ascender - text_face->descender);
    if (line <= 0.0f || text_face->units_per_EM == 0) return line_height;
    return line_height * static_cast<float>(text_face->units_per_EM) / line;
}

bool has_all(FT_Face face, std::u32string_view cluster) {
    for (char32_t c : cluster) {
        if (!is_default_ignorable(c) && FT_Get_Char_Index(face, c) == 0) return false;
    }
    return true;
}

// The font for one cluster: the text font when it has the cluster, else a
// font already in this line that has it (so that a long name in one script
// asks the system once), else the system's best. nullopt when no font has it.
std::optional<FontFile> font_for(FontFaces& faces, std::u32string_view cluster,
                                 const std::vector<FontFile>& in_line) {
    const bool emoji = wants_emoji_presentation(cluster);
    if (!emoji && has_all(open_face(faces, in_line.front()), cluster)) return in_line.front();
    const std::u32string key(cluster);
    if (auto found = faces.chosen.find(key); found != faces.chosen.end()) return found->second;
    for (std::size_t i = in_line.size(); i-- > 1;) {
        if (in_line[i].color == emoji && has_all(open_face(faces, in_line[i]), cluster)) return in_line[i];
    }
    std::optional<FontFile> chosen;
    if (faces.system != nullptr) {
        for (const FontFile& font : fonts_for_cluster(*faces.system, cluster)) {
            if (FT_Face face = open_face(faces, font); face != nullptr && has_all(face, cluster)) {
                chosen = font;
                break;
            }
        }
    }
    faces.chosen.emplace(key, chosen);
    return chosen;
}

std::size_t index_of(std::vector<FontFile>& fonts, const FontFile& font) {
    for (std::size_t i = 0; i < fonts.size(); ++i) {
        if (fonts[i].path == font.path && fonts[i].index == font.index) return i;
    }
    fonts.push_back(font);
    return fonts.size() - 1;
}

// The space's advance in the text font, as shaping gives it; tab stops are
// eight of them apart, as in Pango.
float space_width(FT_Face face) {
    FT_Fixed advance = 0;
    const FT_UInt space = FT_Get_Char_Index(face, U' ');
    if (space == 0 || FT_Get_Advance(face, space, FT_LOAD_DEFAULT, &advance) != 0) {
        return static_cast<float>(face->size->metrics.x_ppem) / 4.0f;
    }
    return static_cast<float>(advance) / 65536.0f;
}

// A control character's box, after the one Pango's Cairo renderer draws: a
// frame one `pad` thick around two rows of two hex digits of the text font
// at 1/2.2 of its size, `pad` apart and from the frame, with `pad` of space
// on either side; a digit's cell is as wide as the widest digit's ink.
// Measured against Pango 1.50 with DejaVu Sans at 11.2, 17.2 and 40 pixels
// per em: advances 17, 19 and 40 pixels, frames 15 x 13, 17 x 17 and
// 36 x 38 (here 36 x 36), 1, 1 and 2 pixels thick.
struct HexBoxMetrics {
    float digit_em = 0.0f;
    int pad = 1;
    int digit_width = 0;   // a digit's cell, as wide as the widest digit's ink
    int digit_height = 0;  // the tallest digit's ink
    int width = 0;         // the frame's outer size
    int height = 0;
    int advance = 0;
};

constexpr char kHexDigits[] = "0123456789ABCDEF";

// Leaves the face at `em` pixels per em.
HexBoxMetrics hex_box_metrics(FT_Face text_face, float em, float line_height) {
    HexBoxMetrics box;
    box.digit_em = em / 2.2f;
    box.pad = std::max(1, static_cast<int>(std::lround(em / 20.0f)));
    FT_Set_Char_Size(text_face, 0, static_cast<FT_F26Dot6>(std::lround(box.digit_em * 64.0f)), 72, 72);
    for (const char* d = kHexDigits; *d != '\0'; ++d) {
        if (FT_Load_Char(text_face, static_cast<FT_ULong>(*d), FT_LOAD_DEFAULT) != 0) continue;
        const FT_Glyph_Metrics& metrics = text_face->glyph->metrics;
        box.digit_width = std::max(box.digit_width, static_cast<int>(std::ceil(static_cast<float>(metrics.width) / 64.0f)));
        box.digit_height =
            std::max(box.digit_height, static_cast<int>(std::ceil(static_cast<float>(metrics.height) / 64.0f)));
    }
    // Digits this small get a pixel more room, as in Pango.
    if (box.digit_em < 6.0f) box.digit_width += 1;
    box.width = 5 * box.pad + 2 * box.digit_width;
    box.height = 5 * box.pad + 2 * box.digit_height;
    box.advance = box.width + 2 * box.pad;
    size_face(text_face, em, line_height);
    return box;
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
    if (slot->format != FT_GLYPH_FORMAT_BITMAP && FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL) != 0) {
        return std::nullopt;
    }
    return ink_of(slot->bitmap, slot->bitmap_left, slot->bitmap_top, scale, color);
}

// A control character's box with its code in four hex digits, two rows of
// two, standing in the middle of the line. Leaves the face at the layout's size.
Ink hex_box_ink(FT_Face text_face, const HexBoxMetrics& box, const TextLayout& layout, char32_t code,
                const float color[3]) {
    Ink ink;
    ink.left = box.pad;
    ink.width = box.width;
    ink.height = box.height;
    const float line = layout.ascent + layout.descent;
    ink.top = static_cast<int>(std::lround(layout.ascent - (line - static_cast<float>(box.height)) / 2.0f));
    ink.rgba.assign(static_cast<std::size_t>(ink.width * ink.height * 4), 0.0f);
    const auto put = [&](int x, int y, const float* src) {
        if (x < 0 || y < 0 || x >= ink.width || y >= ink.height) return;
        float* dst = &ink.rgba[static_cast<std::size_t>((y * ink.width + x) * 4)];
        for (int k = 0; k < 4; ++k) dst[k] = src[k] + dst[k] * (1.0f - src[3]);
    };
    const float solid[4] = {color[0], color[1], color[2], 1.0f};
    for (int y = 0; y < ink.height; ++y) {
        for (int x = 0; x < ink.width; ++x) {
            const bool frame = x < box.pad || y < box.pad || x >= ink.width - box.pad || y >= ink.height - box.pad;
            if (frame) put(x, y, solid);
        }
    }
    FT_Set_Char_Size(text_face, 0, static_cast<FT_F26Dot6>(std::lround(box.digit_em * 64.0f)), 72, 72);
    for (int digit = 0; digit < 4; ++digit) {
        const unsigned int value = (static_cast<unsigned int>(code) >> (4 * (3 - digit))) & 0xFu;
        const FT_UInt index = FT_Get_Char_Index(text_face, static_cast<FT_ULong>(kHexDigits[value]));
        const std::optional<Ink> glyph = render(text_face, 1.0f, index, color);
        if (!glyph) continue;
        const int row = digit / 2;
        const int column = digit % 2;
        const int cell_x = 2 * box.pad + column * (box.digit_width + box.pad);
        const int cell_y = 2 * box.pad + row * (box.digit_height + box.pad);
        // The digit's ink centred in its cell.
        const int left = cell_x + (box.digit_width - glyph->width) / 2;
        const int top = cell_y + (box.digit_height - glyph->height) / 2;
        for (int y = 0; y < glyph->height; ++y) {
            for (int x = 0; x < glyph->width; ++x) {
                put(left + x, top + y, &glyph->rgba[static_cast<std::size_t>((y * glyph->width + x) * 4)]);
            }
        }
    }
    size_face(text_face, layout.em, layout.line_height);
    return ink;
}

}  // namespace

TextLayout lay_out_text(FontFaces& faces, std::string_view utf8, float line_height) {
    TextLayout layout;
    layout.line_height = line_height;
    const DecodedText decoded = decode_utf8(utf8);
    const std::vector<LineSpan> spans = lines_of(decoded.text);
    for (const LineSpan& span : spans) {
        layout.lines.push_back({decoded.offsets[span.begin], decoded.offsets[span.end], false, 0.0f, 0.0f});
    }
    const std::optional<FontFile>& base = text_font(faces);
    if (!base) return layout;
    FT_Face text_face = open_face(faces, *base);
    layout.em = em_for(text_face, line_height);
    layout.fonts.push_back(*base);

    // A font per cluster; consecutive clusters in one font make one range.
    // Tabs and control characters are drawn by the layout itself, in the
    // text font's metrics.
    struct FontRange {
        std::size_t begin;
        std::size_t end;
        std::size_t font;
    };
    std::vector<std::vector<FontRange>> ranges(spans.size());
    for (std::size_t l = 0; l < spans.size(); ++l) {
        const std::u32string line = decoded.text.substr(spans[l].begin, spans[l].end - spans[l].begin);
        for (const auto& [begin, end] : clusters_of(line)) {
            const std::u32string_view cluster(line.data() + begin, end - begin);
            std::size_t index = 0;
            if (!is_control(cluster.front())) {
                // No font has it: the text font's missing-glyph box stands in.
                const std::optional<FontFile> font = font_for(faces, cluster, layout.fonts);
                index = font ? index_of(layout.fonts, *font) : 0;
            }
            if (!ranges[l].empty() && ranges[l].back().font == index) {
                ranges[l].back().end = end;
            } else {
                ranges[l].push_back({begin, end, index});
            }
        }
    }

    std::vector<FT_Face> face_of(layout.fonts.size());
    std::vector<float> scale_of(layout.fonts.size());
    for (std::size_t i = 0; i < layout.fonts.size(); ++i) {
        face_of[i] = open_face(faces, layout.fonts[i]);
        scale_of[i] = size_face(face_of[i], layout.em, line_height);
    }
    layout.ascent = static_cast<float>(text_face->size->metrics.ascender) / 64.0f;
    layout.descent = static_cast<float>(-text_face->size->metrics.descender) / 64.0f;
    const float space = space_width(text_face);
    // Only names with control characters need the hex digits measured.
    std::optional<HexBoxMetrics> hex_box;

    bool right_to_left = false;  // before the first line, as the desktop's default
    for (std::size_t l = 0; l < spans.size(); ++l) {
        TextLine& line = layout.lines[l];
        const std::u32string_view text(decoded.text.data() + spans[l].begin, spans[l].end - spans[l].begin);
        right_to_left = paragraph_is_right_to_left(text).value_or(right_to_left);
        line.right_to_left = right_to_left;
        if (text.empty()) continue;

        std::unique_ptr<raqm_t, RaqmDeleter> rq(raqm_create());
        if (!rq || !raqm_set_text(rq.get(), reinterpret_cast<const std::uint32_t*>(text.data()), text.size()) ||
            !raqm_set_par_direction(rq.get(), right_to_left ? RAQM_DIRECTION_RTL : RAQM_DIRECTION_LTR) ||
            !raqm_set_freetype_load_flags(rq.get(), FT_LOAD_DEFAULT | FT_LOAD_COLOR)) {
            continue;
        }
        bool ranges_set = true;
        for (const FontRange& range : ranges[l]) {
            ranges_set = ranges_set && raqm_set_freetype_face_range(rq.get(), face_of[range.font], range.begin,
                                                                    range.end - range.begin);
        }
        if (!ranges_set || !raqm_layout(rq.get())) continue;
        std::size_t count = 0;
        const raqm_glyph_t* glyphs = raqm_get_glyphs(rq.get(), &count);
        const std::size_t first = layout.glyphs.size();
        std::vector<std::size_t> tabs;  // into this line's glyphs
        std::vector<std::size_t> cluster_of(count);
        for (std::size_t i = 0; i < count; ++i) {
            const raqm_glyph_t& glyph = glyphs[i];
            std::size_t font = 0;
            for (std::size_t f = 0; f < face_of.size(); ++f) {
                if (face_of[f] == glyph.ftface) font = f;
            }
            const float scale = scale_of[font] / 64.0f;
            cluster_of[i] = std::min<std::size_t>(glyph.cluster, text.size());
            PlacedGlyph placed;
            placed.index = glyph.index;
            placed.font = font;
            placed.line = l;
            placed.cluster = decoded.offsets[spans[l].begin + cluster_of[i]];
            placed.x = static_cast<float>(glyph.x_offset) * scale;  // the pen is added below
            placed.y = static_cast<float>(glyph.y_offset) * scale;
            placed.advance = static_cast<float>(glyph.x_advance) * scale;
            layout.glyphs.push_back(placed);
        }
        // A tab or control character is one glyph of its cluster: the text
        // font's missing glyph standing for it, else the first in reading
        // order (right-to-left runs come reversed); a mark after it keeps
        // its own glyph, as in Pango.
        std::vector<bool> claimed(text.size() + 1, false);
        for (std::size_t k = 0; k < 2 * count; ++k) {
            const std::size_t step = k % count;
            const std::size_t i = right_to_left ? count - 1 - step : step;
            if (k < count && layout.glyphs[first + i].index != 0) continue;
            const char32_t c = cluster_of[i] < text.size() ? text[cluster_of[i]] : U'\0';
            if ((c != U'\t' && !is_control(c)) || claimed[cluster_of[i]]) continue;
            claimed[cluster_of[i]] = true;
            PlacedGlyph& placed = layout.glyphs[first + i];
            if (c == U'\t') {
                placed.kind = GlyphKind::Blank;
                tabs.push_back(i);
            } else {
                placed.kind = GlyphKind::HexBox;
                placed.code = c;
                placed.font = 0;
                placed.x = 0.0f;
                placed.y = 0.0f;
                if (!hex_box) hex_box = hex_box_metrics(text_face, layout.em, line_height);
                placed.advance = static_cast<float>(hex_box->advance);
            }
        }
        // A tab reaches the next tab stop at least a space further on, the
        // stops counted from the line's start in reading order, so that in
        // a right-to-left line they stand measured from its right end. Tabs
        // are bidi segment separators, one glyph each at the paragraph's
        // level: what comes before one in the text is the line up to it.
        const float tab_width = 8.0f * space;
        std::sort(tabs.begin(), tabs.end(), [&](std::size_t a, std::size_t b) { return cluster_of[a] < cluster_of[b]; });
        for (std::size_t t : tabs) {
            float before = 0.0f;
            for (std::size_t i = 0; i < count; ++i) {
                if (cluster_of[i] < cluster_of[t]) before += layout.glyphs[first + i].advance;
            }
            float stop = tab_width;
            if (tab_width > 0.0f) {
                stop = tab_width * std::ceil((before + space) / tab_width);
            }
            layout.glyphs[first + t].advance = std::max(stop - before, 0.0f);
        }
        float pen = 0.0f;
        for (std::size_t i = first; i < layout.glyphs.size(); ++i) {
            layout.glyphs[i].x += pen;
            pen += layout.glyphs[i].advance;
        }
        line.width = pen;
        layout.width = std::max(layout.width, pen);
    }
    // Right-to-left lines end at the widest line's right edge.
    for (TextLine& line : layout.lines) {
        if (line.right_to_left) line.x = layout.width - line.width;
    }
    for (PlacedGlyph& glyph : layout.glyphs) glyph.x += layout.lines[glyph.line].x;
    return layout;
}

TextImage draw_text(FontFaces& faces, const TextLayout& layout, std::uint32_t color, int max_width,
                    int max_height) {
    const float rgb[3] = {static_cast<float>((color >> 16) & 0xFFu) / 255.0f,
                          static_cast<float>((color >> 8) & 0xFFu) / 255.0f,
                          static_cast<float>(color & 0xFFu) / 255.0f};
    struct Placed {
        int x;
        int baseline;  // rows from the first line's baseline down to this glyph's baseline
        int lift;      // rows the glyph's origin sits above its baseline
        const Ink* ink;
    };
    // Faces are shared by all lines and sizes: set each one's size once here.
    std::vector<FT_Face> face_of(layout.fonts.size());
    std::vector<float> scale_of(layout.fonts.size(), 1.0f);
    for (std::size_t i = 0; i < layout.fonts.size(); ++i) {
        face_of[i] = open_face(faces, layout.fonts[i]);
        if (face_of[i] != nullptr) scale_of[i] = size_face(face_of[i], layout.em, layout.line_height);
    }
    const auto line_top = [&](std::size_t line) {
        return static_cast<int>(std::lround(static_cast<float>(line) * layout.line_height));
    };
    // Glyphs drawn once per text even when repeated.
    std::map<std::pair<std::size_t, unsigned int>, std::optional<Ink>> inks;
    std::map<char32_t, Ink> hex_boxes;
    std::optional<HexBoxMetrics> hex_box;
    std::vector<Placed> placed;
    const std::size_t last_line = layout.lines.empty() ? 0 : layout.lines.size() - 1;
    int above = static_cast<int>(std::ceil(layout.ascent));
    int below = line_top(last_line) + static_cast<int>(std::ceil(layout.descent));
    int right = static_cast<int>(std::ceil(layout.width));
    for (const PlacedGlyph& glyph : layout.glyphs) {
        const int x = static_cast<int>(std::lround(glyph.x));
        if (x >= max_width || line_top(glyph.line) >= max_height) continue;  // cut off: not worth drawing
        const Ink* ink = nullptr;
        if (glyph.kind == GlyphKind::HexBox && !face_of.empty() && face_of[0] != nullptr) {
            if (!hex_box) hex_box = hex_box_metrics(face_of[0], layout.em, layout.line_height);
            auto [it, fresh] = hex_boxes.try_emplace(glyph.code);
            if (fresh) it->second = hex_box_ink(face_of[0], *hex_box, layout, glyph.code, rgb);
            ink = &it->second;
        } else if (glyph.kind == GlyphKind::Font) {
            auto [it, fresh] = inks.try_emplace({glyph.font, glyph.index});
            if (fresh && face_of[glyph.font] != nullptr) {
                it->second = render(face_of[glyph.font], scale_of[glyph.font], glyph.index, rgb);
            }
            if (it->second) ink = &*it->second;
        }
        if (ink == nullptr || ink->width == 0) continue;
        const int lift = static_cast<int>(std::lround(glyph.y));
        const int baseline = line_top(glyph.line);
        placed.push_back({x, baseline, lift, ink});
        above = std::max(above, ink->top + lift - baseline);
        below = std::max(below, ink->height - ink->top - lift + baseline);
        right = std::max(right, x + ink->left + ink->width);
    }
    TextImage image;
    image.lines = static_cast<int>(std::max<std::size_t>(layout.lines.size(), 1));
    image.advance = layout.width;
    image.width = std::clamp(right, 0, std::max(max_width, 0));
    image.height = std::min(above + below, std::max(max_height, 0));
    image.baseline = above;
    if (image.width == 0 || image.height <= 0) {
        image.width = 0;
        return image;
    }
    std::vector<float> canvas(static_cast<std::size_t>(image.width * image.height * 4), 0.0f);
    for (const Placed& p : placed) {
        const Ink& ink = *p.ink;
        const int left = p.x + ink.left;
        const int top = image.baseline + p.baseline - p.lift - ink.top;
        for (int y = 0; y < ink.height; ++y) {
            const int cy = top + y;
            if (cy < 0 || cy >= image.height) continue;
            for (int x = 0; x < ink.width; ++x) {
                const int cx = left + x;
                if (cx < 0 || cx >= image.width) continue;
                const float* src = &ink.rgba[static_cast<std::size_t>((y * ink.width + x) * 4)];
                float* dst = &canvas[static_cast<std::size_t>((cy * image.width + cx) * 4)];
                for (int k = 0; k < 4; ++k) dst[k] = src[k] + dst[k] * (1.0f - src[3]);
            }
        }
    }
    image.rgba.resize(canvas.size());
    for (std::size_t i = 0; i < canvas.size(); i += 4) {
        const float alpha = std::min(canvas[i + 3], 1.0f);
        for (int k = 0; k < 3; ++k) {
            const float straight = alpha > 0.0f ? canvas[i + static_cast<std::size_t>(k)] / alpha : 0.0f;
            image.rgba[i + static_cast<std::size_t>(k)] =
                static_cast<std::uint8_t>(std::lround(std::clamp(straight, 0.0f, 1.0f) * 255.0f));
        }
        image.rgba[i + 3] = static_cast<std::uint8_t>(std::lround(alpha * 255.0f));
    }
    return image;
}
