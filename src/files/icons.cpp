#include "files/icons.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <queue>

#include "files/display_name.h"
#include "files/file_names.h"
#include "files/read_file.h"
#include "files/spng_context.h"

namespace fs = std::filesystem;

namespace {

// Rows are decoded one at a time and only the sampled pixels are kept, so an
// icon's height costs no memory at all and its width costs at most about 24
// bytes a pixel while it loads: libspng's two raw scanlines (8 bytes a pixel
// for 16-bit RGBA), its de-interlacing row and our row (4 bytes a pixel
// each). PNG allows widths up to 2^31 - 1, which would make that 48 GiB;
// a million pixels keeps the worst case near 24 MB and is far beyond any
// picture meant to become a 32 x 32 button.
constexpr std::uint32_t kMaxImageWidth = 1'000'000;
constexpr std::uint32_t kMaxImageHeight = 0x7FFFFFFF;  // PNG's own limit
// Ancillary chunks (text, colour profiles) are kept in memory whole; these
// stop a hostile file from making that grow without bound.
constexpr std::size_t kMaxChunkBytes = 16u << 20;
constexpr std::size_t kMaxChunkCacheBytes = 64u << 20;

// libspng asks for exactly `length` bytes at a time, at most a few kilobytes.
int read_from_file(spng_ctx*, void* user, void* dest, std::size_t length) {
    auto* file = static_cast<std::FILE*>(user);
    if (std::fread(dest, 1, length, file) == length) return 0;
    return std::feof(file) != 0 ? SPNG_IO_EOF : SPNG_IO_ERROR;
}

// The source row or column under the centre of target pixel `target`,
// (target + 0.5) * source / size, in integers; clamped so rounding never
// reaches past the last one.
std::uint32_t source_under_centre(std::uint32_t target, std::uint32_t size,
                                  std::uint32_t source) {
    const std::uint64_t at = (2 * std::uint64_t{target} + 1) * source / (2 * std::uint64_t{size});
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(at, source - 1));
}

std::optional<RgbaImage> decode_png_at_size(std::FILE* file, std::uint32_t width,
                                            std::uint32_t height, std::string& error) {
    const SpngContext ctx(spng_ctx_new(0));
    if (!ctx) {
        error = "cannot start the PNG decoder";
        return std::nullopt;
    }
    int status = spng_set_image_limits(ctx.get(), kMaxImageWidth, kMaxImageHeight);
    if (status == 0) status = spng_set_chunk_limits(ctx.get(), kMaxChunkBytes, kMaxChunkCacheBytes);
    if (status == 0) status = spng_set_png_stream(ctx.get(), read_from_file, file);

    spng_ihdr ihdr{};
    if (status == 0) status = spng_get_ihdr(ctx.get(), &ihdr);
    // SPNG_DECODE_TRNS turns a tRNS chunk into alpha; images with neither
    // that nor an alpha channel come out with alpha 255.
    if (status == 0) {
        status = spng_decode_image(ctx.get(), nullptr, 0, SPNG_FMT_RGBA8,
                                   SPNG_DECODE_TRNS | SPNG_DECODE_PROGRESSIVE);
    }
    if (status != 0) {
        error = spng_strerror(status);
        return std::nullopt;
    }

    std::vector<std::uint32_t> columns(width);
    for (std::uint32_t x = 0; x < width; ++x) {
        columns[x] = source_under_centre(x, width, ihdr.width);
    }
    std::vector<std::uint32_t> rows(height);
    for (std::uint32_t y = 0; y < height; ++y) {
        rows[y] = source_under_centre(y, height, ihdr.height);
    }

    RgbaImage image;
    image.width = width;
    image.height = height;
    image.rgba.assign(std::size_t{width} * height * 4, 0);
    // An interlaced image arrives in seven passes of scanlines, each holding
    // every step-th pixel of one row from column `first` on; a plain image in
    // one pass of whole rows. Every pixel comes in exactly one pass, so each
    // sampled pixel is written once, in whatever pass brings it.
    constexpr std::array<std::uint32_t, 7> kAdam7First{0, 4, 0, 2, 0, 1, 0};
    constexpr std::array<std::uint32_t, 7> kAdam7Step{8, 8, 4, 4, 2, 2, 1};
    const bool interlaced = ihdr.interlace_method != SPNG_INTERLACE_NONE;
    std::vector<std::uint8_t> scanline(std::size_t{ihdr.width} * 4);
    do {
        spng_row_info row{};
        status = spng_get_row_info(ctx.get(), &row);
        if (status == 0) status = spng_decode_scanline(ctx.get(), scanline.data(), scanline.size());
        if (status != 0 && status != SPNG_EOI) break;
        const auto pass = static_cast<std::size_t>(row.pass);
        const std::uint32_t first = interlaced ? kAdam7First.at(pass) : 0;
        const std::uint32_t step = interlaced ? kAdam7Step.at(pass) : 1;
        for (std::uint32_t y = 0; y < height; ++y) {
            if (rows[y] != row.row_num) continue;
            for (std::uint32_t x = 0; x < width; ++x) {
                if (columns[x] < first || (columns[x] - first) % step != 0) continue;
                const std::size_t from = std::size_t{(columns[x] - first) / step} * 4;
                const std::size_t to = (std::size_t{y} * width + x) * 4;
                std::copy_n(scanline.begin() + static_cast<std::ptrdiff_t>(from), 4,
                            image.rgba.begin() + static_cast<std::ptrdiff_t>(to));
            }
        }
    } while (status == 0);
    if (status != SPNG_EOI) {
        error = spng_strerror(status);
        return std::nullopt;
    }
    return image;
}

struct Icon {
    const char* file;
    const char* texture;
    std::optional<TextureHandle> PixelEditor::*field;
};

constexpr std::array<Icon, 4> kIcons{{
    {"flip-horizontal.png", "flip-horizontal", &PixelEditor::flip_horizontal_icon},
    {"flip-vertical.png", "flip-vertical", &PixelEditor::flip_vertical_icon},
    {"zoom-plus.png", "zoom-plus", &PixelEditor::zoom_in_icon},
    {"zoom-minus.png", "zoom-minus", &PixelEditor::zoom_out_icon},
}};

}  // namespace

std::optional<RgbaImage> decode_image_at_size(const std::string& path, std::uint32_t width,
                                              std::uint32_t height, std::string& error) {
    const fs::path file = path_from_utf8(path);
    const std::optional<fs::path::string_type> extension = extension_of(file);
    if (!extension || !is_png_extension(*extension)) {
        error = "unsupported image format";
        return std::nullopt;
    }
    if (width == 0 || height == 0) {
        error = "no target size";
        return std::nullopt;
    }
    // A named pipe or a device is refused at once: the start never waits on
    // an icon.
    const ReadFile stream = open_regular_file(file, error);
    if (!stream) return std::nullopt;
    return decode_png_at_size(stream.get(), width, height, error);
}

void bleed_into_transparent(RgbaImage& image) {
    const std::size_t width = image.width;
    const std::size_t height = image.height;
    if (image.rgba.size() < width * height * 4) return;
    // Breadth first from every visible pixel at once, eight neighbours each:
    // a transparent pixel is reached first from its nearest visible one.
    std::vector<bool> done(width * height, false);
    std::queue<std::size_t> next;
    for (std::size_t i = 0; i < width * height; ++i) {
        if (image.rgba[i * 4 + 3] != 0) {
            done[i] = true;
            next.push(i);
        }
    }
    while (!next.empty()) {
        const std::size_t from = next.front();
        next.pop();
        const std::size_t x = from % width;
        const std::size_t y = from / width;
        for (std::size_t ny = y > 0 ? y - 1 : 0; ny <= std::min(y + 1, height - 1); ++ny) {
            for (std::size_t nx = x > 0 ? x - 1 : 0; nx <= std::min(x + 1, width - 1); ++nx) {
                const std::size_t to = ny * width + nx;
                if (done[to]) continue;
                done[to] = true;
                std::copy_n(image.rgba.begin() + static_cast<std::ptrdiff_t>(from * 4), 3,
                            image.rgba.begin() + static_cast<std::ptrdiff_t>(to * 4));
                next.push(to);
            }
        }
    }
}

void load_icons(TextureStore& textures, PixelEditor& editor, const std::string& folder,
                std::ostream& err) {
    std::array<std::optional<RgbaImage>, kIcons.size()> images;
    for (std::size_t i = 0; i < kIcons.size(); ++i) {
        const std::string path = folder + kIcons[i].file;
        std::string error;
        images[i] = decode_image_at_size(path, kIconSide, kIconSide, error);
        if (!images[i]) {
            err << "Could not load icon " << name_for_display(path) << ": " << error << '\n';
        }
    }
    for (auto& image : images) {
        if (!image) continue;
        bleed_into_transparent(*image);
    }
    for (std::size_t i = 0; i < kIcons.size(); ++i) {
        if (!images[i]) continue;
        const std::uintptr_t id =
            textures.upload(kIcons[i].texture, images[i]->rgba.data(),
                            static_cast<int>(kIconSide), static_cast<int>(kIconSide));
        (editor.*kIcons[i].field).emplace(textures, id);
    }
    err << std::flush;
}

void load_icons(TextureStore& textures, PixelEditor& editor, const std::string& folder) {
    load_icons(textures, editor, folder, std::cerr);
}
