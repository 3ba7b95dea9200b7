#include "repeating_png_support.h"

#include <spng.h>
#include <zlib.h>

#include <algorithm>
#include <iterator>

#include <array>
#include <fstream>

namespace {

void put_u32(std::string& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<char>((value >> shift) & 0xFF));
    }
}

void write_chunk(std::ofstream& file, const char (&type)[5], const std::string& data) {
    std::string chunk;
    put_u32(chunk, static_cast<std::uint32_t>(data.size()));
    chunk.append(type, 4);
    chunk += data;
    const auto crc = crc32(0, reinterpret_cast<const Bytef*>(chunk.data() + 4),
                           static_cast<uInt>(chunk.size() - 4));
    put_u32(chunk, static_cast<std::uint32_t>(crc));
    file.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
}

// Raw deflate of one filtered row (filter byte 0 and the pixels), ending in a
// full flush: byte aligned and referring to nothing before it, so copies of
// it can follow each other in one stream.
std::string deflate_row(const std::vector<std::uint8_t>& filtered) {
    z_stream stream{};
    if (deflateInit2(&stream, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK) return {};
    std::string out(deflateBound(&stream, static_cast<uLong>(filtered.size())) + 64, '\0');
    stream.next_in = const_cast<Bytef*>(filtered.data());
    stream.avail_in = static_cast<uInt>(filtered.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    const int status = deflate(&stream, Z_FULL_FLUSH);
    out.resize(out.size() - stream.avail_out);
    deflateEnd(&stream);
    if (status != Z_OK || stream.avail_in != 0) return {};
    return out;
}

}  // namespace

std::string write_repeating_png(const std::filesystem::path& path, std::uint32_t width,
                                std::uint32_t height,
                                const std::vector<std::vector<std::uint8_t>>& rows,
                                const std::function<std::size_t(std::uint32_t)>& row_of) {
    std::vector<std::string> compressed;
    std::vector<uLong> adlers;
    const std::size_t filtered_length = std::size_t{width} * 4 + 1;
    for (const auto& row : rows) {
        if (row.size() != std::size_t{width} * 4) return "a row is not width x 4 bytes";
        std::vector<std::uint8_t> filtered{0};
        filtered.insert(filtered.end(), row.begin(), row.end());
        compressed.push_back(deflate_row(filtered));
        if (compressed.back().empty()) return "deflate failed";
        adlers.push_back(adler32(adler32(0, nullptr, 0), filtered.data(),
                                 static_cast<uInt>(filtered.size())));
    }

    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write("\x89PNG\r\n\x1a\n", 8);
    std::string header;
    put_u32(header, width);
    put_u32(header, height);
    header += std::string("\x08\x06\x00\x00\x00", 5);  // 8-bit RGBA, not interlaced
    write_chunk(file, "IHDR", header);

    // zlib header: deflate, 32 KiB window, best compression (0x78DA % 31 == 0).
    std::string idat("\x78\xDA", 2);
    uLong adler = adler32(0, nullptr, 0);
    for (std::uint32_t y = 0; y < height; ++y) {
        const std::size_t kind = row_of(y);
        if (kind >= rows.size()) return "row_of gave a row that is not there";
        idat += compressed[kind];
        adler = adler32_combine(adler, adlers[kind], static_cast<z_off_t>(filtered_length));
        if (idat.size() >= (1u << 20)) {
            write_chunk(file, "IDAT", idat);
            idat.clear();
        }
    }
    // An empty final block with fixed codes, then the checksum of all rows.
    idat += std::string("\x03\x00", 2);
    put_u32(idat, static_cast<std::uint32_t>(adler));
    write_chunk(file, "IDAT", idat);
    write_chunk(file, "IEND", "");
    file.close();
    return file ? std::string() : "cannot write " + path.string();
}

std::optional<RgbaImage> reference_decode(const std::filesystem::path& path, std::string& error) {
    std::ifstream file(path, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(file), {}};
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
    return image;
}

RgbaImage reference_resize(const RgbaImage& image, std::uint32_t width, std::uint32_t height) {
    RgbaImage resized;
    resized.width = width;
    resized.height = height;
    resized.rgba.assign(std::size_t{width} * height * 4, 0);
    for (std::uint64_t y = 0; y < height; ++y) {
        const std::uint64_t sy =
            std::min<std::uint64_t>((2 * y + 1) * image.height / (2 * std::uint64_t{height}),
                                    image.height - 1);
        for (std::uint64_t x = 0; x < width; ++x) {
            const std::uint64_t sx =
                std::min<std::uint64_t>((2 * x + 1) * image.width / (2 * std::uint64_t{width}),
                                        image.width - 1);
            const auto from = static_cast<std::size_t>((sy * image.width + sx) * 4);
            const auto to = static_cast<std::size_t>((y * width + x) * 4);
            std::copy_n(image.rgba.begin() + static_cast<std::ptrdiff_t>(from), 4,
                        resized.rgba.begin() + static_cast<std::ptrdiff_t>(to));
        }
    }
    return resized;
}
