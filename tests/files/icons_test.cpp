/*
 * Checks how PNG icons go from files to textures: decode_image_at_size picks one source pixel for
 * each target pixel, bleed_into_transparent recolours the invisible pixels, and load_icons does
 * this for four files and puts the texture handles into a PixelEditor. The tests write PNGs into a
 * temporary folder, load them, and compare the pixels that a recording texture store received.
 * Expected pixels come from a position formula, from tables written by hand, or from a slower
 * reference that decodes the whole image and then resizes it. A store has to outlive the editor
 * filled from it, because the editor's handles call release on it when they go.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>

#include <sys/stat.h>

#include "child_process_support.h"
#include "files/icons.h"
#include "harness/test_paths.h"
#include "png_test_support.h"
#include "repeating_png_support.h"

namespace fs = std::filesystem;

namespace {

using Rgba = std::array<std::uint8_t, 4>;

// Stands in for the graphics side and only records. Releasing an id leaves its entry in uploads,
// so ids are not reused and a test can still look at what was uploaded after it was released.
class FakeTextureStore : public TextureStore {
public:
    struct Upload {
        std::string name;
        std::uintptr_t id = 0;
        int width = 0;
        int height = 0;
        std::vector<std::uint8_t> rgba;
    };

    // Ids count up from 100 in upload order: the first icon gets 100 and the fourth 103. The
    // pixels are copied, so checks made after load_icons has returned do not depend on the buffer
    // it passed in. The buffer must hold width * height * 4 bytes.
    std::uintptr_t upload(const std::string& name, const std::uint8_t* rgba, int width,
                          int height) override {
        const std::uintptr_t id = 100 + uploads.size();
        uploads.push_back({name, id, width, height,
                           std::vector<std::uint8_t>(
                               rgba, rgba + static_cast<std::size_t>(width) *
                                                static_cast<std::size_t>(height) * 4)});
        return id;
    }
    // Every call is recorded, repeats included, so a texture released twice shows as a duplicate
    // id when a test compares the whole list.
    void release(std::uintptr_t id) override { released.push_back(id); }

    std::vector<std::string> names() const {
        std::vector<std::string> result;
        for (const Upload& upload : uploads) result.push_back(upload.name);
        return result;
    }

    std::vector<Upload> uploads;
    std::vector<std::uintptr_t> released;
};

// Reads one pixel from tightly packed rows of four bytes each. In an image 32 wide, pixel (1, 2)
// starts at byte (2 * 32 + 1) * 4 = 260. Nothing checks the range, so callers first assert the
// buffer size or know it from the upload.
Rgba pixel_at(const std::vector<std::uint8_t>& rgba, std::uint32_t width, std::uint32_t x,
              std::uint32_t y) {
    const std::size_t at = (std::size_t{y} * width + x) * 4;
    return {rgba[at], rgba[at + 1], rgba[at + 2], rgba[at + 3]};
}

// Distinct for every position up to 64 x 64 and every alpha different, so a
// wrong source pixel or a lost channel shows.
Rgba varied(std::uint32_t x, std::uint32_t y) {
    // At the largest position, 63, the first two channels are 253 and 254, so they do not wrap.
    // Alpha stays at 192 or more there, so bleed_into_transparent finds no invisible pixel and
    // load_icons must pass these colours on unchanged.
    return {static_cast<std::uint8_t>(x * 4 + 1), static_cast<std::uint8_t>(y * 4 + 2),
            static_cast<std::uint8_t>(x + y), static_cast<std::uint8_t>(255 - x)};
}

// Builds an 8-bit RGBA image in which each pixel holds varied(x, y). A loaded icon can then be
// traced back to its source positions without decoding the file again.
TestPng rgba_png(std::uint32_t width, std::uint32_t height) {
    TestPng png{width, height, SPNG_COLOR_TYPE_TRUECOLOR_ALPHA, 8, {}, {}, {}};
    png.data.resize(std::size_t{width} * height * 4);
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            const Rgba p = varied(x, y);
            std::copy(p.begin(), p.end(), png.data.begin() + (std::ptrdiff_t{y} * width + x) * 4);
        }
    }
    return png;
}

// The source column (or row) under the centre of target pixel `i` of `size`.
std::uint32_t under_centre(std::uint32_t i, std::uint32_t size, std::uint32_t source) {
    // The centre of target pixel i lies at (i + 0.5) * source / size; doubling both parts keeps
    // this in whole numbers. From 8 to 4, pixel 0 gives 1 * 8 / 8 = 1 and pixel 3 gives 7 * 8 / 8
    // = 7. The product is formed in 64 bits so that large sources do not overflow it.
    return static_cast<std::uint32_t>((2 * std::uint64_t{i} + 1) * source / (2 * size));
}

// The standard fixes the output of mt19937 for a given seed, so a failing image comes out the same
// on the next run.
std::vector<std::uint8_t> random_bytes(std::size_t count, std::uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<std::uint8_t> bytes(count);
    for (auto& byte : bytes) byte = static_cast<std::uint8_t>(random() >> 24);
    return bytes;
}

// A PNG of any colour type, depth and interlacing with random pixels. With
// `colour_key`, grey and RGB images get a tRNS colour that about a quarter of
// their pixels have (sub-byte greys hit it by chance), palettes get alpha for
// half their entries.
struct Flavour {
    const char* name;
    std::uint8_t color_type;
    std::uint8_t bit_depth;
    bool colour_key;
};

// Encodes with libspng directly, because the flavours need interlacing and a tRNS colour key. It
// returns void since the ASSERT macros leave only this function when they fail; the caller goes
// on, and its own decode then reports the bad file.
void write_flavoured_png(const fs::path& path, const Flavour& flavour, std::uint32_t width,
                         std::uint32_t height, bool interlaced, std::uint32_t seed) {
    const std::uint8_t type = flavour.color_type;
    const std::uint32_t depth = flavour.bit_depth;
    const std::size_t channels = type == SPNG_COLOR_TYPE_TRUECOLOR_ALPHA ? 4
                                 : type == SPNG_COLOR_TYPE_TRUECOLOR     ? 3
                                 : type == SPNG_COLOR_TYPE_GRAYSCALE_ALPHA ? 2
                                                                           : 1;
    // Rows start on a byte boundary, so the bits are rounded up: 33 pixels of 1-bit grey take (33
    // + 7) / 8 = 5 bytes. The unused bits at the end of a row are random too and must not affect
    // the result.
    const std::size_t stride = (std::size_t{width} * channels * depth + 7) / 8;
    std::vector<std::uint8_t> data = random_bytes(stride * height, seed);

    spng_trns trns{};
    // For a palette image tRNS holds a list of alphas instead of a colour, so that case is filled
    // in further down, once the number of entries is known.
    const bool keyed = flavour.colour_key && type != SPNG_COLOR_TYPE_INDEXED;
    if (keyed && depth >= 8) {
        const std::uint16_t key[3] = {static_cast<std::uint16_t>(depth == 16 ? 0x1234 : 0x5A),
                                      static_cast<std::uint16_t>(depth == 16 ? 0x2345 : 0x6B),
                                      static_cast<std::uint16_t>(depth == 16 ? 0x3456 : 0x7C)};
        // Grey and red share key[0] because channel 0 of the pixel data is the grey sample in one
        // type and the red sample in the other. The loop below can then write key[channel] for
        // both.
        trns.gray = key[0];
        trns.red = key[0];
        trns.green = key[1];
        trns.blue = key[2];
        std::mt19937 random(seed + 1);
        const std::size_t pixel_bytes = channels * depth / 8;
        for (std::size_t at = 0; at < data.size(); at += pixel_bytes) {
            // A random pixel would hardly ever equal a 24-bit or 48-bit key, so without planting
            // it the transparent branch of the decoder would go almost untested.
            if (random() % 4 != 0) continue;
            for (std::size_t channel = 0; channel < channels; ++channel) {
                if (depth == 16) {
                    // The encoder takes 16-bit samples in the machine's order.
                    std::memcpy(&data[at + channel * 2], &key[channel], 2);
                } else {
                    data[at + channel] = static_cast<std::uint8_t>(key[channel]);
                }
            }
        }
    } else if (keyed) {
        // The key has to fit the bit depth, and 1 is a possible value at each of them. In a 1-bit
        // image about half of the random pixels match it.
        trns.gray = 1;
    }

    spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
    ASSERT_NE(ctx, nullptr);
    spng_ihdr ihdr{};
    ihdr.width = width;
    ihdr.height = height;
    ihdr.color_type = type;
    ihdr.bit_depth = static_cast<std::uint8_t>(depth);
    ihdr.interlace_method = interlaced ? SPNG_INTERLACE_ADAM7 : SPNG_INTERLACE_NONE;
    // Each step runs only while status is 0, so the first error code survives to the assertion at
    // the end.
    int status = spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
    if (status == 0) status = spng_set_ihdr(ctx, &ihdr);
    if (status == 0 && type == SPNG_COLOR_TYPE_INDEXED) {
        spng_plte plte{};
        // One entry for each value an index can have, 16 for 4 bits for example. The pixel data is
        // random, so a shorter palette would leave some indices without a colour.
        plte.n_entries = 1u << depth;
        const std::vector<std::uint8_t> colours = random_bytes(plte.n_entries * 3, seed + 2);
        for (std::uint32_t i = 0; i < plte.n_entries; ++i) {
            plte.entries[i] = {colours[i * 3], colours[i * 3 + 1], colours[i * 3 + 2], 0};
        }
        status = spng_set_plte(ctx, &plte);
        if (status == 0 && flavour.colour_key) {
            // Only the first half of the entries get an alpha; with 2 bits that is 2 of 4. The
            // others have to come out opaque, so the short-list rule is covered as well.
            trns.n_type3_entries = std::max(1u, plte.n_entries / 2);
            const std::vector<std::uint8_t> alpha = random_bytes(trns.n_type3_entries, seed + 3);
            std::copy(alpha.begin(), alpha.end(), trns.type3_alpha);
        }
    }
    if (status == 0 && flavour.colour_key) status = spng_set_trns(ctx, &trns);
    if (status == 0) {
        status = spng_encode_image(ctx, data.data(), data.size(), SPNG_FMT_PNG,
                                   SPNG_ENCODE_FINALIZE);
    }
    std::size_t length = 0;
    void* encoded = status == 0 ? spng_get_png_buffer(ctx, &length, &status) : nullptr;
    // The context is freed before the assertion so that a failed encode does not leak it. The
    // finished buffer no longer belongs to the context; the caller owns it and frees it with
    // std::free.
    spng_ctx_free(ctx);
    ASSERT_EQ(status, 0) << spng_strerror(status);
    write_file_bytes(path, std::string(static_cast<const char*>(encoded), length));
    std::free(encoded);
}

// The order in which load_icons works through the files. kTextureNames and icon_fields follow the
// same order, so one index means the same icon in all three, and also in uploads when all four
// load: 2 is zoom-plus.
const char* const kFiles[] = {"flip-horizontal.png", "flip-vertical.png", "zoom-plus.png",
                              "zoom-minus.png"};
const std::vector<std::string> kTextureNames = {"flip-horizontal", "flip-vertical", "zoom-plus",
                                                "zoom-minus"};

// Returns pointers into the editor, so the array shows the fields' current state and is valid only
// while that editor lives.
std::array<const std::optional<TextureHandle>*, 4> icon_fields(const PixelEditor& editor) {
    return {&editor.flip_horizontal_icon, &editor.flip_vertical_icon, &editor.zoom_in_icon,
            &editor.zoom_out_icon};
}

// Gives each test its own empty folder, store and editor. Tests that loop over cases use a local
// store and editor instead, so that uploads from one case do not count in the next.
class IconsTest : public ::testing::Test {
protected:
    // Ends in a slash because load_icons puts the file name straight after this text, as the
    // expected error lines show.
    std::string folder_text() const { return folder.path().string() + "/"; }

    // Writes four good icons over what is there. Tests that need one special icon call this first
    // and then replace that file.
    void write_all_icons() {
        for (const char* file : kFiles) write_test_png(folder / file, rgba_png(32, 32));
    }

    void load() { load_icons(textures, editor, folder_text(), err); }

    TempFolder folder;
    FakeTextureStore textures;
    // Declared after textures on purpose: members are destroyed in reverse order, so the handles
    // in the editor can still call release on the store. Swapping the two would make them call
    // into a destroyed object.
    PixelEditor editor;
    std::ostringstream err;
};

// One source has the target size, one is smaller, and two have sides that differ, so a mix-up of
// width and height shows. At 64 pixels a side, target x reads (2x + 1) * 64 / 64 = 2x + 1; at 16
// it reads (2x + 1) / 4, which is x / 2 rounded down.
TEST_F(IconsTest, FourIconsLoadInOrderAndAreBroughtTo32By32) {
    struct Source {
        std::uint32_t width;
        std::uint32_t height;
        // The source pixel that target pixel (x, y) must show.
        std::function<std::array<std::uint32_t, 2>(std::uint32_t, std::uint32_t)> from;
    };
    const Source sources[] = {
        {32, 32, [](std::uint32_t x, std::uint32_t y) { return std::array{x, y}; }},
        {16, 16, [](std::uint32_t x, std::uint32_t y) { return std::array{x / 2, y / 2}; }},
        {32, 64, [](std::uint32_t x, std::uint32_t y) { return std::array{x, 2 * y + 1}; }},
        {64, 16, [](std::uint32_t x, std::uint32_t y) { return std::array{2 * x + 1, y / 2}; }},
    };
    for (std::size_t i = 0; i < 4; ++i) {
        write_test_png(folder / kFiles[i], rgba_png(sources[i].width, sources[i].height));
    }

    load();

    EXPECT_EQ(err.str(), "");
    // An ASSERT, not an EXPECT: the loop below indexes uploads by icon and would read past its end
    // if one were missing.
    ASSERT_EQ(textures.names(), kTextureNames);
    const auto fields = icon_fields(editor);
    for (std::size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(kFiles[i]);
        const FakeTextureStore::Upload& upload = textures.uploads[i];
        EXPECT_EQ(upload.width, 32);
        EXPECT_EQ(upload.height, 32);
        ASSERT_TRUE(fields[i]->has_value());
        EXPECT_EQ((*fields[i])->id(), upload.id);
        for (std::uint32_t y = 0; y < 32; ++y) {
            for (std::uint32_t x = 0; x < 32; ++x) {
                const auto [sx, sy] = sources[i].from(x, y);
                ASSERT_EQ(pixel_at(upload.rgba, 32, x, y), varied(sx, sy))
                    << "pixel (" << x << ", " << y << ")";
            }
        }
    }
    // The editor still holds its handles here, so a release at this point would mean that a field
    // refers to a texture already given up.
    EXPECT_TRUE(textures.released.empty());
}

TEST_F(IconsTest, IconsBeyond4096PixelsLoadLikeSmallerOnes) {
    struct Case {
        const char* name;
        TestPng png;
    };
    // The seed is width ^ height. For the 1-bit image, one byte per pixel is right only because it
    // is one pixel wide, and each row fills a whole byte; a wider 1-bit image would need its row
    // size rounded up from bits.
    auto random_png = [](std::uint32_t width, std::uint32_t height, std::uint8_t color_type,
                         std::uint8_t bit_depth, std::size_t bytes_per_pixel) {
        return TestPng{width, height, color_type, bit_depth,
                       random_bytes(std::size_t{width} * height * bytes_per_pixel, width ^ height),
                       {}, {}};
    };
    TestPng palette = random_png(4100, 2, SPNG_COLOR_TYPE_INDEXED, 8, 1);
    // The indices are random bytes, so all 256 entries must exist. Only the first 100 get an alpha
    // below, and the rest are opaque.
    palette.palette = random_bytes(256 * 3, 7);
    palette.palette_alpha = random_bytes(100, 8);
    const Case cases[] = {
        {"5000 x 3 RGBA", random_png(5000, 3, SPNG_COLOR_TYPE_TRUECOLOR_ALPHA, 8, 4)},
        {"3 x 5000 16-bit RGB", random_png(3, 5000, SPNG_COLOR_TYPE_TRUECOLOR, 16, 6)},
        {"4100 x 2 palette with alpha", palette},
        {"1 x 4097 1-bit grey", random_png(1, 4097, SPNG_COLOR_TYPE_GRAYSCALE, 1, 1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_test_png(folder / kFiles[0], c.png);
        for (std::size_t i = 1; i < 4; ++i) {
            // From the second case on, the copies of the case before are still there, and without
            // overwrite_existing copy_file would throw.
            fs::copy_file(folder / kFiles[0], folder / kFiles[i],
                          fs::copy_options::overwrite_existing);
        }
        std::string error;
        const std::optional<RgbaImage> whole = reference_decode(folder / kFiles[0], error);
        ASSERT_TRUE(whole) << error;
        RgbaImage expected = reference_resize(*whole, 32, 32);
        // load_icons bleeds colours after resizing, so the reference must do the same. The palette
        // image has random alphas, and where one is 0 the two would otherwise differ.
        bleed_into_transparent(expected);
        FakeTextureStore store;
        PixelEditor fresh;
        std::ostringstream lines;

        load_icons(store, fresh, folder_text(), lines);

        EXPECT_EQ(lines.str(), "");
        EXPECT_EQ(store.names(), kTextureNames);
        for (const FakeTextureStore::Upload& upload : store.uploads) {
            // EXPECT_TRUE on the comparison keeps a failure short; EXPECT_EQ would print the byte
            // vectors.
            EXPECT_TRUE(upload.rgba == expected.rgba) << upload.name;
        }
    }
}

// Decoded as a whole, this image would take 20000 * 20000 * 4 bytes, 1.6 GB. The test therefore
// keeps only 33 different rows of 80000 bytes and lets row_of say which one stands at each height.
TEST_F(IconsTest, A20000By20000IconLoads) {
    constexpr std::uint32_t kSide = 20000;
    // Every source row is plain except the 32 that the target rows sample:
    // those hold at each sampled column a colour naming the target pixel and
    // beside it a colour no target pixel has, so a pixel taken one row or one
    // column off shows.
    constexpr std::array<std::uint8_t, 4> kPlain{10, 20, 30, 255};
    constexpr std::array<std::uint8_t, 4> kBeside{255, 0, 255, 255};
    auto expected = [](std::uint32_t x, std::uint32_t y) {
        // 7 * 31 = 217 still fits a byte, so each target pixel has its own colour. The blue value
        // 99 occurs in neither kPlain nor kBeside, so a sample from a neighbouring column cannot
        // pass for a marker.
        return Rgba{static_cast<std::uint8_t>(x * 7), static_cast<std::uint8_t>(y * 7), 99, 255};
    };
    // Row 0 is the plain one; row j + 1 holds the markers for target row j.
    std::vector<std::vector<std::uint8_t>> rows(33);
    for (std::size_t kind = 0; kind < rows.size(); ++kind) {
        auto& row = rows[kind];
        for (std::uint32_t x = 0; x < kSide; ++x) {
            row.insert(row.end(), kPlain.begin(), kPlain.end());
        }
        if (kind == 0) continue;
        for (std::uint32_t x = 0; x < 32; ++x) {
            // Runs from 312 for x = 0 to 19687 for x = 31 in steps of about 625. The neighbours at
            // column - 1 and column + 1 are thus inside the row and never overwrite another
            // marker.
            const std::uint32_t column = under_centre(x, 32, kSide);
            const Rgba marker = expected(x, static_cast<std::uint32_t>(kind - 1));
            std::copy(marker.begin(), marker.end(), row.begin() + std::ptrdiff_t{column} * 4);
            std::copy(kBeside.begin(), kBeside.end(), row.begin() + std::ptrdiff_t{column - 1} * 4);
            std::copy(kBeside.begin(), kBeside.end(), row.begin() + std::ptrdiff_t{column + 1} * 4);
        }
    }
    // Turns a source row number into an index into rows. Only the 32 sampled heights get a marked
    // row; the rows directly above and below each of them are plain.
    auto row_of = [](std::uint32_t y) -> std::size_t {
        for (std::uint32_t j = 0; j < 32; ++j) {
            if (under_centre(j, 32, kSide) == y) return j + 1;
        }
        return 0;
    };
    write_all_icons();
    ASSERT_EQ(write_repeating_png(folder / "zoom-plus.png", kSide, kSide, rows, row_of), "");

    load();

    EXPECT_EQ(err.str(), "");
    ASSERT_EQ(textures.names(), kTextureNames);
    // Index 2 is zoom-plus, the icon replaced by the large one above.
    const FakeTextureStore::Upload& upload = textures.uploads[2];
    for (std::uint32_t y = 0; y < 32; ++y) {
        for (std::uint32_t x = 0; x < 32; ++x) {
            ASSERT_EQ(pixel_at(upload.rgba, 32, x, y), expected(x, y))
                << "pixel (" << x << ", " << y << ")";
        }
    }
}

TEST_F(IconsTest, IconFilesOfAnyLengthLoad) {
    // A 32 x 32 icon carrying 65 MiB in a private chunk that decoders skip,
    // as an editor might leave its own data behind in an icon.
    write_test_png(folder / "small.png", rgba_png(32, 32));
    const std::string small = read_file_bytes(folder / "small.png");
    // Where the first chunk ends: byte 33. The big chunk goes in here, between the header and the
    // rest of the small file, since IHDR has to stay first.
    constexpr std::size_t kHeaderEnd = 8 + 8 + 13 + 4;  // signature and IHDR
    constexpr std::uint32_t kLength = 65u << 20;
    const std::string type = "prVt";
    const std::string block(1u << 20, '\0');
    // A chunk's CRC covers its type and its data but not its length field. It is built up 1 MiB at
    // a time, so the 65 MiB never have to be in memory together.
    uLong crc = crc32(0, reinterpret_cast<const Bytef*>(type.data()), 4);
    for (std::uint32_t done = 0; done < kLength; done += 1u << 20) {
        crc = crc32(crc, reinterpret_cast<const Bytef*>(block.data()), 1u << 20);
    }
    // PNG stores its numbers with the highest byte first: kLength is 0x04100000 and becomes the
    // bytes 04 10 00 00.
    auto big_endian = [](std::uint32_t value) {
        return std::string{static_cast<char>(value >> 24), static_cast<char>(value >> 16),
                           static_cast<char>(value >> 8), static_cast<char>(value)};
    };
    write_all_icons();
    {
        // The braces around this part close the file before load() reads it; otherwise its last
        // bytes could still be in the stream's buffer.
        std::ofstream file(folder / "flip-vertical.png", std::ios::binary | std::ios::trunc);
        file << small.substr(0, kHeaderEnd) << big_endian(kLength) << type;
        for (std::uint32_t done = 0; done < kLength; done += 1u << 20) file << block;
        file << big_endian(static_cast<std::uint32_t>(crc)) << small.substr(kHeaderEnd);
        ASSERT_TRUE(file.good());
    }

    load();

    EXPECT_EQ(err.str(), "");
    ASSERT_EQ(textures.names(), kTextureNames);
    for (std::uint32_t y = 0; y < 32; ++y) {
        for (std::uint32_t x = 0; x < 32; ++x) {
            ASSERT_EQ(pixel_at(textures.uploads[1].rgba, 32, x, y), varied(x, y))
                << "pixel (" << x << ", " << y << ")";
        }
    }
}

// Runs 21 flavours in 13 sizes, each with and without interlacing, and reduces each of these
// images to two targets. The reference is not bled here, because decode_image_at_size returns the
// colours as the file has them and the bleeding is left to load_icons.
TEST_F(IconsTest, RowByRowDecodeGivesWhatAWholeImageDecodeGave) {
    const Flavour flavours[] = {
        {"grey 1-bit", SPNG_COLOR_TYPE_GRAYSCALE, 1, false},
        {"grey 2-bit", SPNG_COLOR_TYPE_GRAYSCALE, 2, false},
        {"grey 4-bit", SPNG_COLOR_TYPE_GRAYSCALE, 4, false},
        {"grey 8-bit", SPNG_COLOR_TYPE_GRAYSCALE, 8, false},
        {"grey 16-bit", SPNG_COLOR_TYPE_GRAYSCALE, 16, false},
        {"grey 1-bit, keyed", SPNG_COLOR_TYPE_GRAYSCALE, 1, true},
        {"grey 8-bit, keyed", SPNG_COLOR_TYPE_GRAYSCALE, 8, true},
        {"grey 16-bit, keyed", SPNG_COLOR_TYPE_GRAYSCALE, 16, true},
        {"grey and alpha 8-bit", SPNG_COLOR_TYPE_GRAYSCALE_ALPHA, 8, false},
        {"grey and alpha 16-bit", SPNG_COLOR_TYPE_GRAYSCALE_ALPHA, 16, false},
        {"RGB 8-bit", SPNG_COLOR_TYPE_TRUECOLOR, 8, false},
        {"RGB 16-bit", SPNG_COLOR_TYPE_TRUECOLOR, 16, false},
        {"RGB 8-bit, keyed", SPNG_COLOR_TYPE_TRUECOLOR, 8, true},
        {"RGB 16-bit, keyed", SPNG_COLOR_TYPE_TRUECOLOR, 16, true},
        {"palette 1-bit", SPNG_COLOR_TYPE_INDEXED, 1, false},
        {"palette 2-bit, alpha", SPNG_COLOR_TYPE_INDEXED, 2, true},
        {"palette 4-bit", SPNG_COLOR_TYPE_INDEXED, 4, false},
        {"palette 8-bit", SPNG_COLOR_TYPE_INDEXED, 8, false},
        {"palette 8-bit, alpha", SPNG_COLOR_TYPE_INDEXED, 8, true},
        {"RGBA 8-bit", SPNG_COLOR_TYPE_TRUECOLOR_ALPHA, 8, false},
        {"RGBA 16-bit", SPNG_COLOR_TYPE_TRUECOLOR_ALPHA, 16, false},
    };
    struct Size {
        std::uint32_t width;
        std::uint32_t height;
    };
    // Smaller than one interlace block, around 32, odd multiples, and up to
    // the 4096 pixels a side that icons used to be allowed.
    const Size sizes[] = {{1, 1},    {1, 37},   {37, 1},  {5, 3},    {7, 9},
                          {31, 33},  {32, 32},  {33, 31}, {64, 64},  {100, 7},
                          {257, 129}, {4096, 2}, {2, 4096}};
    // The second target is not square and shares no side with the first, so swapped sides or a
    // hard-coded 32 would show.
    const Size targets[] = {{32, 32}, {45, 7}};
    std::uint32_t seed = 1;
    for (const Flavour& flavour : flavours) {
        for (const Size& size : sizes) {
            for (const bool interlaced : {false, true}) {
                const std::string name = std::string(flavour.name) + ", " +
                                         std::to_string(size.width) + " x " +
                                         std::to_string(size.height) +
                                         (interlaced ? ", interlaced" : "");
                SCOPED_TRACE(name);
                const fs::path path = folder / "icon.png";
                // A new seed for each image gives each its own pixels, while the fixed start keeps
                // the whole run repeatable.
                write_flavoured_png(path, flavour, size.width, size.height, interlaced, ++seed);
                std::string error;
                const std::optional<RgbaImage> whole = reference_decode(path, error);
                ASSERT_TRUE(whole) << error;
                for (const Size& target : targets) {
                    const RgbaImage expected =
                        reference_resize(*whole, target.width, target.height);
                    const std::optional<RgbaImage> reduced =
                        decode_image_at_size(path.string(), target.width, target.height, error);
                    ASSERT_TRUE(reduced) << error;
                    EXPECT_EQ(reduced->width, target.width);
                    EXPECT_EQ(reduced->height, target.height);
                    EXPECT_TRUE(reduced->rgba == expected.rgba)
                        << "to " << target.width << " x " << target.height;
                }
            }
        }
    }
}

// The expected colours are worked out by hand here and do not come from reference_decode, so an
// error shared by the decoder and the reference would still be noticed.
TEST_F(IconsTest, EveryPngFlavourBecomesStraightRgba) {
    struct Case {
        const char* name;
        TestPng png;
        std::function<Rgba(std::uint32_t, std::uint32_t)> expected;
    };
    // The callback returns one pixel as the bytes to be encoded, for example six for 16-bit RGB.
    // bytes_per_pixel only sizes the reservation.
    auto filled = [](std::uint8_t color_type, std::uint8_t bit_depth, std::size_t bytes_per_pixel,
                     const std::function<std::vector<std::uint8_t>(std::uint32_t, std::uint32_t)>&
                         pixel) {
        TestPng png{32, 32, color_type, bit_depth, {}, {}, {}};
        png.data.reserve(32 * 32 * bytes_per_pixel);
        for (std::uint32_t y = 0; y < 32; ++y) {
            for (std::uint32_t x = 0; x < 32; ++x) {
                const std::vector<std::uint8_t> bytes = pixel(x, y);
                png.data.insert(png.data.end(), bytes.begin(), bytes.end());
            }
        }
        return png;
    };
    auto level = [](std::uint32_t x, std::uint32_t y) {
        // This wraps near the right edge: at (31, 31) it is 279, stored as 23. The source pixels
        // and the expected colours use the same function, so the wrap does not matter.
        return static_cast<std::uint8_t>(x * 8 + y);
    };

    // 16-bit samples repeat their byte (0xABAB), so any sensible reduction to
    // 8 bits gives 0xAB whatever byte order the writer used.
    TestPng palette = filled(SPNG_COLOR_TYPE_INDEXED, 8, 1, [](std::uint32_t x, std::uint32_t) {
        return std::vector<std::uint8_t>{static_cast<std::uint8_t>(x % 4)};
    });
    palette.palette = {255, 0, 0, 0, 255, 0, 0, 0, 255, 9, 8, 7};
    palette.palette_alpha = {255, 0, 128};  // the fourth entry has none: opaque
    // The second entry stays green although its alpha is 0: the decoder must not clear the colour
    // of a transparent pixel.
    const Rgba palette_colours[] = {{255, 0, 0, 255}, {0, 255, 0, 0}, {0, 0, 255, 128},
                                    {9, 8, 7, 255}};

    const Case cases[] = {
        {"grey", filled(SPNG_COLOR_TYPE_GRAYSCALE, 8, 1,
                        [&](std::uint32_t x, std::uint32_t y) {
                            return std::vector<std::uint8_t>{level(x, y)};
                        }),
         [&](std::uint32_t x, std::uint32_t y) {
             return Rgba{level(x, y), level(x, y), level(x, y), 255};
         }},
        {"grey with alpha", filled(SPNG_COLOR_TYPE_GRAYSCALE_ALPHA, 8, 2,
                                   [&](std::uint32_t x, std::uint32_t y) {
                                       return std::vector<std::uint8_t>{
                                           level(x, y), static_cast<std::uint8_t>(255 - y)};
                                   }),
         [&](std::uint32_t x, std::uint32_t y) {
             return Rgba{level(x, y), level(x, y), level(x, y),
                         static_cast<std::uint8_t>(255 - y)};
         }},
        {"RGB without alpha", filled(SPNG_COLOR_TYPE_TRUECOLOR, 8, 3,
                                     [](std::uint32_t x, std::uint32_t y) {
                                         const Rgba p = varied(x, y);
                                         return std::vector<std::uint8_t>{p[0], p[1], p[2]};
                                     }),
         [](std::uint32_t x, std::uint32_t y) {
             const Rgba p = varied(x, y);
             return Rgba{p[0], p[1], p[2], 255};
         }},
        {"16-bit RGBA", filled(SPNG_COLOR_TYPE_TRUECOLOR_ALPHA, 16, 8,
                               [](std::uint32_t x, std::uint32_t y) {
                                   const Rgba p = varied(x, y);
                                   return std::vector<std::uint8_t>{p[0], p[0], p[1], p[1],
                                                                    p[2], p[2], p[3], p[3]};
                               }),
         varied},
        {"16-bit grey", filled(SPNG_COLOR_TYPE_GRAYSCALE, 16, 2,
                               [&](std::uint32_t x, std::uint32_t y) {
                                   return std::vector<std::uint8_t>{level(x, y), level(x, y)};
                               }),
         [&](std::uint32_t x, std::uint32_t y) {
             return Rgba{level(x, y), level(x, y), level(x, y), 255};
         }},
        {"palette with transparency", palette,
         [&](std::uint32_t x, std::uint32_t) { return palette_colours[x % 4]; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = folder / "icon.png";
        write_test_png(path, c.png);
        std::string error;
        const std::optional<RgbaImage> image = decode_image_at_size(path.string(), 32, 32, error);
        ASSERT_TRUE(image) << error;
        ASSERT_EQ(image->width, 32u);
        ASSERT_EQ(image->height, 32u);
        ASSERT_EQ(image->rgba.size(), 32u * 32u * 4u);
        for (std::uint32_t y = 0; y < 32; ++y) {
            for (std::uint32_t x = 0; x < 32; ++x) {
                ASSERT_EQ(pixel_at(image->rgba, 32, x, y), c.expected(x, y))
                    << "pixel (" << x << ", " << y << ")";
            }
        }
    }
}

TEST_F(IconsTest, BadIconLeavesOnlyItsFieldEmpty) {
    // The start of a JFIF file and its end marker.
    const char jpeg_bytes[] = "\xFF\xD8\xFF\xE0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00"
                              "\xFF\xD9";
    // The data contains zero bytes, so the length is given explicitly, without the terminator that
    // the literal adds; a plain conversion from const char* would stop at the first zero.
    const std::string jpeg(jpeg_bytes, sizeof jpeg_bytes - 1);
    write_test_png(folder / "whole.png", rgba_png(32, 32));
    const std::string whole = read_file_bytes(folder / "whole.png");
    fs::remove(folder / "whole.png");

    struct Case {
        const char* name;
        std::function<void(const fs::path&)> make;  // writes the broken zoom-minus.png
        const char* reason;  // nullptr: any reason
    };
    // The cases fail at different stages: some when the file is opened or its kind is checked,
    // others in the decoder. The truncated one keeps 60 bytes, enough for the signature and
    // header, which end at byte 33, but not for the whole image.
    const Case cases[] = {
        {"missing", [](const fs::path&) {}, "No such file or directory"},
        {"JPEG named .png", [&](const fs::path& p) { write_file_bytes(p, jpeg); }, nullptr},
        {"truncated", [&](const fs::path& p) { write_file_bytes(p, whole.substr(0, 60)); },
         nullptr},
        {"empty", [](const fs::path& p) { write_file_bytes(p, ""); }, nullptr},
        {"a folder", [](const fs::path& p) { fs::create_directory(p); }, "Is a directory"},
        {"a link to a device", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); },
         "not a regular file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears what the case before left behind. Writing an icon over a folder would fail, and
        // writing through the link would send the bytes to the device; remove_all deletes the link
        // itself and not its target.
        fs::remove_all(folder / "zoom-minus.png");
        write_all_icons();
        // Each make starts from a free path, since neither a folder nor a link can be created
        // where a file already stands.
        fs::remove(folder / "zoom-minus.png");
        c.make(folder / "zoom-minus.png");
        FakeTextureStore store;
        PixelEditor fresh;
        std::ostringstream lines;

        load_icons(store, fresh, folder_text(), lines);

        EXPECT_TRUE(fresh.flip_horizontal_icon.has_value());
        EXPECT_TRUE(fresh.flip_vertical_icon.has_value());
        EXPECT_TRUE(fresh.zoom_in_icon.has_value());
        EXPECT_FALSE(fresh.zoom_out_icon.has_value());
        EXPECT_EQ(store.names(),
                  (std::vector<std::string>{"flip-horizontal", "flip-vertical", "zoom-plus"}));
        const std::string prefix = "Could not load icon " + folder_text() + "zoom-minus.png: ";
        const std::string line = lines.str();
        // The texts for system errors and for the file kind are fixed and are compared in full.
        // For the decoder's own messages it is enough that there is one.
        if (c.reason != nullptr) {
            EXPECT_EQ(line, prefix + c.reason + "\n");
        } else {
            EXPECT_EQ(line.rfind(prefix, 0), 0u) << line;
            // The extra 1 is the newline, so at least one character of reason has to stand between
            // the prefix and the end of the line.
            EXPECT_GT(line.size(), prefix.size() + 1) << "no reason given";
            EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1) << line;
            EXPECT_EQ(line.back(), '\n');
        }
    }
}

// A named pipe in place of an icon is refused at once (opening one to read
// waits for a writer, which may never come): the start goes on and the
// button shows its text label.
TEST_F(IconsTest, ANamedPipeIsRefusedAtOnce) {
    write_all_icons();
    // mkfifo fails when the path already exists, so the good icon has to go first.
    fs::remove(folder / "zoom-minus.png");
    ASSERT_EQ(mkfifo((folder / "zoom-minus.png").c_str(), 0600), 0);
    // The load runs in a child process because an open that waits for a writer would hold up the
    // test process itself. What the child changes in memory is not seen here, so the store and
    // editor are made inside it and the outcome comes back as one string.
    const std::string outcome = text_from_child([&] {
        FakeTextureStore store;
        PixelEditor fresh;
        std::ostringstream lines;
        load_icons(store, fresh, folder_text(), lines);
        std::string loaded;
        for (const std::string& name : store.names()) loaded += name + " ";
        return loaded + "| " + lines.str();
    });
    EXPECT_EQ(outcome, "flip-horizontal flip-vertical zoom-plus | Could not load icon " +
                           folder_text() + "zoom-minus.png: not a regular file\n");
}

// The line names the file with what a terminal would take as a control
// escaped, as every status line does.
TEST_F(IconsTest, TheLineEscapesControlCharactersInTheFolderName) {
    // The literal is split before 2J because a hex escape takes as many hex digits as follow, and
    // the 2 would be read as part of \x9B. The bytes C2 9B are the UTF-8 form of the control
    // character U+009B, so checking only for bytes below 0x20 would not be enough.
    const fs::path inner = folder / "e\x1B]0;t\x07\xC2\x9B" "2J";
    fs::create_directory(inner);
    FakeTextureStore store;
    PixelEditor fresh;
    std::ostringstream lines;
    load_icons(store, fresh, inner.string() + "/", lines);
    // The control character of two bytes is expected as two escapes, one for each byte, while
    // printable characters around it stay as they are. The folder is empty, so the same text has
    // to appear in the lines of all four icons.
    const std::string shown = folder_text() + "e\\x1B]0;t\\x07\\xC2\\x9B2J/";
    EXPECT_EQ(lines.str(), "Could not load icon " + shown + "flip-horizontal.png: No such file or directory\n"
                           "Could not load icon " + shown + "flip-vertical.png: No such file or directory\n"
                           "Could not load icon " + shown + "zoom-plus.png: No such file or directory\n"
                           "Could not load icon " + shown + "zoom-minus.png: No such file or directory\n");
}

TEST_F(IconsTest, NoIconFilesLeaveAllFieldsEmpty) {
    load();
    for (const auto* field : icon_fields(editor)) EXPECT_FALSE(field->has_value());
    EXPECT_TRUE(textures.uploads.empty());
    const std::string lines = err.str();
    // One line per icon: a failure must not stop load_icons from trying the icons after it.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 4) << lines;
}

// Counts textures over two loads into one editor. The first load uploads 100 to 103 and the second
// 104 to 107, and by the end each of the eight ids must have been released exactly once.
TEST_F(IconsTest, TexturesAreReleasedWhenReplacedOrWhenTheEditorGoes) {
    write_all_icons();
    {
        PixelEditor scoped;
        load_icons(textures, scoped, folder_text(), err);
        ASSERT_EQ(textures.uploads.size(), 4u);
        EXPECT_TRUE(textures.released.empty());

        // Loading again drops the handles the fields held.
        load_icons(textures, scoped, folder_text(), err);
        ASSERT_EQ(textures.uploads.size(), 8u);
        // Only the replaced textures are gone, in the order in which the icons are loaded. The
        // second set is still held by the editor.
        EXPECT_EQ(textures.released, (std::vector<std::uintptr_t>{100, 101, 102, 103}));
    }
    std::vector<std::uintptr_t> released = textures.released;
    // Sorted because the last four are released as the editor's members are destroyed, and that
    // order depends on how its fields are declared. A missing or doubled id would still make the
    // lists differ.
    std::sort(released.begin(), released.end());
    EXPECT_EQ(released,
              (std::vector<std::uintptr_t>{100, 101, 102, 103, 104, 105, 106, 107}));
    EXPECT_EQ(err.str(), "");
}

// All three files hold the same PNG data, so only the name can make the difference: upper case is
// accepted, and the content is not looked at when the extension is another one or absent.
TEST_F(IconsTest, ExtensionChoosesTheDecoder) {
    write_test_png(folder / "upper.PNG", rgba_png(32, 32));
    write_test_png(folder / "really-a-png.bmp", rgba_png(32, 32));
    write_test_png(folder / "no-extension", rgba_png(32, 32));
    std::string error;
    EXPECT_TRUE(decode_image_at_size((folder / "upper.PNG").string(), 32, 32, error)) << error;
    for (const char* name : {"really-a-png.bmp", "no-extension"}) {
        SCOPED_TRACE(name);
        // Without this the message from the first name could make the check for the second one
        // pass.
        error.clear();
        EXPECT_FALSE(decode_image_at_size((folder / name).string(), 32, 32, error));
        EXPECT_EQ(error, "unsupported image format");
    }
}

// Patches the size in a PNG's header (and the header's CRC) without adding
// the pixels such a size needs.
std::string with_claimed_size(std::string png, std::uint32_t width, std::uint32_t height) {
    // Writes the highest byte first, as PNG does. The width is at byte 16, after the 8 signature
    // bytes, the chunk length and the chunk type, and the height follows at 20.
    auto put = [&](std::size_t at, std::uint32_t value) {
        for (int i = 0; i < 4; ++i) {
            png[at + static_cast<std::size_t>(i)] = static_cast<char>(value >> (24 - 8 * i));
        }
    };
    put(16, width);
    put(20, height);
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = 12; i < 12 + 4 + 13; ++i) {  // "IHDR" and its 13 bytes
        crc ^= static_cast<std::uint8_t>(png[i]);
        // The inner subtraction gives all ones when the lowest bit is set and zero otherwise, so
        // the constant is mixed in only for a set bit, without a branch.
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    // The CRC follows the 13 header bytes at 16 + 13 = 29. If it were left as it was, the file
    // could be turned down for a bad checksum and the size would never be looked at.
    put(29, ~crc);
    return png;
}

TEST_F(IconsTest, ClaimedSizeWithoutItsPixelsFailsAndOverlyWideIsRefused) {
    // Unpacked, this file has only two rows of 1 + 2 * 4 bytes, 18 in all. A row a million pixels
    // wide needs 4,000,001 bytes, and at width 1 the data is used up after three rows of 5, so the
    // decoder has to stop early in both directions.
    write_test_png(folder / "small.png", rgba_png(2, 2));
    const std::string small = read_file_bytes(folder / "small.png");
    const std::string too_wide = "image width exceeds user limit";
    struct Case {
        const char* name;
        std::uint32_t width;
        std::uint32_t height;
        bool refused_for_width;  // else it fails when the pixels run out
    };
    // The limit lies between 1,000,000 and 1,000,001 pixels of width. Height has none, since the
    // image is reduced row by row and only the width decides how large a row gets.
    const Case cases[] = {
        {"a million and one wide", 1'000'001, 1, true},
        {"2^30 wide", 1u << 30, 1, true},
        {"PNG's widest", 0x7FFFFFFF, 1, true},
        {"a million wide", 1'000'000, 1, false},
        {"2^30 tall", 1, 1u << 30, false},
        {"PNG's tallest", 1, 0x7FFFFFFF, false},
        {"both large", 100000, 100000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = folder / "huge.png";
        write_file_bytes(path, with_claimed_size(small, c.width, c.height));
        std::string error;
        EXPECT_FALSE(decode_image_at_size(path.string(), 32, 32, error));
        EXPECT_FALSE(error.empty());
        if (c.refused_for_width) {
            EXPECT_EQ(error, too_wide);
        } else {
            EXPECT_NE(error, too_wide);
            // A tall image must fail for its lack of pixels and not through some limit on height,
            // so the message may not mention height.
            EXPECT_EQ(error.find("height"), std::string::npos) << error;
        }
    }
}

TEST_F(IconsTest, EachTargetPixelTakesTheSourcePixelUnderItsCentre) {
    struct Case {
        const char* name;
        std::uint32_t source_width;
        std::uint32_t target_width;
        std::vector<std::uint32_t> columns;  // source column per target column
    };
    // Worked examples of (2i + 1) * source / (2 * target), rounded down. From 8 to 3 this gives 8
    // / 6 = 1, 24 / 6 = 4 and 40 / 6 = 6; from 3 to 8, target 3 gives 21 / 16 = 1.
    const Case cases[] = {
        {"same size", 4, 4, {0, 1, 2, 3}},
        {"doubled", 2, 4, {0, 0, 1, 1}},
        {"halved", 8, 4, {1, 3, 5, 7}},
        {"3 to 8", 3, 8, {0, 0, 0, 1, 1, 2, 2, 2}},
        {"8 to 3", 8, 3, {1, 4, 6}},
        {"1 to 5", 1, 5, {0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Rows and columns use the same rule: check both with a transposed copy.
        for (const bool vertical : {false, true}) {
            SCOPED_TRACE(vertical ? "rows" : "columns");
            TestPng source{vertical ? 1 : c.source_width, vertical ? c.source_width : 1,
                           SPNG_COLOR_TYPE_TRUECOLOR_ALPHA, 8, {}, {}, {}};
            for (std::uint32_t i = 0; i < c.source_width; ++i) {
                // The red value is the source index, so the result shows directly which pixel was
                // taken. The other three channels are constant and only have to survive.
                source.data.insert(source.data.end(), {static_cast<std::uint8_t>(i), 7, 8, 9});
            }
            write_test_png(folder / "source.png", source);
            std::string error;
            const std::optional<RgbaImage> resized =
                decode_image_at_size((folder / "source.png").string(),
                                     vertical ? 1 : c.target_width, vertical ? c.target_width : 1,
                                     error);
            ASSERT_TRUE(resized) << error;
            ASSERT_EQ(resized->rgba.size(), std::size_t{c.target_width} * 4);
            for (std::uint32_t i = 0; i < c.target_width; ++i) {
                EXPECT_EQ(pixel_at(resized->rgba, resized->width, vertical ? 0 : i,
                                   vertical ? i : 0),
                          (Rgba{static_cast<std::uint8_t>(c.columns[i]), 7, 8, 9}))
                    << "target " << i;
            }
        }
    }
}

// Loads the icons from the source tree, so a damaged, missing or wrongly sized one fails here. It
// needs no temporary folder and therefore does not use the fixture.
TEST(ShippedIcons, AllFourLoadAt32By32AndShowSomething) {
    FakeTextureStore textures;
    PixelEditor editor;
    std::ostringstream err;
    load_icons(textures, editor, std::string(test_paths::kSourceDir) + "/data/", err);
    EXPECT_EQ(err.str(), "");
    ASSERT_EQ(textures.names(), kTextureNames);
    for (const auto* field : icon_fields(editor)) EXPECT_TRUE(field->has_value());
    for (const char* file : kFiles) {
        SCOPED_TRACE(file);
        std::string error;
        const std::string path = std::string(test_paths::kSourceDir) + "/data/" + file;
        // Drawn at the size they are shown at, so nothing is lost to the reduction.
        const auto stored = reference_decode(path, error);
        ASSERT_TRUE(stored) << error;
        EXPECT_EQ(stored->width, 32u);
        EXPECT_EQ(stored->height, 32u);
        const auto image = decode_image_at_size(path, 32, 32, error);
        ASSERT_TRUE(image) << error;
        // From 32 to 32 each pixel maps to itself, so the decoded image must equal the stored one
        // byte for byte.
        EXPECT_EQ(image->rgba, stored->rgba);
        // Drawn on a transparent background: some pixels opaque, the corners clear.
        std::size_t opaque = 0;
        // Starts at byte 3 and steps by 4, which visits the alpha values only; each comparison
        // adds 0 or 1 to the count.
        for (std::size_t i = 3; i < image->rgba.size(); i += 4) opaque += image->rgba[i] == 255;
        EXPECT_GT(opaque, 50u);
        EXPECT_EQ(pixel_at(image->rgba, 32, 0, 0)[3], 0);
        EXPECT_EQ(pixel_at(image->rgba, 32, 31, 31)[3], 0);
    }
}

}  // namespace

// Works on small images written out by hand. Only the colour of a pixel with alpha 0 may change;
// its alpha stays 0, so it remains invisible. In the first case the middle pixel is two steps from
// both red and blue and takes red.
TEST(BleedIntoTransparent, TransparentPixelsTakeTheNearestVisibleColour) {
    constexpr Rgba kClear{0, 0, 0, 0};
    constexpr Rgba kRed{255, 0, 0, 255};
    constexpr Rgba kBlue{0, 0, 255, 255};
    constexpr Rgba kHalf{10, 20, 30, 128};
    struct Case {
        const char* name;
        std::uint32_t width;
        std::vector<Rgba> pixels;
        std::vector<Rgba> expected;
    };
    const Case cases[] = {
        {"a row between two colours, ties to the first", 5,
         {kRed, kClear, kClear, kClear, kBlue},
         {kRed, {255, 0, 0, 0}, {255, 0, 0, 0}, {0, 0, 255, 0}, kBlue}},
        {"all round one pixel, diagonals too", 3,
         {kClear, kClear, kClear, kClear, kBlue, kClear, kClear, kClear, kClear},
         {{0, 0, 255, 0}, {0, 0, 255, 0}, {0, 0, 255, 0}, {0, 0, 255, 0}, kBlue, {0, 0, 255, 0},
          {0, 0, 255, 0}, {0, 0, 255, 0}, {0, 0, 255, 0}}},
        {"half-transparent pixels keep their colour and lend it", 2,
         {kHalf, kClear},
         {kHalf, {10, 20, 30, 0}}},
        {"farther than one pixel", 4,
         {kClear, kClear, kClear, kRed},
         {{255, 0, 0, 0}, {255, 0, 0, 0}, {255, 0, 0, 0}, kRed}},
        {"nothing visible: unchanged", 2,
         {{5, 6, 7, 0}, kClear, kClear, {1, 2, 3, 0}},
         {{5, 6, 7, 0}, kClear, kClear, {1, 2, 3, 0}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RgbaImage image;
        image.width = c.width;
        // The height follows from the number of pixels, so the list must be a whole number of
        // rows: 9 pixels at width 3 give 3 rows.
        image.height = static_cast<std::uint32_t>(c.pixels.size()) / c.width;
        for (const Rgba& p : c.pixels) image.rgba.insert(image.rgba.end(), p.begin(), p.end());
        bleed_into_transparent(image);
        std::vector<Rgba> result;
        for (std::size_t i = 0; i < image.rgba.size(); i += 4) {
            result.push_back(
                {image.rgba[i], image.rgba[i + 1], image.rgba[i + 2], image.rgba[i + 3]});
        }
        EXPECT_EQ(result, c.expected);
    }
}

// Checks that load_icons really applies the bleeding before it uploads. When a texture is drawn
// with smoothing, neighbouring pixels are mixed, and black behind the transparent ones would
// darken the edge of the shape.
TEST_F(IconsTest, UploadedIconsHaveNoBlackBehindTheirTransparentPixels) {
    // A red disc-like block on transparent black, as icon files have it.
    TestPng png{32, 32, SPNG_COLOR_TYPE_TRUECOLOR_ALPHA, 8, {}, {}, {}};
    png.data.assign(32 * 32 * 4, 0);
    for (std::uint32_t y = 8; y < 24; ++y) {
        for (std::uint32_t x = 8; x < 24; ++x) {
            const std::size_t at = (std::size_t{y} * 32 + x) * 4;
            png.data[at] = 200;
            png.data[at + 3] = 255;
        }
    }
    for (const char* file : kFiles) write_test_png(folder / file, png);
    load();
    ASSERT_EQ(textures.uploads.size(), 4u);
    for (const FakeTextureStore::Upload& upload : textures.uploads) {
        SCOPED_TRACE(upload.name);
        EXPECT_EQ(pixel_at(upload.rgba, 32, 16, 16), (Rgba{200, 0, 0, 255}));
        // This pixel touches the block, which starts at x = 8, and the corner checked next lies
        // eight pixels away from it in both directions. Both must take the red and keep alpha 0,
        // so the colour has to reach the whole image and not just one ring.
        EXPECT_EQ(pixel_at(upload.rgba, 32, 7, 16), (Rgba{200, 0, 0, 0}));
        EXPECT_EQ(pixel_at(upload.rgba, 32, 0, 0), (Rgba{200, 0, 0, 0}));
    }
}
