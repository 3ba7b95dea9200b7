// Peak memory and time of loading one icon, run under /usr/bin/time -v by
// bench/measure_icon_memory.sh:
//   icon_memory write PATH WIDTH HEIGHT   writes an 8-bit RGBA icon of stripes
//   icon_memory rows PATH    decodes it row by row to 32 x 32, as Pindle does
//   icon_memory whole PATH   reads and decodes the whole image, then reduces it
//                            to 32 x 32, as Pindle did before
#include <spng.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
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
    std::ifstream file(path, std::ios::binary);
    const std::vector<char> bytes{std::istreambuf_iterator<char>(file), {}};
    spng_ctx* ctx = spng_ctx_new(0);
    spng_ihdr ihdr{};
    std::size_t length = 0;
    RgbaImage image;
    int status = spng_set_png_buffer(ctx, bytes.data(), bytes.size());
    if (status == 0) status = spng_get_ihdr(ctx, &ihdr);
    if (status == 0) status = spng_decoded_image_size(ctx, SPNG_FMT_RGBA8, &length);
    if (status == 0) {
        image.width = ihdr.width;
        image.height = ihdr.height;
        image.rgba.resize(length);
        status = spng_decode_image(ctx, image.rgba.data(), length, SPNG_FMT_RGBA8,
                                   SPNG_DECODE_TRNS);
    }
    spng_ctx_free(ctx);
    if (status != 0) {
        error = spng_strerror(status);
        return std::nullopt;
    }
    RgbaImage reduced;
    reduced.width = kIconSide;
    reduced.height = kIconSide;
    for (std::uint64_t y = 0; y < kIconSide; ++y) {
        const std::uint64_t sy = (2 * y + 1) * image.height / (2 * kIconSide);
        for (std::uint64_t x = 0; x < kIconSide; ++x) {
            const std::uint64_t sx = (2 * x + 1) * image.width / (2 * kIconSide);
            const auto from =
                image.rgba.begin() + static_cast<std::ptrdiff_t>((sy * image.width + sx) * 4);
            reduced.rgba.insert(reduced.rgba.end(), from, from + 4);
        }
    }
    return reduced;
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
