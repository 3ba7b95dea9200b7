/*
 * Turns UTF-8 into code points, groups them into grapheme clusters, and answers what a caller
 * needs to know about a cluster when picking fonts. decode_utf8 keeps the byte offset of every
 * code point, clusters_of finds the boundaries in code point indices, and grapheme_clusters maps
 * these back to bytes through the offsets. The two predicates at the end work on decoded code
 * points. Nothing is kept between calls, so they may come in any order.
 */
#include "text/unicode.h"

#include <cstdint>

#include <hb.h>

#include "files/utf8.h"

// `offsets` gets one entry more than `text`, so an exclusive end index can be looked up as well:
// "a" followed by a two-byte letter gives 0, 1, 3.
DecodedText decode_utf8(std::string_view utf8) {
    DecodedText decoded;
    std::size_t i = 0;
    while (i < utf8.size()) {
        decoded.offsets.push_back(i);
        std::uint32_t c = 0;
        const std::size_t length = utf8_sequence(utf8.substr(i), c);
        decoded.text.push_back(length == 0 ? U'\uFFFD' : static_cast<char32_t>(c));
        // A length of 0 means no valid sequence starts here; stepping one byte keeps the loop
        // moving and tries again at the next byte.
        i += length == 0 ? 1 : length;
    }
    decoded.offsets.push_back(utf8.size());
    return decoded;
}

namespace {

// Extends the cluster before it (marks, joiners, selectors, skin tones, tags).
bool extends(char32_t c) {
    switch (hb_unicode_general_category(hb_unicode_funcs_get_default(), c)) {
        case HB_UNICODE_GENERAL_CATEGORY_NON_SPACING_MARK:
        case HB_UNICODE_GENERAL_CATEGORY_SPACING_MARK:
        case HB_UNICODE_GENERAL_CATEGORY_ENCLOSING_MARK:
            return true;
        default:
            break;
    }
    // Joiners, skin tones and tags are not marks by general category, so the switch above does not
    // catch them.
    return c == 0x200C || c == 0x200D || in(c, 0xFE00, 0xFE0F) || in(c, 0x1F3FB, 0x1F3FF) ||
           in(c, 0xE0020, 0xE007F) || in(c, 0xE0100, 0xE01EF);
}

bool regional_indicator(char32_t c) { return in(c, 0x1F1E6, 0x1F1FF); }

enum class Jamo { None, L, V, T, LV, LVT };

Jamo jamo(char32_t c) {
    if (in(c, 0x1100, 0x115F) || in(c, 0xA960, 0xA97C)) return Jamo::L;
    if (in(c, 0x1160, 0x11A7) || in(c, 0xD7B0, 0xD7C6)) return Jamo::V;
    if (in(c, 0x11A8, 0x11FF) || in(c, 0xD7CB, 0xD7FB)) return Jamo::T;
    // Precomposed syllables come in blocks of 28 for each L and V pair, the one without a final
    // consonant first: 0xAC00 is LV, 0xAC01 to 0xAC1B are LVT.
    if (in(c, 0xAC00, 0xD7A3)) return (c - 0xAC00) % 28 == 0 ? Jamo::LV : Jamo::LVT;
    return Jamo::None;
}

// Looks at neighbours only, which is enough to chain a whole syllable: 0x1112, 0x1161, 0x11AB join
// as L to V, then V to T. After a final consonant only another one joins.
bool hangul_joins(char32_t before, char32_t after) {
    const Jamo a = jamo(before);
    const Jamo b = jamo(after);
    if (a == Jamo::L) return b == Jamo::L || b == Jamo::V || b == Jamo::LV || b == Jamo::LVT;
    if (a == Jamo::LV || a == Jamo::V) return b == Jamo::V || b == Jamo::T;
    if (a == Jamo::LVT || a == Jamo::T) return b == Jamo::T;
    return false;
}

}  // namespace

// The clusters are in order, not empty, and cover the text without gaps; empty text gives none.
std::vector<std::pair<std::size_t, std::size_t>> clusters_of(std::u32string_view text) {
    std::vector<std::pair<std::size_t, std::size_t>> clusters;
    std::size_t start = 0;
    int flag_letters = 0;  // regional indicators in a row so far
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char32_t c = text[i];
        bool joins = false;
        if (i > start) {
            const char32_t before = text[i - 1];
            joins = (before == U'\r' && c == U'\n') || extends(c) || before == 0x200D ||
                    hangul_joins(before, c) ||
                    (regional_indicator(c) && regional_indicator(before) && flag_letters % 2 == 1);
        }
        if (!joins && i > start) {
            clusters.emplace_back(start, i);
            start = i;
        }
        // Updated after the test, so there the count covers only the letters before `c`. An odd
        // count means the last one still lacks its partner: four letters in a row make two flags,
        // and a fifth stands alone.
        flag_letters = regional_indicator(c) ? flag_letters + 1 : 0;
    }
    // A cluster is stored when the next one starts, so the last has to be closed here.
    if (start < text.size()) clusters.emplace_back(start, text.size());
    return clusters;
}

std::vector<std::pair<std::size_t, std::size_t>> grapheme_clusters(std::string_view utf8) {
    const DecodedText decoded = decode_utf8(utf8);
    std::vector<std::pair<std::size_t, std::size_t>> clusters;
    for (const auto& [begin, end] : clusters_of(decoded.text)) {
        // `end` may equal the number of code points; the extra last offset covers that.
        clusters.emplace_back(decoded.offsets[begin], decoded.offsets[end]);
    }
    return clusters;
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

}  // namespace

bool wants_emoji_presentation(std::u32string_view cluster) {
    if (cluster.empty()) return false;
    // A pass of its own, so that U+FE0E wins wherever it stands in the cluster.
    for (char32_t c : cluster) {
        if (c == 0xFE0E) return false;
    }
    for (char32_t c : cluster) {
        if (c == 0xFE0F || c == 0x20E3 || c == 0x200D || in(c, 0x1F3FB, 0x1F3FF) ||
            in(c, 0xE0020, 0xE007F)) {
            return true;
        }
    }
    // Without a selector the first code point decides. Flag pairs are caught here too, through
    // 0x1F1E6 to 0x1F1FF in the table.
    const char32_t first = cluster.front();
    for (const Range& range : kEmojiByDefault) {
        if (in(first, range.first, range.last)) return true;
    }
    return false;
}

// Skin tones and the keycap mark U+20E3 are not included, so they count as characters the font
// must have.
bool is_default_ignorable(char32_t c) {
    return c == 0x00AD || c == 0x034F || in(c, 0x200B, 0x200F) || in(c, 0x202A, 0x202E) ||
           in(c, 0x2060, 0x206F) || c == 0xFEFF || in(c, 0xFE00, 0xFE0F) ||
           in(c, 0xE0000, 0xE0FFF);
}
