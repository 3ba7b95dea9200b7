#include "png_test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <sstream>

#include "files/spng_context.h"

namespace fs = std::filesystem;

TempFolder::TempFolder() {
    std::random_device seed;
    std::mt19937_64 random(seed());
    for (;;) {
        path_ = fs::temp_directory_path() / ("pindle-test-" + std::to_string(random()));
        if (fs::create_directory(path_)) break;
    }
}

TempFolder::~TempFolder() {
    std::error_code ec;
    // A test may have taken away write permission; give it back so the
    // folder can go.
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
}

std::vector<std::string> TempFolder::entries() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(path_)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string read_file_bytes(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << file.rdbuf();
    return bytes.str();
}

void write_file_bytes(const fs::path& path, const std::string& bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(file.good()) << path;
}

std::optional<StoredPng> read_stored_png(const fs::path& path) {
    const std::string bytes = read_file_bytes(path);
    SpngContext ctx(spng_ctx_new(0));
    StoredPng png;
    std::size_t length = 0;
    int status = spng_set_png_buffer(ctx.get(), bytes.data(), bytes.size());
    if (status == 0) status = spng_get_ihdr(ctx.get(), &png.ihdr);
    if (status == 0) status = spng_decoded_image_size(ctx.get(), SPNG_FMT_PNG, &length);
    if (status == 0) {
        png.data.resize(length);
        status = spng_decode_image(ctx.get(), png.data.data(), length, SPNG_FMT_PNG, 0);
    }
    if (status != 0) {
        ADD_FAILURE() << path << ": " << spng_strerror(status);
        return std::nullopt;
    }
    return png;
}

std::vector<std::string> png_chunk_types(const fs::path& path) {
    const std::string bytes = read_file_bytes(path);
    std::vector<std::string> types;
    std::size_t at = 8;  // past the signature
    while (at + 8 <= bytes.size()) {
        const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); };
        const std::size_t length = std::size_t{byte(at)} << 24 | std::size_t{byte(at + 1)} << 16 |
                                   std::size_t{byte(at + 2)} << 8 | std::size_t{byte(at + 3)};
        types.push_back(bytes.substr(at + 4, 4));
        at += 12 + length;
    }
    return types;
}

void write_test_png(const fs::path& path, const TestPng& png) {
    SpngContext ctx(spng_ctx_new(SPNG_CTX_ENCODER));
    ASSERT_TRUE(ctx);
    ASSERT_EQ(spng_set_option(ctx.get(), SPNG_ENCODE_TO_BUFFER, 1), 0);
    spng_ihdr ihdr{};
    ihdr.width = png.width;
    ihdr.height = png.height;
    ihdr.color_type = png.color_type;
    ihdr.bit_depth = png.bit_depth;
    ASSERT_EQ(spng_set_ihdr(ctx.get(), &ihdr), 0);
    if (!png.palette.empty()) {
        spng_plte plte{};
        plte.n_entries = static_cast<std::uint32_t>(png.palette.size() / 3);
        for (std::uint32_t i = 0; i < plte.n_entries; ++i) {
            plte.entries[i].red = png.palette[i * 3];
            plte.entries[i].green = png.palette[i * 3 + 1];
            plte.entries[i].blue = png.palette[i * 3 + 2];
        }
        ASSERT_EQ(spng_set_plte(ctx.get(), &plte), 0);
    }
    if (!png.palette_alpha.empty()) {
        spng_trns trns{};
        trns.n_type3_entries = static_cast<std::uint32_t>(png.palette_alpha.size());
        std::copy(png.palette_alpha.begin(), png.palette_alpha.end(), trns.type3_alpha);
        ASSERT_EQ(spng_set_trns(ctx.get(), &trns), 0);
    }
    const int status = spng_encode_image(ctx.get(), png.data.data(), png.data.size(),
                                         SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE);
    ASSERT_EQ(status, 0) << spng_strerror(status);
    std::size_t length = 0;
    int error = 0;
    void* encoded = spng_get_png_buffer(ctx.get(), &length, &error);
    ASSERT_NE(encoded, nullptr) << spng_strerror(error);
    write_file_bytes(path, std::string(static_cast<const char*>(encoded), length));
    std::free(encoded);
}
