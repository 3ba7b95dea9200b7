/*
 * Loads the fonts into a new ImGui context at each display scale and checks the glyphs, the text
 * size and the atlas's memory.
 */
#include <gtest/gtest.h>

#include <imgui.h>

#include "text/font_faces.h"
#include "ui/font_atlas.h"

TEST(FontAtlas, HoldsThePaletteEmojiAtEveryScale) {
    FontFaces faces;
    for (const float scale : {1.0f, 1.25f, 1.5f, 2.0f}) {
        SCOPED_TRACE(scale);
        ImGui::CreateContext();
        load_fonts(faces, scale);
        const ImFont* font = ImGui::GetIO().Fonts->Fonts[0];
        EXPECT_NE(font->FindGlyphNoFallback(static_cast<ImWchar>(U'\U0001F3A8')), nullptr);
        EXPECT_NE(font->FindGlyphNoFallback(static_cast<ImWchar>('A')), nullptr);
        EXPECT_NEAR(font->FontSize, 13.0f * scale, 0.5f);
        int width = 0;
        int height = 0;
        unsigned char* pixels = nullptr;
        ImGui::GetIO().Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
        // Four bytes per pixel, so the 16 MiB limit is reached by an atlas of 2048 x 2048.
        EXPECT_LE(static_cast<long>(width) * height * 4, 16L * 1024 * 1024);
        ImGui::DestroyContext();
    }
}
