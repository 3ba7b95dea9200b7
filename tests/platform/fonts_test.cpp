/*
 * Looks up fonts by code point, then loads an ImGui atlas at four scales and checks its glyphs,
 * font size and texture memory.
 */
#include <gtest/gtest.h>

#include <imgui.h>

#include "platform/fonts.h"

TEST(FontLookup, FindsATextFontAndAColourFontForThePaletteEmoji) {
    const auto text = find_text_font();
    ASSERT_TRUE(text.has_value());
    EXPECT_FALSE(text->path.empty());

    const auto emoji = find_font_for(U'\U0001F3A8');
    ASSERT_TRUE(emoji.has_value()) << "fonts-noto-color-emoji is installed by the setup";
    EXPECT_TRUE(emoji->color) << emoji->path;

    EXPECT_FALSE(find_font_for(U'\U0010FFFD').has_value()) << "a private-use code point no font has";
}

TEST(FontAtlas, HoldsThePaletteEmojiAtEveryScale) {
    for (const float scale : {1.0f, 1.25f, 1.5f, 2.0f}) {
        SCOPED_TRACE(scale);
        ImGui::CreateContext();
        load_fonts(scale);
        const ImFont* font = ImGui::GetIO().Fonts->Fonts[0];
        // The lookup gives null for an absent glyph, where FindGlyph would return a substitute and
        // hide the gap.
        EXPECT_NE(font->FindGlyphNoFallback(static_cast<ImWchar>(U'\U0001F3A8')), nullptr);
        EXPECT_NE(font->FindGlyphNoFallback(static_cast<ImWchar>('A')), nullptr);
        // Half a pixel of slack admits whole-pixel sizes: 13 x 1.5 = 19.5 passes as 19 or 20.
        EXPECT_NEAR(font->FontSize, 13.0f * scale, 0.5f);
        int width = 0;
        int height = 0;
        unsigned char* pixels = nullptr;
        ImGui::GetIO().Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
        // At four bytes a pixel, a 2048 x 2048 texture is exactly at the limit and passes.
        EXPECT_LE(static_cast<long>(width) * height * 4, 16L * 1024 * 1024);
        ImGui::DestroyContext();
    }
}
