#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "files/palette_file.h"

TEST(ParseHexColor, AcceptsAndRejectsAsTheNotationSays) {
    struct Case {
        std::string_view text;
        std::optional<Rgb> expected;
    };
    const Case cases[] = {
        {"#FF8000", Rgb{255, 128, 0}},
        {"ff8000", Rgb{255, 128, 0}},
        {"##ff8000", Rgb{255, 128, 0}},
        {"#Ff8000", Rgb{255, 128, 0}},
        {"#+F+8+0", Rgb{15, 8, 0}},
        {"000000", Rgb{0, 0, 0}},
        {"#ffffff", Rgb{255, 255, 255}},
        {"#F80", std::nullopt},
        {"#FF8000FF", std::nullopt},
        {" #FF8000", std::nullopt},
        {"#FF 800", std::nullopt},
        {"#-F0000", std::nullopt},
        {"#GG0000", std::nullopt},
        {"", std::nullopt},
        {"#", std::nullopt},
        {"#++0000", std::nullopt},
        {"#F+0000", std::nullopt},
        {"#\xc3\xa9" "0000", std::nullopt},  // a non-ASCII letter: 6 bytes, not hex
        {"#FF8000#", std::nullopt},
        // Five digits, with a sixth byte right after the text that would
        // complete the colour if the length were not checked.
        {"#12345", std::nullopt},
        {std::string_view("#123456", 6), std::nullopt},
        {std::string_view("1234567", 5), std::nullopt},
        {std::string_view("##+1+2+3", 7), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text));
        EXPECT_EQ(parse_hex_color(c.text), c.expected);
    }
}
