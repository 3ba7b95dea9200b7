/*
 * Turns colour text such as "#1A2B3C" into an Rgb, pair by pair, or returns nothing if any pair
 * fails.
 */
#include <optional>
#include <string_view>

#include "files/hex_digit.h"
#include "files/palette_file.h"

namespace {

// One channel: two hex digits, or a plus sign and one hex digit.
std::optional<std::uint8_t> channel(char first, char second) {
    const int low = hex_digit(second);
    if (low < 0) return std::nullopt;
    // '+' is no hex digit, so this must precede the check on `high`; "+F" gives 15.
    if (first == '+') return static_cast<std::uint8_t>(low);
    const int high = hex_digit(first);
    if (high < 0) return std::nullopt;
    // At most 15 * 16 + 15 = 255, so the cast loses nothing.
    return static_cast<std::uint8_t>(high * 16 + low);
}

}  // namespace

std::optional<Rgb> parse_hex_color(std::string_view text) {
    while (!text.empty() && text.front() == '#') text.remove_prefix(1);
    // Keeps the fixed indexes below in range; "#abc" is refused.
    if (text.size() != 6) return std::nullopt;
    const auto r = channel(text[0], text[1]);
    const auto g = channel(text[2], text[3]);
    const auto b = channel(text[4], text[5]);
    if (!r || !g || !b) return std::nullopt;
    return Rgb{*r, *g, *b};
}
