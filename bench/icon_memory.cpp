// Peak memory and time of loading one icon, run under /usr/bin/time -v by
// bench/measure_icon_memory.sh:
//   icon_memory write PATH WIDTH HEIGHT   writes an 8-bit RGBA icon of stripes
//   icon_memory rows PATH    decodes it row by row to 32 x 32, as Pindle does
//   icon_memory whole PATH   reads and decodes the whole image, then reduces it
//                            to 32 x 32, as Pindle did before

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "files/icons.h"
#include "repeating_png_support.h"

namespace {

int write_icon(const std::string& path, std::uint32_t width, std::uint32_t height) {
    // 64 distinct rows, each in stripes 256 pixels wide: cheap to write and
    // to store, yet every row is inflated and converted in full when read.
    std::vector<std::vector<std::uint8_t>> rows(64);
    for (std::size_t kind = 0; kind < rows.size(); ++kind) {
        for (std::uint32_t x = 0; x < width; ++x) {
            const auto stripe = static_cast<std::uint8_t>(x / 256);
            rows[kind].insert(rows[kind].end(), {static_cast<std::uint8_t>(stripe * 13),
                                                 static_cast<std::uint8_t>(kind * 4),
                                                 static_cast<std::uint8_t>(stripe + kind), 255});
        }
    }
    const std::string error = write_repeating_png(path, width, height, rows, [](std::uint32_t y) {
        return std::size_t{y % 64};
    });
    if (!error.empty()) {
        std::fprintf(stderr, "icon_memory: %s\n", error.c_str());
        return 1;
    }
    return 0;
}

std::optional<RgbaImage> decode_whole(const std::string& path, std::string& error) {
    const std::optional<RgbaImage> image = reference_decode(path, error);
    if (!image) return std::nullopt;
    return reference_resize(*image, kIconSide, kIconSide);
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 2 ? argv[1] : "";
    if (mode == "write" && argc == 5) {
        return write_icon(argv[2], static_cast<std::uint32_t>(std::stoul(argv[3])),
                          static_cast<std::uint32_t>(std::stoul(argv[4])));
    }
    if ((mode != "rows" && mode != "whole") || argc != 3) {
        std::fprintf(stderr,
                     "usage: icon_memory write PATH WIDTH HEIGHT | rows PATH | whole PATH\n");
        return 2;
    }
    const auto start = std::chrono::steady_clock::now();
    std::string error;
    const std::optional<RgbaImage> icon =
        mode == "rows" ? decode_image_at_size(argv[2], kIconSide, kIconSide, error)
                       : decode_whole(argv[2], error);
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    if (!icon) {
        std::fprintf(stderr, "icon_memory: %s\n", error.c_str());
        return 1;
    }
    // The sum shows that both ways give the same 32 x 32 pixels.
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < icon->rgba.size(); ++i) sum = sum * 31 + icon->rgba[i];
    std::printf("%s: %.0f ms, pixel sum %016llx\n", mode.c_str(), took.count(),
                static_cast<unsigned long long>(sum));
    return 0;
}
