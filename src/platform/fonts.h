// Fonts found on the system at run time.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct FontFile {
    std::string path;
    int index = 0;       // face index inside a collection
    bool color = false;  // a colour (bitmap) font such as Noto Color Emoji
};

// One file per OS: the readable proportional font the system prefers.
std::optional<FontFile> find_text_font();
// A font that has `code_point`, colour fonts first.
std::optional<FontFile> find_font_for(char32_t code_point);
// The fonts that have every character of `cluster` (one grapheme cluster of
// a palette name), best first, colour fonts first where the cluster asks for
// emoji presentation; empty when no font on the system has them all.
std::vector<FontFile> fonts_for_cluster(std::u32string_view cluster);

// Whether a grapheme cluster asks to be shown as a colour emoji: an emoji
// variation selector, a skin tone, a flag, a keycap or a ZWJ sequence, or a
// pictograph that is shown as emoji by default. U+FE0E asks for text.
bool wants_emoji_presentation(std::u32string_view cluster);
// Characters that a font need not have for the cluster to show: joiners,
// variation selectors and tags only steer how the others are drawn.
bool is_default_ignorable(char32_t c);

// Builds ImGui's font atlas for the interface's own text: the text font at
// 13 px (ImGui's default) times `scale`, with the palette emoji merged in.
// Palette names are drawn apart (text_layout.h).
void load_fonts(float scale);
