#include "platform/app_icon.h"

#include <cstddef>
#include <utility>

#include "app_icon_pixels.h"

// Scaled by nearest neighbour as scripts/make_app_icon.py scales the
// installed files, so a window's icon and its launcher's are the same pixels.
std::vector<AppIconImage> app_icon_images() {
    std::vector<AppIconImage> images;
    for (const int side : kAppIconSizes) {
        AppIconImage image;
        image.side = side;
        image.rgba.reserve(static_cast<std::size_t>(side) * static_cast<std::size_t>(side) * 4);
        for (int y = 0; y < side; ++y) {
            for (int x = 0; x < side; ++x) {
                const int from = (y * kAppIconDesignSide / side) * kAppIconDesignSide + x * kAppIconDesignSide / side;
                for (int channel = 0; channel < 4; ++channel) {
                    image.rgba.push_back(kAppIconDesign[from * 4 + channel]);
                }
            }
        }
        images.push_back(std::move(image));
    }
    return images;
}
