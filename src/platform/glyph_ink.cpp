/*
 * Turns a FreeType bitmap into premultiplied float ink at a scaled size. A lambda hides the pixel
 * format by giving every source pixel as premultiplied RGBA. The loops then average the block of
 * source pixels under each output pixel; as the values are premultiplied, transparent pixels do
 * not tint the edges.
 */
#include "platform/glyph_ink.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

Ink ink_of(const FT_Bitmap& bitmap, int left, int top, float scale, const float color[3]) {
    Ink ink;
    const int source_w = static_cast<int>(bitmap.width);
    const int source_h = static_cast<int>(bitmap.rows);
    // A glyph without pixels, such as a space, returns ink of zero size with its offsets left at
    // 0.
    if (source_w == 0 || source_h == 0 || bitmap.buffer == nullptr) return ink;
    const bool bgra = bitmap.pixel_mode == FT_PIXEL_MODE_BGRA;
    const auto sample = [&](int x, int y, float out[4]) {
        const unsigned char* row = bitmap.buffer + static_cast<std::ptrdiff_t>(y) * bitmap.pitch;
        if (bgra) {
            // FreeType's BGRA is premultiplied already, so only the order and range change and
            // `color` is not applied.
            const unsigned char* p = row + x * 4;
            out[0] = p[2] / 255.0f;
            out[1] = p[1] / 255.0f;
            out[2] = p[0] / 255.0f;
            out[3] = p[3] / 255.0f;
            return;
        }
        float coverage = 0.0f;
        if (bitmap.pixel_mode == FT_PIXEL_MODE_MONO) {
            // The highest bit is the leftmost pixel: x = 10 tests 0x20 in byte 1.
            coverage = (row[x / 8] & (0x80 >> (x % 8))) != 0 ? 1.0f : 0.0f;
        } else if (bitmap.pixel_mode == FT_PIXEL_MODE_GRAY) {
            coverage = row[x] / static_cast<float>(bitmap.num_grays > 1 ? bitmap.num_grays - 1 : 255);
        }
        for (int k = 0; k < 3; ++k) out[k] = color[k] * coverage;
        out[3] = coverage;
    };
    ink.left = static_cast<int>(std::lround(static_cast<float>(left) * scale));
    ink.top = static_cast<int>(std::lround(static_cast<float>(top) * scale));
    // At least one pixel each way, so a tiny scale neither loses the glyph nor makes the loops
    // divide by zero.
    ink.width = std::max(1, static_cast<int>(std::lround(static_cast<float>(source_w) * scale)));
    ink.height = std::max(1, static_cast<int>(std::lround(static_cast<float>(source_h) * scale)));
    ink.rgba.assign(static_cast<std::size_t>(ink.width * ink.height * 4), 0.0f);
    // Area average: every source pixel counts once, the way a picture shrinks.
    for (int y = 0; y < ink.height; ++y) {
        // Ten rows shrunk to four give the blocks 0-1, 2-4, 5-6 and 7-9, without gap or overlap.
        // When enlarging, the max with y0 + 1 keeps a block from being empty, so source rows
        // repeat.
        const int y0 = y * source_h / ink.height;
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
