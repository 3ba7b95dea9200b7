#include "platform/fonts.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>

#include <ft2build.h>
#include FT_FREETYPE_H

#include <imgui.h>
#include <imgui_internal.h>

namespace {

// ImGui's own text size, the desktop's usual 10-point UI text at 96 dpi.
constexpr float kTextSize = 13.0f;
constexpr char32_t kPaletteEmoji = U'\U0001F3A8';

// Glyph ranges must outlive the atlas build.
std::vector<std::vector<ImWchar>> g_ranges;

const ImWchar* ranges_for(const std::vector<char32_t>& code_points) {
    std::vector<ImWchar> ranges;
    for (char32_t c : code_points) {
        ranges.push_back(static_cast<ImWchar>(c));
        ranges.push_back(static_cast<ImWchar>(c));
    }
    ranges.push_back(0);
    g_ranges.push_back(std::move(ranges));
    return g_ranges.back().data();
}

struct GlyphImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> rgba;  // straight alpha, ImGui's IM_COL32 layout
};

// Area-averaged downscale of premultiplied BGRA or coverage rows.
GlyphImage shrink(const FT_Bitmap& bitmap, float scale) {
    GlyphImage image;
    const int source_w = static_cast<int>(bitmap.width);
    const int source_h = static_cast<int>(bitmap.rows);
    image.width = std::max(1, static_cast<int>(std::lround(static_cast<float>(source_w) * scale)));
    image.height = std::max(1, static_cast<int>(std::lround(static_cast<float>(source_h) * scale)));
    image.rgba.resize(static_cast<std::size_t>(image.width * image.height));
    const bool color = bitmap.pixel_mode == FT_PIXEL_MODE_BGRA;
    for (int y = 0; y < image.height; ++y) {
        const int y0 = y * source_h / image.height;
        const int y1 = std::max(y0 + 1, (y + 1) * source_h / image.height);
        for (int x = 0; x < image.width; ++x) {
            const int x0 = x * source_w / image.width;
            const int x1 = std::max(x0 + 1, (x + 1) * source_w / image.width);
            double sum[4] = {0, 0, 0, 0};
            for (int sy = y0; sy < y1; ++sy) {
                const unsigned char* row = bitmap.buffer + sy * bitmap.pitch;
                for (int sx = x0; sx < x1; ++sx) {
                    if (color) {
                        const unsigned char* p = row + sx * 4;
                        sum[0] += p[2];
                        sum[1] += p[1];
                        sum[2] += p[0];
                        sum[3] += p[3];
                    } else {
                        sum[0] += row[sx];
                        sum[1] += row[sx];
                        sum[2] += row[sx];
                        sum[3] += row[sx];
                    }
                }
            }
            const double count = static_cast<double>((y1 - y0) * (x1 - x0));
            const double alpha = sum[3] / count;
            // Back from premultiplied to straight colour.
            const auto channel = [&](double value) {
                return alpha <= 0.0 ? 0u
                                    : static_cast<unsigned>(std::clamp(value / count * 255.0 / alpha, 0.0, 255.0));
            };
            image.rgba[static_cast<std::size_t>(y * image.width + x)] =
                IM_COL32(channel(sum[0]), channel(sum[1]), channel(sum[2]),
                         static_cast<unsigned>(std::lround(alpha)));
        }
    }
    return image;
}

// Renders one glyph `size` pixels tall with FreeType straight from the font
// file. Colour emoji fonts are big (Noto Color Emoji is about 10 MB) and hold
// bitmaps of one size only: reading just this glyph and scaling it here keeps
// start-up quick and the atlas small.
std::optional<GlyphImage> render_glyph(const FontFile& font, char32_t code_point, float size) {
    FT_Library library = nullptr;
    if (FT_Init_FreeType(&library) != 0) return std::nullopt;
    std::optional<GlyphImage> result;
    FT_Face face = nullptr;
    if (FT_New_Face(library, font.path.c_str(), font.index, &face) == 0) {
        FT_Int32 flags = FT_LOAD_RENDER;
        float scale = 1.0f;
        bool sized = false;
        if (FT_HAS_COLOR(face) && face->num_fixed_sizes > 0) {
            // The strike closest to the wanted size, then scaled to it.
            int best = 0;
            for (int i = 1; i < face->num_fixed_sizes; ++i) {
                const auto distance = [&](int k) {
                    return std::abs(static_cast<float>(face->available_sizes[k].y_ppem) / 64.0f - size);
                };
                if (distance(i) < distance(best)) best = i;
            }
            sized = FT_Select_Size(face, best) == 0;
            scale = size / (static_cast<float>(face->available_sizes[best].y_ppem) / 64.0f);
            flags |= FT_LOAD_COLOR;
        } else {
            sized = FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(size)) == 0;
        }
        const FT_UInt index = FT_Get_Char_Index(face, code_point);
        if (sized && index != 0 && FT_Load_Glyph(face, index, flags) == 0 &&
            face->glyph->bitmap.buffer != nullptr) {
            result = shrink(face->glyph->bitmap, scale);
        }
        FT_Done_Face(face);
    }
    FT_Done_FreeType(library);
    return result;
}

}  // namespace

void load_fonts(float scale, const std::vector<char32_t>& extra) {
    ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
    atlas.Clear();
    g_ranges.clear();
    // Whole pixels: the rasterizer truncates the size anyway.
    const float size = std::round(kTextSize * scale);

    const std::optional<FontFile> text = find_text_font();
    ImFont* base = nullptr;
    if (text) {
        ImFontConfig config;
        config.FontNo = text->index;
        base = atlas.AddFontFromFileTTF(text->path.c_str(), size, &config,
                                        atlas.GetGlyphRangesDefault());
    }
    if (base == nullptr) {
        ImFontConfig config;
        config.SizePixels = size;
        base = atlas.AddFontDefault(&config);
    }

    // Letters of palette names that the base font may lack, each from the
    // first font that has it.
    std::vector<char32_t> wanted;
    for (char32_t c : extra) {
        if (c > 0xFF) wanted.push_back(c);
    }
    std::sort(wanted.begin(), wanted.end());
    wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
    std::map<std::string, std::pair<FontFile, std::vector<char32_t>>> by_file;
    for (char32_t c : wanted) {
        if (auto font = find_font_for(c)) {
            auto& entry = by_file[font->path + "#" + std::to_string(font->index)];
            entry.first = *font;
            entry.second.push_back(c);
        }
    }
    for (auto& [key, entry] : by_file) {
        ImFontConfig config;
        config.MergeMode = true;
        config.FontNo = entry.first.index;
        atlas.AddFontFromFileTTF(entry.first.path.c_str(), size, &config, ranges_for(entry.second));
    }

    // The palette emoji as a picture of its own in the atlas.
    std::optional<GlyphImage> emoji;
    bool emoji_in_color = false;
    if (auto font = find_font_for(kPaletteEmoji)) {
        emoji = render_glyph(*font, kPaletteEmoji, size);
        emoji_in_color = font->color;
    }
    int emoji_rect = -1;
    if (emoji) {
        emoji_rect = atlas.AddCustomRectFontGlyph(
            base, static_cast<ImWchar>(kPaletteEmoji), emoji->width, emoji->height,
            static_cast<float>(emoji->width) + 1.0f,
            {0.0f, std::round((size - static_cast<float>(emoji->height)) * 0.5f)});
    }
    atlas.Build();
    if (emoji_rect >= 0) {
        unsigned char* pixels = nullptr;
        int width = 0;
        int height = 0;
        atlas.GetTexDataAsRGBA32(&pixels, &width, &height);
        const ImFontAtlasCustomRect& rect = *atlas.GetCustomRectByIndex(emoji_rect);
        auto* texels = reinterpret_cast<std::uint32_t*>(pixels);
        for (int y = 0; y < emoji->height; ++y)
            for (int x = 0; x < emoji->width; ++x)
                texels[(rect.Y + y) * width + rect.X + x] =
                    emoji->rgba[static_cast<std::size_t>(y * emoji->width + x)];
        // A colour picture keeps its colours whatever the text colour.
        if (emoji_in_color) {
            if (auto* glyph = const_cast<ImFontGlyph*>(base->FindGlyphNoFallback(
                    static_cast<ImWchar>(kPaletteEmoji)))) {
                glyph->Colored = 1;
            }
        }
    }
}
