/*
 * Turns FreeType bitmaps into float RGBA pixels at the size shown, and single characters into byte
 * images. draw_glyph opens the face, sets its size, loads the glyph and passes the rendered bitmap
 * to ink_of, which resamples it with colour premultiplied by alpha. draw_glyph then divides the
 * alpha out again. The size must be set before the glyph is loaded, and the bitmap read before the
 * face's one glyph slot is loaded again.
 */
#include "text/glyph_ink.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

// The given colour tints coverage bitmaps only; BGRA bitmaps keep their own. An empty bitmap gives
// a default Ink.
Ink ink_of(const FT_Bitmap& bitmap, int left, int top, float scale, const float color[3]) {
    Ink ink;
    const int source_w = static_cast<int>(bitmap.width);
    const int source_h = static_cast<int>(bitmap.rows);
    if (source_w == 0 || source_h == 0 || bitmap.buffer == nullptr) return ink;
    const bool bgra = bitmap.pixel_mode == FT_PIXEL_MODE_BGRA;
    const auto sample = [&](int x, int y, float out[4]) {
        const unsigned char* row = bitmap.buffer + static_cast<std::ptrdiff_t>(y) * bitmap.pitch;
        if (bgra) {
            const unsigned char* p = row + x * 4;
            out[0] = p[2] / 255.0f;
            out[1] = p[1] / 255.0f;
            out[2] = p[0] / 255.0f;
            out[3] = p[3] / 255.0f;
            return;
        }
        float coverage = 0.0f;
        if (bitmap.pixel_mode == FT_PIXEL_MODE_MONO) {
            // The leftmost pixel is the highest bit: x = 10 reads byte 1 with mask 0x20.
            coverage = (row[x / 8] & (0x80 >> (x % 8))) != 0 ? 1.0f : 0.0f;
        } else if (bitmap.pixel_mode == FT_PIXEL_MODE_GRAY) {
            coverage = row[x] / static_cast<float>(bitmap.num_grays > 1 ? bitmap.num_grays - 1 : 255);
        }
        // Premultiplied like FreeType's BGRA pixels, so transparent pixels add no colour to the
        // average.
        for (int k = 0; k < 3; ++k) out[k] = color[k] * coverage;
        out[3] = coverage;
    };
    ink.left = static_cast<int>(std::lround(static_cast<float>(left) * scale));
    ink.top = static_cast<int>(std::lround(static_cast<float>(top) * scale));
    // At least one pixel remains: 3 pixels at scale 0.1 round to 0 and become 1.
    ink.width = std::max(1, static_cast<int>(std::lround(static_cast<float>(source_w) * scale)));
    ink.height = std::max(1, static_cast<int>(std::lround(static_cast<float>(source_h) * scale)));
    ink.rgba.assign(static_cast<std::size_t>(ink.width * ink.height * 4), 0.0f);
    // Area average: every source pixel counts once, the way a picture shrinks.
    for (int y = 0; y < ink.height; ++y) {
        const int y0 = y * source_h / ink.height;
        // Shrinking 5 rows to 2 averages rows 0-1, then 2-4. When enlarging, the range could be
        // empty; the max keeps one row, so count is never zero.
        const int y1 = std::max(y0 + 1, (y + 1) * source_h / ink.height);
        for (int x = 0; x < ink.width; ++x) {
            const int x0 = x * source_w / ink.width;
            const int x1 = std::max(x0 + 1, (x + 1) * source_w / ink.width);
            float sum[4] = {0, 0, 0, 0};
            for (int sy = y0; sy < y1; ++sy) {
                for (int sx = x0; sx < x1; ++sx) {
                    float p[4];
                    sample(sx, sy, p);
                    for (int k = 0; k < 4; ++k) sum[k] += p[k];
                }
            }
            const float count = static_cast<float>((y1 - y0) * (x1 - x0));
            float* out = &ink.rgba[static_cast<std::size_t>((y * ink.width + x) * 4)];
            for (int k = 0; k < 4; ++k) out[k] = sum[k] / count;
        }
    }
    return ink;
}

std::optional<TextImage> draw_glyph(FontFaces& faces, const FontFile& font, char32_t code_point,
                                    float size) {
    FT_Face face = open_face(faces, font);
    if (face == nullptr) return std::nullopt;
    FT_Int32 flags = FT_LOAD_RENDER;
    float scale = 1.0f;
    bool sized = false;
    if (FT_HAS_COLOR(face) && face->num_fixed_sizes > 0) {
        const int strike = color_strike(face, size);
        sized = FT_Select_Size(face, strike) == 0;
        // y_ppem is in 64ths of a pixel: 6400 is a 100-pixel strike, and size 25 gives scale 0.25.
        scale = size / (static_cast<float>(face->available_sizes[strike].y_ppem) / 64.0f);
        flags |= FT_LOAD_COLOR;
    } else {
        // The fraction of size is dropped, and scale stays 1 because FreeType renders at this size
        // itself.
        sized = FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(size)) == 0;
        if (FT_HAS_COLOR(face)) flags |= FT_LOAD_COLOR;
    }
    const FT_UInt index = FT_Get_Char_Index(face, code_point);
    // Index 0 means the font lacks the character; without this test its missing-glyph shape would
    // be drawn.
    if (!sized || index == 0 || FT_Load_Glyph(face, index, flags) != 0 ||
        face->glyph->bitmap.buffer == nullptr) {
        return std::nullopt;
    }
    constexpr float kWhite[3] = {1.0f, 1.0f, 1.0f};
    const FT_GlyphSlot slot = face->glyph;
    const Ink ink = ink_of(slot->bitmap, slot->bitmap_left, slot->bitmap_top, scale, kWhite);
    TextImage image;
    image.width = ink.width;
    image.height = ink.height;
    image.baseline = ink.top;
    image.advance = static_cast<float>(slot->advance.x) / 64.0f * scale;
    image.rgba.reserve(ink.rgba.size());
    for (std::size_t i = 0; i < ink.rgba.size(); i += 4) {
        const float alpha = ink.rgba[i + 3];
        // Back from premultiplied to straight colour, as the atlas takes it.
        for (std::size_t k = 0; k < 3; ++k) {
            // Premultiplied 0.25 at alpha 0.5 gives 127.5, cut to 127. The zero test avoids
            // dividing by zero on transparent pixels.
            const float straight = alpha <= 0.0f ? 0.0f : ink.rgba[i + k] / alpha * 255.0f;
            image.rgba.push_back(static_cast<std::uint8_t>(std::clamp(straight, 0.0f, 255.0f)));
        }
        image.rgba.push_back(static_cast<std::uint8_t>(std::lround(alpha * 255.0f)));
    }
    return image;
}
