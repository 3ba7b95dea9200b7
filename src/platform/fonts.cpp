#include "platform/fonts.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include <imgui.h>
#include <imgui_internal.h>

#include "platform/glyph_ink.h"

namespace {

// ImGui's own text size, the desktop's usual 10-point UI text at 96 dpi.
constexpr float kTextSize = 13.0f;
constexpr char32_t kPaletteEmoji = U'\U0001F3A8';

struct GlyphImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> rgba;  // straight alpha, ImGui's IM_COL32 layout
};

// The glyph at the size it is shown at, in straight alpha as the atlas
// takes it; coverage-only glyphs come out white.
GlyphImage shrink(const FT_Bitmap& bitmap, float scale) {
    constexpr float kWhite[3] = {1.0f, 1.0f, 1.0f};
    const Ink ink = ink_of(bitmap, 0, 0, scale, kWhite);
    GlyphImage image;
    image.width = ink.width;
    image.height = ink.height;
    image.rgba.reserve(ink.rgba.size() / 4);
    for (std::size_t i = 0; i < ink.rgba.size(); i += 4) {
        const float alpha = ink.rgba[i + 3];
        // Back from premultiplied to straight colour.
        const auto channel = [alpha](float value) {
            return alpha <= 0.0f ? 0u
                                 : static_cast<unsigned>(
                                       std::clamp(value / alpha * 255.0f, 0.0f, 255.0f));
        };
        image.rgba.push_back(IM_COL32(channel(ink.rgba[i]), channel(ink.rgba[i + 1]),
                                      channel(ink.rgba[i + 2]),
                                      static_cast<unsigned>(std::lround(alpha * 255.0f))));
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
            // Layered colour outlines (COLR, as Segoe UI Emoji) are drawn in
            // their colours too.
            if (FT_HAS_COLOR(face)) flags |= FT_LOAD_COLOR;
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

void load_fonts(float scale) {
    ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
    atlas.Clear();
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

namespace {

struct Range {
    char32_t first;
    char32_t last;
};

// Pictographs whose default presentation is emoji (Emoji_Presentation=Yes),
// in ranges slightly wider than the Unicode table where the whole block is
// pictographs: a text font rarely has them, and the choice only orders the
// fonts that do.
constexpr Range kEmojiByDefault[] = {
    {0x231A, 0x231B}, {0x23E9, 0x23EC}, {0x23F0, 0x23F0}, {0x23F3, 0x23F3}, {0x25FD, 0x25FE},
    {0x2614, 0x2615}, {0x2648, 0x2653}, {0x267F, 0x267F}, {0x2693, 0x2693}, {0x26A1, 0x26A1},
    {0x26AA, 0x26AB}, {0x26BD, 0x26BE}, {0x26C4, 0x26C5}, {0x26CE, 0x26CE}, {0x26D4, 0x26D4},
    {0x26EA, 0x26EA}, {0x26F2, 0x26F3}, {0x26F5, 0x26F5}, {0x26FA, 0x26FA}, {0x26FD, 0x26FD},
    {0x2705, 0x2705}, {0x270A, 0x270B}, {0x2728, 0x2728}, {0x274C, 0x274C}, {0x274E, 0x274E},
    {0x2753, 0x2755}, {0x2757, 0x2757}, {0x2795, 0x2797}, {0x27B0, 0x27B0}, {0x27BF, 0x27BF},
    {0x2B1B, 0x2B1C}, {0x2B50, 0x2B50}, {0x2B55, 0x2B55}, {0x1F004, 0x1F004},
    {0x1F0CF, 0x1F0CF}, {0x1F18E, 0x1F18E}, {0x1F191, 0x1F19A}, {0x1F1E6, 0x1F1FF},
    {0x1F201, 0x1F201}, {0x1F21A, 0x1F21A}, {0x1F22F, 0x1F22F}, {0x1F232, 0x1F236},
    {0x1F238, 0x1F23A}, {0x1F250, 0x1F251}, {0x1F300, 0x1F64F}, {0x1F680, 0x1F6FF},
    {0x1F7E0, 0x1F7EB}, {0x1F90C, 0x1F9FF}, {0x1FA70, 0x1FAFF},
};

bool in(char32_t c, char32_t first, char32_t last) { return c >= first && c <= last; }

}  // namespace

bool wants_emoji_presentation(std::u32string_view cluster) {
    if (cluster.empty()) return false;
    for (char32_t c : cluster) {
        if (c == 0xFE0E) return false;
    }
    for (char32_t c : cluster) {
        if (c == 0xFE0F || c == 0x20E3 || c == 0x200D || in(c, 0x1F3FB, 0x1F3FF) ||
            in(c, 0xE0020, 0xE007F)) {
            return true;
        }
    }
    const char32_t first = cluster.front();
    for (const Range& range : kEmojiByDefault) {
        if (in(first, range.first, range.last)) return true;
    }
    return false;
}

bool is_default_ignorable(char32_t c) {
    return c == 0x00AD || c == 0x034F || in(c, 0x200B, 0x200F) || in(c, 0x202A, 0x202E) ||
           in(c, 0x2060, 0x206F) || c == 0xFEFF || in(c, 0xFE00, 0xFE0F) ||
           in(c, 0xE0000, 0xE0FFF);
}
