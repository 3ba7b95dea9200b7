// The four button icons in ./data/.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "editor/pixel_editor.h"

struct RgbaImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgba;  // 4 bytes per pixel, straight alpha
};

inline constexpr std::uint32_t kIconSide = 32;

// Decodes an image file chosen by its extension ("png") and brings it to
// `width` x `height` (both at least 1) by nearest neighbour: each target pixel
// takes the source pixel under its centre, 8-bit straight RGBA. The file is
// read and decoded row by row and only the pixels that are sampled are kept,
// so memory depends on the image's width alone, never on its height.
// Only a regular file is read: anything else (a folder, a named pipe) is
// refused at once. On failure returns nothing and sets `error` to a one-line
// reason.
std::optional<RgbaImage> decode_image_at_size(const std::string& path, std::uint32_t width,
                                              std::uint32_t height, std::string& error);

// Gives each fully transparent pixel the colour of its nearest pixel that is
// not fully transparent (alpha stays 0), so that linear filtering of the
// texture blends an icon's edge towards its own colour instead of black.
void bleed_into_transparent(RgbaImage& image);

// Loads flip-horizontal, flip-vertical, zoom-plus and zoom-minus from `folder`
// into the editor's icon fields. A failed icon stays empty and one line on
// `err` names the file (as name_for_display shows it) and the reason.
void load_icons(TextureStore& textures, PixelEditor& editor, const std::string& folder = "./data/");
void load_icons(TextureStore& textures, PixelEditor& editor, const std::string& folder,
                std::ostream& err);
