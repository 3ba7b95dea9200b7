/*
 * Checks that the SystemFonts held by a FontFaces yields a text font and a colour emoji font, and
 * nothing for an uncovered code point.
 */
#include <gtest/gtest.h>

#include "text/font_faces.h"
#include "text/fonts.h"

TEST(FontLookup, FindsATextFontAndAColourFontForThePaletteEmoji) {
    FontFaces faces;
    SystemFonts& system = *faces.system;
    const auto text = find_text_font(system);
    // Must be fatal: going on would dereference an empty optional.
    ASSERT_TRUE(text.has_value());
    EXPECT_FALSE(text->path.empty());

    const auto emoji = find_font_for(system, U'\U0001F3A8');
    ASSERT_TRUE(emoji.has_value()) << "fonts-noto-color-emoji is installed by the setup";
    EXPECT_TRUE(emoji->color) << emoji->path;

    EXPECT_FALSE(find_font_for(system, U'\U0010FFFD').has_value()) << "a private-use code point no font has";
}
