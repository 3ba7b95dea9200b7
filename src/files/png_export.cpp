#include "files/png_export.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string_view>
#include <system_error>

#include "files/file_names.h"
#include "files/file_replace.h"
#include "files/spng_context.h"
#include "files/utf8.h"
#include "platform/save_dialog.h"

namespace fs = std::filesystem;

namespace {

struct MallocFree {
    void operator()(void* memory) const { std::free(memory); }
};

// Encodes the whole PNG in memory first: at 128 x 128 it is a few tens of KB,
// and an encoder error then never leaves a half-written file behind.
std::string encode_png(const std::vector<std::uint8_t>& rgb, std::uint32_t width,
                       std::uint32_t height, std::vector<std::uint8_t>& png) {
    const SpngContext ctx(spng_ctx_new(SPNG_CTX_ENCODER));
    if (!ctx) return "cannot start the PNG encoder";

    int status = spng_set_option(ctx.get(), SPNG_ENCODE_TO_BUFFER, 1);
    spng_ihdr ihdr{};
    ihdr.width = width;
    ihdr.height = height;
    ihdr.bit_depth = 8;
    ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR;
    ihdr.interlace_method = SPNG_INTERLACE_NONE;
    if (status == 0) status = spng_set_ihdr(ctx.get(), &ihdr);
    if (status == 0) {
        status = spng_encode_image(ctx.get(), rgb.data(), rgb.size(), SPNG_FMT_PNG,
                                   SPNG_ENCODE_FINALIZE);
    }
    if (status != 0) return std::string("PNG encoding failed: ") + spng_strerror(status);

    std::size_t length = 0;
    const std::unique_ptr<void, MallocFree> buffer(
        spng_get_png_buffer(ctx.get(), &length, &status));
    if (!buffer || status != 0) {
        return std::string("PNG encoding failed: ") + spng_strerror(status);
    }
    const auto* bytes = static_cast<const std::uint8_t*>(buffer.get());
    png.assign(bytes, bytes + length);
    return {};
}

}  // namespace

std::vector<std::uint8_t> picture_rgb_buffer(const PixelEditor& editor) {
    const std::uint64_t width = editor.width;
    const std::uint64_t height = editor.height;
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(width * height * 3), 0);
    // Rows and columns beyond width x height exist after a cancelled resize;
    // they are left out rather than written past the buffer.
    for (std::uint64_t y = 0; y < editor.pixels.size() && y < height; ++y) {
        const auto& row = editor.pixels[static_cast<std::size_t>(y)];
        for (std::uint64_t x = 0; x < row.size() && x < width; ++x) {
            const Rgb colour = row[static_cast<std::size_t>(x)];
            const auto at = static_cast<std::size_t>((y * width + x) * 3);
            rgb[at] = colour.r;
            rgb[at + 1] = colour.g;
            rgb[at + 2] = colour.b;
        }
    }
    return rgb;
}

std::string write_image_file(const fs::path& path, const std::vector<std::uint8_t>& rgb,
                             std::uint32_t width, std::uint32_t height) {
    const std::optional<fs::path::string_type> extension = extension_of(path);
    if (!extension) return "no file extension";
    if (!is_png_extension(*extension)) {
        return "unsupported image format \"" + path_for_display(fs::path(*extension)) + "\"";
    }
    if (rgb.size() != std::uint64_t{width} * height * 3) {
        return "image buffer does not match its size";
    }

    std::vector<std::uint8_t> png;
    if (std::string error = encode_png(rgb, width, height, png); !error.empty()) return error;
    return replace_file(path, png, random_temporary_names(8));
}

void save_png(const PixelEditor& editor, SaveDialog& dialog, std::ostream& out,
              std::ostream& err) {
    // Every save that was not cancelled ends in one of the two lines, even
    // one that fails in a way no error code covers, or whose dialog could
    // not be shown.
    std::optional<fs::path> path;
    try {
        path = dialog.choose_png_path();
    } catch (const std::exception& failure) {
        err << "Failed to save image: " << failure.what() << '\n' << std::flush;
        return;
    }
    if (!path) return;

    std::string error;
    try {
        error = write_image_file(*path, picture_rgb_buffer(editor),
                                 static_cast<std::uint32_t>(editor.width),
                                 static_cast<std::uint32_t>(editor.height));
    } catch (const std::exception& failure) {
        error = failure.what();
    }
    if (error.empty()) {
        out << "Image saved to " << path_for_display(*path) << '\n' << std::flush;
    } else {
        err << "Failed to save image: " << error << '\n' << std::flush;
    }
}

void save_png(const PixelEditor& editor, SaveDialog& dialog) {
    save_png(editor, dialog, std::cout, std::cerr);
}
