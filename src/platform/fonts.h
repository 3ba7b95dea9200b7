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

// Builds ImGui's font atlas: the text font at 13 px (ImGui's default) times
// `scale`, the palette emoji merged in, and `extra` code points (letters of
// palette names) from whichever fonts have them.
void load_fonts(float scale, const std::vector<char32_t>& extra = {});
