// The Unicode a palette name needs besides shaping: UTF-8 decoded with the
// offsets of its code points, grapheme clusters, and which clusters ask for
// emoji and which characters a font may lack.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

inline bool in(char32_t c, char32_t first, char32_t last) { return c >= first && c <= last; }

struct DecodedText {
    std::u32string text;
    std::vector<std::size_t> offsets;  // byte offset of each code point, then the end
};

// Bytes that are not UTF-8 count as U+FFFD, one for each such byte.
DecodedText decode_utf8(std::string_view utf8);

// Extended grapheme clusters of `text` as [begin, end) code point indices,
// after Unicode's rules for what matters in a name: CR LF, Hangul syllables,
// marks and other extenders, emoji ZWJ sequences and flag pairs.
std::vector<std::pair<std::size_t, std::size_t>> clusters_of(std::u32string_view text);

// Grapheme clusters of `text` as [begin, end) byte offsets: a letter with its
// marks, an emoji with its modifiers and joined parts, a pair of flag letters.
std::vector<std::pair<std::size_t, std::size_t>> grapheme_clusters(std::string_view utf8);

// Whether a grapheme cluster asks to be shown as a colour emoji: an emoji
// variation selector, a skin tone, a flag, a keycap or a ZWJ sequence, or a
// pictograph that is shown as emoji by default. U+FE0E asks for text.
bool wants_emoji_presentation(std::u32string_view cluster);

// Characters that a font need not have for the cluster to show: joiners,
// variation selectors and tags only steer how the others are drawn.
bool is_default_ignorable(char32_t c);
