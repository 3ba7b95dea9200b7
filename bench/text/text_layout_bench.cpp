// The cost of one palette name: shaping with font fallback, then drawing.
// A name of 500 distinct CJK ideographs is the heavy case: a CJK font
// (fonts-noto-cjk) makes the drawing real, without one every letter is the
// missing-glyph box.
#include <string>

#include <benchmark/benchmark.h>

#include "text/font_faces.h"
#include "text/text_layout.h"

namespace {

std::string utf8(char32_t c) {
    std::string out;
    if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    }
    out += static_cast<char>(0x80 | (c & 0x3F));
    return out;
}

// Name `n` of 40: 500 ideographs no other name has.
std::string cjk_name(int n) {
    std::string name;
    for (int i = 0; i < 500; ++i) name += utf8(static_cast<char32_t>(0x4E00 + n * 500 + i));
    return name;
}

void BM_LayOutCjkName(benchmark::State& state) {
    FontFaces faces;
    int n = 0;
    for (auto _ : state) {
        TextLayout layout = lay_out_text(faces, cjk_name(n++ % 40), 13.0f);
        benchmark::DoNotOptimize(layout);
    }
}
BENCHMARK(BM_LayOutCjkName)->Unit(benchmark::kMillisecond);

// Drawing, cut at `range(0)` pixels: the largest texture, or a wide window.
void BM_DrawCjkName(benchmark::State& state) {
    FontFaces faces;
    const TextLayout layout = lay_out_text(faces, cjk_name(0), 13.0f);
    for (auto _ : state) {
        TextImage image = draw_text(faces, layout, 0xFFFFFF, static_cast<int>(state.range(0)));
        benchmark::DoNotOptimize(image);
    }
}
BENCHMARK(BM_DrawCjkName)->Arg(8192)->Arg(1280)->Unit(benchmark::kMillisecond);

void BM_LayOutAndDrawShortName(benchmark::State& state) {
    FontFaces faces;
    for (auto _ : state) {
        TextImage image = draw_text(faces, lay_out_text(faces, "DawnBringer 32", 13.0f), 0xFFFFFF, 8192);
        benchmark::DoNotOptimize(image);
    }
}
BENCHMARK(BM_LayOutAndDrawShortName)->Unit(benchmark::kMicrosecond);

}  // namespace
