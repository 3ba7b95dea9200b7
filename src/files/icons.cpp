#include "files/icons.h"

#include <spng.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <queue>
#include <system_error>

namespace fs = std::filesystem;

namespace {

// Icons are tiny; these bounds only stop a hostile or broken file from making
// the program allocate gigabytes before the decoder notices anything.
constexpr std::uintmax_t kMaxFileBytes = 64u << 20;
constexpr std::uint32_t kMaxImageSide = 4096;
constexpr std::size_t kMaxChunkBytes = 16u << 20;
constexpr std::size_t kMaxChunkCacheBytes = 64u << 20;

fs::path path_from_utf8(const std::string& text) {
    return fs::path(std::u8string(text.begin(), text.end()));
}

std::string lower_ascii(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

bool has_png_extension(const fs::path& path) {
    const std::u8string name = path.filename().u8string();
    const auto dot = name.find_last_of(u8'.');
    if (dot == std::u8string::npos) return false;
    return lower_ascii(std::string(name.begin() + static_cast<std::ptrdiff_t>(dot) + 1,
                                   name.end())) == "png";
}

std::optional<std::vector<std::uint8_t>> read_whole_file(const fs::path& path,
                                                         std::string& error) {
    std::error_code ec;
    const std::uintmax_t size = fs::file_size(path, ec);
    if (ec) {
        error = ec.message();
        return std::nullopt;
    }
    if (size > kMaxFileBytes) {
        error = "file too large";
        return std::nullopt;
    }
    errno = 0;
    std::ifstream file(path, std::ios::binary);
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    if (file) {
        file.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size));
    }
    if (!file) {
        error = errno != 0 ? std::error_code(errno, std::generic_category()).message()
                           : "cannot read file";
        return std::nullopt;
    }
    return bytes;
}

struct SpngContextFree {
    void operator()(spng_ctx* ctx) const { spng_ctx_free(ctx); }
};

std::optional<RgbaImage> decode_png(const std::vector<std::uint8_t>& bytes, std::string& error) {
    const std::unique_ptr<spng_ctx, SpngContextFree> ctx(spng_ctx_new(0));
    if (!ctx) {
        error = "cannot start the PNG decoder";
        return std::nullopt;
    }
    int status = spng_set_image_limits(ctx.get(), kMaxImageSide, kMaxImageSide);
    if (status == 0) status = spng_set_chunk_limits(ctx.get(), kMaxChunkBytes, kMaxChunkCacheBytes);
    if (status == 0) status = spng_set_png_buffer(ctx.get(), bytes.data(), bytes.size());

    spng_ihdr ihdr{};
    if (status == 0) status = spng_get_ihdr(ctx.get(), &ihdr);
    std::size_t length = 0;
    if (status == 0) status = spng_decoded_image_size(ctx.get(), SPNG_FMT_RGBA8, &length);

    RgbaImage image;
    if (status == 0) {
        image.width = ihdr.width;
        image.height = ihdr.height;
        image.rgba.resize(length);
        // SPNG_DECODE_TRNS turns a tRNS chunk into alpha; images with neither
        // that nor an alpha channel come out with alpha 255.
        status = spng_decode_image(ctx.get(), image.rgba.data(), length, SPNG_FMT_RGBA8,
                                   SPNG_DECODE_TRNS);
    }
    if (status != 0) {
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

std::optional<RgbaImage> decode_image_file(const std::string& path, std::string& error) {
    const fs::path file = path_from_utf8(path);
    if (!has_png_extension(file)) {
        error = "unsupported image format";
        return std::nullopt;
    }
    const auto bytes = read_whole_file(file, error);
    if (!bytes) return std::nullopt;
    return decode_png(*bytes, error);
}

RgbaImage resize_nearest(const RgbaImage& image, std::uint32_t width, std::uint32_t height) {
    RgbaImage resized;
    resized.width = width;
    resized.height = height;
    resized.rgba.assign(std::size_t{width} * height * 4, 0);
    if (image.width == 0 || image.height == 0 ||
        image.rgba.size() < std::size_t{image.width} * image.height * 4) {
        return resized;
    }
    for (std::uint64_t y = 0; y < height; ++y) {
        // The source row under the target pixel's centre, (y + 0.5) * src / dst,
        // in integers; clamped so rounding never reads past the last row.
        const std::uint64_t sy =
            std::min<std::uint64_t>((2 * y + 1) * image.height / (2 * std::uint64_t{height}),
                                    image.height - 1);
        for (std::uint64_t x = 0; x < width; ++x) {
            const std::uint64_t sx =
                std::min<std::uint64_t>((2 * x + 1) * image.width / (2 * std::uint64_t{width}),
                                        image.width - 1);
            const auto from = static_cast<std::size_t>((sy * image.width + sx) * 4);
            const auto to = static_cast<std::size_t>((y * width + x) * 4);
            for (std::size_t channel = 0; channel < 4; ++channel) {
                resized.rgba[to + channel] = image.rgba[from + channel];
            }
        }
    }
    return resized;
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
        images[i] = decode_image_file(path, error);
        if (!images[i]) err << "Could not load icon " << path << ": " << error << '\n';
    }
    for (auto& image : images) {
        if (!image) continue;
        image = resize_nearest(*image, kIconSide, kIconSide);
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
