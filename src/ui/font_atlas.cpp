/*
 * Fills ImGui's font atlas with one text font and one emoji drawn separately. The emoji's space is
 * reserved as a custom rectangle before the atlas is built, because packing decides where it
 * lands; its pixels are copied in afterwards. If no emoji font or picture is found, the atlas
 * holds text alone.
 */
#include "ui/font_atlas.h"

#include <cmath>
#include <cstring>
#include <optional>

#include <imgui.h>
#include <imgui_internal.h>

#include "text/font_faces.h"
#include "text/glyph_ink.h"

namespace {

// ImGui's own text size, the desktop's usual 10-point UI text at 96 dpi.
constexpr float kTextSize = 13.0f;
// Above U+FFFF, so the casts to ImWchar keep its value only where ImWchar is 32 bits wide.
constexpr char32_t kPaletteEmoji = U'\U0001F3A8';

}  // namespace

void load_fonts(FontFaces& faces, float scale) { load_fonts(*ImGui::GetIO().Fonts, faces, scale); }

void load_fonts(ImFontAtlas& atlas, FontFaces& faces, float scale) {
    atlas.Clear();
    // Whole pixels: the rasterizer truncates the size anyway.
    const float size = std::round(kTextSize * scale);

    const std::optional<FontFile> text =
        faces.system != nullptr ? find_text_font(*faces.system) : std::nullopt;
    ImFont* base = nullptr;
    if (text) {
        ImFontConfig config;
        config.FontNo = text->index;
        base = atlas.AddFontFromFileTTF(text->path.c_str(), size, &config,
                                        atlas.GetGlyphRangesDefault());
    }
    // Reached when no system font was found or its file failed to load; the emoji below needs a
    // font to belong to.
    if (base == nullptr) {
        ImFontConfig config;
        // Left at zero, AddFontDefault would pick its own size and ignore the scale.
        config.SizePixels = size;
        base = atlas.AddFontDefault(&config);
    }

    // The palette emoji as a picture of its own in the atlas.
    std::optional<TextImage> emoji;
    bool emoji_in_color = false;
    std::optional<FontFile> font;
    if (faces.system != nullptr) font = find_font_for(*faces.system, kPaletteEmoji);
    if (font) {
        emoji = draw_glyph(faces, *font, kPaletteEmoji, size);
        emoji_in_color = font->color;
    }
    int emoji_rect = -1;
    if (emoji) {
        // The advance is one pixel wider than the picture, and the offset centres it vertically:
        // size 20 and height 16 give 2 pixels.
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
        const auto row_bytes = static_cast<std::size_t>(emoji->width) * 4;
        for (int y = 0; y < emoji->height; ++y) {
            const std::size_t row = static_cast<std::size_t>(rect.Y) + static_cast<std::size_t>(y);
            // Offsets count four bytes per pixel: with the rectangle at (10, 5) in a 512-wide
            // atlas, row 2 starts at (7 * 512 + 10) * 4 = 14376.
            std::memcpy(pixels + (row * static_cast<std::size_t>(width) + rect.X) * 4,
                        emoji->rgba.data() + static_cast<std::size_t>(y) * row_bytes, row_bytes);
        }
        // A colour picture keeps its colours whatever the text colour.
        if (emoji_in_color) {
            // The lookup without fallback keeps a missing emoji from marking the shared fallback
            // glyph as coloured.
            if (auto* glyph = const_cast<ImFontGlyph*>(base->FindGlyphNoFallback(
                    static_cast<ImWchar>(kPaletteEmoji)))) {
                glyph->Colored = 1;
            }
        }
    }
}
