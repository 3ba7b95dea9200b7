// Palette names as the program draws them on screen: a Hebrew name reads
// right to left as another text engine (Pango) draws it with the same font,
// an emoji ZWJ sequence is one emoji wide, and tabs, line breaks and control
// characters show as Pango shows them. The program and Pango both see
// the fixed font set of the text layout tests (tests/text/fonts.conf.in).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/e2e_harness.h"
#include "harness/test_paths.h"
#include "e2e/e2e_screen.h"

namespace e2e {
namespace {

constexpr Color kWindowBackground{15, 15, 15};
constexpr Color kRed{255, 0, 0};
constexpr Color kGreen{0, 255, 0};
constexpr Color kBlue{0, 0, 255};
constexpr Color kYellow{255, 255, 0};
constexpr Color kMagenta{255, 0, 255};
constexpr Color kCyan{0, 255, 255};

// DejaVu Sans: ascent plus descent is 2384 of its 2048 units per em. The
// program fills a line with them, as ImGui sizes its fonts.
constexpr double kDejaVuEmPerLine = 2048.0 / 2384.0;

// How alike (see likeness) the digits in a box must be to Pango's: the same
// digits at 150 % give 0.9999, one digit in four another 0.89, two 0.79.
constexpr double kSameDigits = 0.95;

// A grey picture, 0 for the background and up to 255 for full ink.
struct Grey {
    int width = 0;
    int height = 0;
    std::vector<double> value;
    double at(int x, int y) const { return value[static_cast<std::size_t>(y * width + x)]; }
};

int ink_of(Color c, Color background) {
    return std::max({std::abs(c.r - background.r), std::abs(c.g - background.g),
                     std::abs(c.b - background.b)});
}

// The bounding box of the pixels of `within` that differ from `background`
// by more than `threshold` (the panel's separator lines differ by about 56).
std::optional<Rect> ink_box(const Image& image, const Rect& within, Color background, int threshold) {
    int left = within.right(), top = within.bottom(), right = within.x - 1, bottom = within.y - 1;
    for (int y = within.y; y < within.bottom(); ++y) {
        for (int x = within.x; x < within.right(); ++x) {
            if (ink_of(image.at(x, y), background) <= threshold) continue;
            left = std::min(left, x);
            right = std::max(right, x);
            top = std::min(top, y);
            bottom = std::max(bottom, y);
        }
    }
    if (right < left) return std::nullopt;
    return Rect{left, top, right - left + 1, bottom - top + 1};
}

Grey grey_of(const Image& image, const Rect& box, Color background) {
    Grey grey{box.width, box.height, {}};
    for (int y = box.y; y < box.bottom(); ++y)
        for (int x = box.x; x < box.right(); ++x)
            grey.value.push_back(ink_of(image.at(x, y), background));
    return grey;
}

// Normalised cross-correlation of `a` with `b` stretched to a's size: 1 for
// the same picture, near 0 for unrelated ones. Anti-aliasing and a pixel of
// difference in hinting lower it a little, letters in another order a lot.
double likeness(const Grey& a, const Grey& b) {
    std::vector<double> x = a.value;
    std::vector<double> y;
    for (int row = 0; row < a.height; ++row) {
        for (int col = 0; col < a.width; ++col) {
            const int bx = std::min(b.width - 1, col * b.width / a.width);
            const int by = std::min(b.height - 1, row * b.height / a.height);
            y.push_back(b.at(bx, by));
        }
    }
    const auto mean = [](const std::vector<double>& v) {
        double sum = 0;
        for (double d : v) sum += d;
        return sum / static_cast<double>(v.size());
    };
    const double mx = mean(x), my = mean(y);
    double sxy = 0, sxx = 0, syy = 0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        sxy += (x[i] - mx) * (y[i] - my);
        sxx += (x[i] - mx) * (x[i] - mx);
        syy += (y[i] - my) * (y[i] - my);
    }
    return sxx > 0 && syy > 0 ? sxy / std::sqrt(sxx * syy) : 0.0;
}

// A control character's box: a closed frame of ink at least `min_side`
// pixels wide and high, found by its frame whatever stands beside it.
std::vector<Rect> boxes_of(const Grey& grey, int min_side) {
    const auto inked = [&](int x, int y) { return grey.at(x, y) > 80; };
    std::vector<Rect> boxes;
    for (int y = 0; y < grey.height; ++y) {
        for (int x = 0; x < grey.width; ++x) {
            if (!inked(x, y)) continue;
            const bool known = std::any_of(boxes.begin(), boxes.end(), [&](const Rect& b) {
                return x >= b.x && x < b.right() && y >= b.y && y < b.bottom();
            });
            if (known) continue;
            int width = 0;
            while (x + width < grey.width && inked(x + width, y)) ++width;
            int height = 0;
            while (y + height < grey.height && inked(x, y + height)) ++height;
            if (width < min_side || height < min_side) continue;
            bool closed = true;
            for (int i = 0; i < height && closed; ++i) closed = inked(x + width - 1, y + i);
            for (int i = 0; i < width && closed; ++i) closed = inked(x + i, y + height - 1);
            if (closed) boxes.push_back({x, y, width, height});
        }
    }
    return boxes;
}

// A picture's ink as lines of items: rows of ink between empty rows, and in
// each the boxes of control characters and, around them, the runs of ink
// between gaps of at least `word_gap` empty columns. Where letters and boxes
// stand, independent of how each is hinted; a box is an item of its own
// however close the letters beside it come (Pango 1.50 leaves two empty
// columns between them where Pango 1.56 leaves three).
struct Word {
    int left;
    int width;
    std::optional<Rect> box;  // a control character's box, in the picture
};
struct Band {
    int top;
    int height;
    std::vector<Word> words;
};

std::vector<Band> bands_of(const Grey& grey, int word_gap, int min_box_side) {
    const std::vector<Rect> boxes = boxes_of(grey, min_box_side);
    Grey letters = grey;
    for (const Rect& box : boxes) {
        for (int y = box.y; y < box.bottom(); ++y)
            for (int x = box.x; x < box.right(); ++x) letters.value[static_cast<std::size_t>(y * grey.width + x)] = 0;
    }
    const auto inked = [&](int x, int y) { return letters.at(x, y) > 80; };
    std::vector<Band> bands;
    for (int y = 0; y < grey.height; ++y) {
        bool row = false;
        for (int x = 0; x < grey.width && !row; ++x) row = grey.at(x, y) > 80;
        if (!row) continue;
        if (bands.empty() || bands.back().top + bands.back().height < y) bands.push_back({y, 0, {}});
        bands.back().height = y - bands.back().top + 1;
    }
    for (Band& band : bands) {
        int gap = word_gap;
        for (int x = 0; x < grey.width; ++x) {
            bool column = false;
            for (int y = band.top; y < band.top + band.height && !column; ++y) column = inked(x, y);
            if (!column) {
                ++gap;
                continue;
            }
            if (gap >= word_gap) {
                band.words.push_back({x, 1, std::nullopt});
            } else {
                band.words.back().width = x - band.words.back().left + 1;
            }
            gap = 0;
        }
        for (const Rect& box : boxes) {
            if (box.y >= band.top && box.bottom() <= band.top + band.height) {
                band.words.push_back({box.x, box.width, box});
            }
        }
        std::sort(band.words.begin(), band.words.end(),
                  [](const Word& a, const Word& b) { return a.left < b.left; });
    }
    return bands;
}

// The inside of a box, within its frame: the code's digits.
Grey inside_of(const Grey& grey, const Rect& box) {
    const int frame = std::max(1, box.width / 12);
    Grey inside{box.width - 2 * frame, box.height - 2 * frame, {}};
    for (int y = box.y + frame; y < box.bottom() - frame; ++y)
        for (int x = box.x + frame; x < box.right() - frame; ++x) inside.value.push_back(grey.at(x, y));
    return inside;
}

std::string describe(const std::vector<Band>& bands) {
    std::string text;
    for (const Band& band : bands) {
        text += "\n  line at " + std::to_string(band.top) + ", " + std::to_string(band.height) + " high:";
        for (const Word& word : band.words) {
            text += std::string(word.box ? " [box at " : " [") + std::to_string(word.left) + ", " +
                    std::to_string(word.width) + " wide]";
        }
    }
    return text;
}

// `text` drawn by pango-view in white on black with the given font size in
// pixels per em; its ink, or nothing when pango-view failed. The text goes
// in a file: pango-view reads it as it is, line breaks and all.
std::optional<Grey> pango_drawing(const std::string& text, double em_pixels,
                                  const std::filesystem::path& folder, const std::string& name) {
    const std::filesystem::path png = folder / (name + ".png");
    const std::filesystem::path input = folder / (name + ".txt");
    std::ofstream(input, std::ios::binary) << text;
    const std::string command = "FONTCONFIG_FILE='" + std::string(test_paths::kTestFontconfig) +
                                "' pango-view --no-display -q"
                                " --font='DejaVu Sans " + std::to_string(em_pixels) + "px'"
                                " --background=black --foreground=white --margin=4 --hinting=full"
                                " -o '" + png.string() + "' '" + input.string() + "'";
    if (std::system(command.c_str()) != 0) return std::nullopt;
    std::string error;
    const std::optional<PngFile> file = read_png(png, error);
    if (!file) return std::nullopt;
    const Rect all{0, 0, file->image.width, file->image.height};
    const std::optional<Rect> box = ink_box(file->image, all, kBlack, 80);
    if (!box) return std::nullopt;
    return grey_of(file->image, *box, kBlack);
}

TEST(NamesE2eTest, HebrewReadsAsPangoDrawsItAndAZwjSequenceIsOneEmojiWide) {
    struct Case {
        const char* name;
        XServer::Scale scale;
        double scale_factor;
    };
    const Case cases[] = {{"100 %", XServer::Scale::Normal, 1.0},
                          {"150 %", XServer::Scale::Percent150, 1.5}};
    const std::string hebrew = "עברית";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        XServer server(c.scale);
        App app(server);
        app.extra_env.push_back(std::string("FONTCONFIG_FILE=") + test_paths::kTestFontconfig);
        std::ofstream(app.data_dir() / "palettes.json") << R"({"palettes": [
            {"name": ")" << hebrew << R"(", "palette": ["#FF0000"]},
            {"name": "🎨", "palette": ["#00FF00"]},
            {"name": "👨‍👩‍👧", "palette": ["#0000FF"]},
            {"name": "👩‍💻", "palette": ["#FFFF00"]}]})";
        ASSERT_TRUE(start_with_pointer_parked(app)) << app.report();
        const Image shot = app.save_screenshot("names");
        const int panel = static_cast<int>(std::lround(190 * c.scale_factor));
        const int line = static_cast<int>(std::lround(13 * c.scale_factor));

        // Each name stands on the line above its palette's one swatch.
        const auto name_band = [&](Color swatch_color) -> std::optional<Rect> {
            const std::vector<Rect> swatch =
                find_areas(shot, {0, 0, panel, shot.height}, swatch_color, 8, line, line);
            if (swatch.size() != 1) return std::nullopt;
            const int rows = static_cast<int>(std::lround(20 * c.scale_factor));
            return Rect{0, swatch[0].y - rows, panel, rows};
        };
        const std::optional<Rect> hebrew_band = name_band(kRed);
        const std::optional<Rect> palette_band = name_band(kGreen);
        const std::optional<Rect> family_band = name_band(kBlue);
        const std::optional<Rect> coder_band = name_band(kYellow);
        ASSERT_TRUE(hebrew_band && palette_band && family_band && coder_band)
            << "swatches not found" << app.report();

        // The Hebrew name: right to left, as Pango lays it out with the same
        // font at the same size, and unlike its letters in typing order.
        const std::optional<Rect> hebrew_box = ink_box(shot, *hebrew_band, kWindowBackground, 80);
        ASSERT_TRUE(hebrew_box) << "no Hebrew name on screen" << app.report();
        const Grey shown = grey_of(shot, *hebrew_box, kWindowBackground);
        const double em = line * kDejaVuEmPerLine;
        const std::optional<Grey> reading = pango_drawing(hebrew, em, app.sandbox(), "pango-reading");
        // U+202D ... U+202C: left to right, as the letters were typed.
        const std::optional<Grey> typed =
            pango_drawing("\u202D" + hebrew + "\u202C", em, app.sandbox(), "pango-typed");
        ASSERT_TRUE(reading && typed) << "pango-view failed (pango1.0-tools is installed by the setup)";
        EXPECT_NEAR(shown.width, reading->width, 3) << *hebrew_box;
        EXPECT_NEAR(shown.height, reading->height, 3) << *hebrew_box;
        const double right = likeness(shown, *reading);
        const double wrong = likeness(shown, *typed);
        EXPECT_GT(right, 0.75) << "reading order " << right << ", typing order " << wrong << app.report();
        EXPECT_GT(right, wrong + 0.2) << "reading order " << right << ", typing order " << wrong
                                      << app.report();

        // Man, ZWJ, woman, ZWJ, girl: one family picture (grey in Noto
        // Color Emoji); woman, ZWJ, laptop: one technologist, in colour. Each
        // as wide as the palette emoji.
        const std::optional<Rect> palette_box = ink_box(shot, *palette_band, kWindowBackground, 80);
        ASSERT_TRUE(palette_box) << "no palette emoji" << app.report();
        struct Sequence {
            const char* name;
            const Rect& band;
            bool in_colour;
        };
        const Sequence sequences[] = {{"family", *family_band, false},
                                      {"technologist", *coder_band, true}};
        for (const Sequence& sequence : sequences) {
            const std::optional<Rect> box = ink_box(shot, sequence.band, kWindowBackground, 80);
            ASSERT_TRUE(box) << sequence.name << " shows nothing" << app.report();
            EXPECT_NEAR(box->width, palette_box->width, 2 * c.scale_factor)
                << sequence.name << " " << *box << " against " << *palette_box << app.report();
            bool coloured = false;
            for (int y = box->y; y < box->bottom(); ++y) {
                for (int x = box->x; x < box->right(); ++x) {
                    const Color p = shot.at(x, y);
                    coloured = coloured || std::max({p.r, p.g, p.b}) - std::min({p.r, p.g, p.b}) > 60;
                }
            }
            EXPECT_TRUE(coloured || !sequence.in_colour) << sequence.name << " in colour" << app.report();
        }
    }
}

TEST(NamesE2eTest, TabsLineBreaksAndControlCharactersShowAsPangoShowsThem) {
    struct Scale {
        const char* name;
        XServer::Scale scale;
        double factor;
        // Whether the boxes' digits are drawn big enough to be compared
        // pixel for pixel: at 100 % they are four pixels high, and Pango
        // places them half a pixel from where the program does.
        bool digits_compared;
    };
    const Scale scales[] = {{"100 %", XServer::Scale::Normal, 1.0, false},
                            {"150 %", XServer::Scale::Percent150, 1.5, true}};
    struct Name {
        const char* what;
        std::string json;  // as written in the palette file
        std::string text;  // as read from it
        int lines;
        Color swatch;
    };
    const Name names[] = {
        {"a tab", R"(Tab\there)", "Tab\there", 1, kRed},
        {"a line feed", R"(Line1\nLine2)", "Line1\nLine2", 2, kGreen},
        {"CR LF, U+2028 and U+2029", R"(A\r\nB\u2028C\u2029D)", "A\r\nB\u2028C\u2029D", 4, kBlue},
        {"vertical tab and delete", R"(Ctl\u000bx\u007f)", "Ctl\vx\x7f", 1, kYellow},
        {"hebrew with a tab over latin", R"(עב\tרית\nabc)", "עב\tרית\nabc", 2, kMagenta},
        {"lone CR and a tab on the second line", R"(ab\rx\ty)", "ab\rx\ty", 2, kCyan},
    };
    for (const Scale& scale : scales) {
        SCOPED_TRACE(scale.name);
        XServer server(scale.scale);
        App app(server);
        app.extra_env.push_back(std::string("FONTCONFIG_FILE=") + test_paths::kTestFontconfig);
        {
            std::ofstream file(app.data_dir() / "palettes.json");
            file << R"({"palettes": [)";
            for (const Name& name : names) {
                const Color c = name.swatch;
                char color[8];
                std::snprintf(color, sizeof color, "%02X%02X%02X", c.r, c.g, c.b);
                file << (&name == names ? "" : ",") << R"({"name": ")" << name.json << R"(", "palette": ["#)"
                     << color << R"("]})";
            }
            file << "]}";
        }
        ASSERT_TRUE(start_with_pointer_parked(app)) << app.report();
        const Image shot = app.save_screenshot("names-lines");
        const int panel = static_cast<int>(std::lround(190 * scale.factor));
        const int line = static_cast<int>(std::lround(13 * scale.factor));
        const double em = line * kDejaVuEmPerLine;
        for (const Name& name : names) {
            SCOPED_TRACE(name.what);
            // The name stands on its lines above its palette's one swatch.
            const std::vector<Rect> swatch =
                find_areas(shot, {0, 0, panel, shot.height}, name.swatch, 8, line, line);
            ASSERT_EQ(swatch.size(), 1u) << app.report();
            const int rows = name.lines * line + static_cast<int>(std::lround(7 * scale.factor));
            const Rect band{0, swatch[0].y - rows, panel, rows};
            const std::optional<Rect> box = ink_box(shot, band, kWindowBackground, 80);
            ASSERT_TRUE(box) << "no name on screen" << app.report();
            const Grey shown = grey_of(shot, *box, kWindowBackground);
            const std::optional<Grey> pango = pango_drawing(name.text, em, app.sandbox(), "pango-lines");
            ASSERT_TRUE(pango) << "pango-view failed (pango1.0-tools is installed by the setup)";
            // The same lines and words in the same places. Pango puts its
            // lines the font's own height apart, a pixel more than the
            // interface's text lines that the names keep to.
            const int word_gap = static_cast<int>(std::lround(3 * scale.factor));
            const std::vector<Band> ours = bands_of(shown, word_gap, line / 2);
            const std::vector<Band> theirs = bands_of(*pango, word_gap, line / 2);
            const std::string both = "\nshown:" + describe(ours) + "\nPango's:" + describe(theirs);
            EXPECT_EQ(ours.size(), static_cast<std::size_t>(name.lines)) << both << app.report();
            if (theirs.size() != ours.size()) {
                ADD_FAILURE() << "lines differ" << both;
                continue;
            }
            for (std::size_t b = 0; b < ours.size(); ++b) {
                EXPECT_NEAR(ours[b].top, theirs[b].top, 2 + 1.5 * static_cast<double>(b)) << "line " << b << both;
                if (ours[b].words.size() != theirs[b].words.size()) {
                    ADD_FAILURE() << "words differ on line " << b << both << app.report();
                    continue;
                }
                for (std::size_t w = 0; w < ours[b].words.size(); ++w) {
                    const Word& our = ours[b].words[w];
                    const Word& their = theirs[b].words[w];
                    EXPECT_EQ(our.box.has_value(), their.box.has_value()) << b << "/" << w << both;
                    EXPECT_NEAR(our.left, their.left, 2 * scale.factor) << b << "/" << w << both;
                    EXPECT_NEAR(our.width, their.width, 2 * scale.factor) << b << "/" << w << both;
                    if (!our.box || !their.box) continue;
                    EXPECT_NEAR(our.box->height, their.box->height, 2 * scale.factor) << b << "/" << w << both;
                    if (!scale.digits_compared) continue;
                    // The box's code: its digits as Pango draws them, and
                    // unlike the other boxes' (the names' codes differ).
                    const Grey digits = inside_of(shown, *our.box);
                    const double same = likeness(digits, inside_of(*pango, *their.box));
                    EXPECT_GT(same, kSameDigits) << "the digits of box " << b << "/" << w << both;
                    for (std::size_t o = 0; o < theirs[b].words.size(); ++o) {
                        const std::optional<Rect>& other = theirs[b].words[o].box;
                        if (o == w || !other) continue;
                        EXPECT_GT(same, likeness(digits, inside_of(*pango, *other)))
                            << "box " << b << "/" << w << " looks more like box " << o << both;
                    }
                }
            }
            EXPECT_NEAR(shown.width, pango->width, 3) << both;
        }
    }
}

}  // namespace
}  // namespace e2e
