#include "repeating_png_support.h"

#include <zlib.h>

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
