// The application icon as the window shows it: the same pictures that the
// desktop and the .exe carry, made from one 16 x 16 design.
#pragma once

#include <cstdint>
#include <vector>

struct AppIconImage {
    int side = 0;
    std::vector<std::uint8_t> rgba;  // side x side pixels, rows from the top
};

// One picture for each size of the installed icon, smallest first.
std::vector<AppIconImage> app_icon_images();
