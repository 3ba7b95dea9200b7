// The window at any size and display scale: the canvas whole at the start,
// the panels reachable in a narrow window, the layout back after a small
// moment, and solid pixels at fractional scales.
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/e2e_harness.h"
#include "e2e/e2e_screen.h"

namespace e2e {
namespace {

constexpr int kPictureSide = 32;

// Whether every pixel of `area` has the colour of its first pixel.
bool uniform(const Image& shot, const Rect& area) {
    const Color first = shot.at(area.x, area.y);
    for (int y = area.y; y < area.bottom(); ++y)
        for (int x = area.x; x < area.right(); ++x)
            if (shot.at(x, y) != first) return false;
    return true;
}

int differing_pixels(const Image& a, const Image& b) {
    if (a.width != b.width || a.height != b.height) return -1;
    int differing = 0;
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x) differing += a.at(x, y) == b.at(x, y) ? 0 : 1;
    return differing;
}

// The right panel's button rows, top to bottom: zoom, flips, mirrors. Looked
// for right of `from_x`, above the canvas's usual place.
std::vector<std::vector<Rect>> right_panel_rows(const Image& shot, int from_x) {
    return rows_of(find_areas(shot, {from_x, 0, shot.width - from_x, std::min(shot.height, 200)},
                              kButtonColor, kThemeTolerance, 16, 14),
                   10);
}

TEST(LayoutE2eTest, TheWholeCanvasShowsAtTheStartWithoutScrollBars) {
    struct Case {
        const char* name;
        XServer::Scale scale;
        int side;  // 640 points
    };
    const Case cases[] = {{"100 %", XServer::Scale::Normal, 640},
                          {"150 %", XServer::Scale::Percent150, 960}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        XServer server(c.scale);
        App app(server);
        const std::optional<Rect> canvas = start_with_pointer_parked(app);
        ASSERT_TRUE(canvas) << app.report();
        const Image shot = app.save_screenshot("start");
        EXPECT_EQ(canvas->width, c.side) << *canvas;
        EXPECT_EQ(canvas->height, c.side) << *canvas;
        // Where scroll bars would be, the panel's plain background.
        const int bar = c.side / 32;
        EXPECT_TRUE(uniform(shot, {canvas->x, canvas->bottom(), canvas->width, bar}))
            << "something below the canvas" << app.report();
        EXPECT_TRUE(uniform(shot, {canvas->right(), canvas->y, bar, canvas->height}))
            << "something right of the canvas" << app.report();
    }
}

TEST(LayoutE2eTest, InANarrowWindowPaletteAndNoMirrorAreOnScreenAndNoMirrorWorks) {
    XServer server;
    App app(server);
    const std::optional<Rect> canvas = start_with_pointer_parked(app);
    ASSERT_TRUE(canvas) << app.report();
    const std::vector<std::vector<Rect>> wide_rows =
        right_panel_rows(app.screenshot(), canvas->right() + 1);
    ASSERT_EQ(wide_rows.size(), 3u);
    ASSERT_EQ(wide_rows[2].size(), 4u);
    const Rect mirror_both = wide_rows[2][3];

    struct Case {
        const char* name;
        int width;
        int height;
        int pixel_x;  // painted afterwards at full size
        int pixel_y;
    };
    const Case cases[] = {{"560 x 500", 560, 500, 3, 5}, {"400 x 300", 400, 300, 6, 9}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        app.click(mirror_both.centre_x(), mirror_both.centre_y());
        ASSERT_TRUE(app.wait_until_idle()) << app.report();

        app.resize(c.width, c.height);
        ASSERT_TRUE(app.wait_until_idle()) << app.report();
        const Image narrow = app.save_screenshot(std::string("narrow-") + c.name);
        ASSERT_EQ(narrow.width, c.width);

        // "Palette", the left panel's first line: one word near the top left.
        const std::vector<std::vector<Rect>> left_lines =
            find_text(narrow, {0, 20, 150, 30}, kLetterGap);
        ASSERT_FALSE(left_lines.empty()) << "no \"Palette\"" << app.report();
        EXPECT_EQ(left_lines.front().size(), 1u);

        // "No Mirror": the first button of the right panel's third row, whole
        // on screen, right of the left panel.
        const std::vector<std::vector<Rect>> rows = right_panel_rows(narrow, 150);
        ASSERT_EQ(rows.size(), 3u) << app.report();
        const Rect no_mirror = rows[2][0];
        EXPECT_GE(no_mirror.x, 200) << no_mirror;
        EXPECT_LE(no_mirror.right(), c.width) << no_mirror;
        app.click(no_mirror.centre_x(), no_mirror.centre_y());
        ASSERT_TRUE(app.wait_until_idle()) << app.report();

        // Back at full size a click paints one pixel, not four.
        app.resize(1280, 720);
        ASSERT_TRUE(app.wait_until_idle()) << app.report();
        const int s = canvas->width / kPictureSide;
        const auto centre = [&](int x, int y) {
            return std::pair{canvas->x + x * s + s / 2, canvas->y + y * s + s / 2};
        };
        const auto [px, py] = centre(c.pixel_x, c.pixel_y);
        app.click(px, py);
        ASSERT_TRUE(poll_until([&] { return app.pixel(px, py) == kBlack; })) << app.report();
        ASSERT_TRUE(app.wait_until_idle()) << app.report();
        const Image shot = app.screenshot();
        const int mirrored_x = kPictureSide - 1 - c.pixel_x;
        const int mirrored_y = kPictureSide - 1 - c.pixel_y;
        for (const auto& [x, y] : {std::pair{mirrored_x, c.pixel_y},
                                   std::pair{c.pixel_x, mirrored_y},
                                   std::pair{mirrored_x, mirrored_y}}) {
            const auto [mx, my] = centre(x, y);
            EXPECT_EQ(shot.at(mx, my), kWhite) << "mirrored to " << x << ", " << y;
        }
    }
}

TEST(LayoutE2eTest, ShrinkingTo120x100AndBackGivesTheStartScreenshotAgain) {
    XServer server;
    App app(server);
    ASSERT_TRUE(start_with_pointer_parked(app)) << app.report();
    const Image start = app.save_screenshot("start");

    app.resize(120, 100);
    ASSERT_TRUE(app.wait_until_idle()) << app.report();
    app.save_screenshot("small");
    app.resize(1280, 720);
    ASSERT_TRUE(app.wait_until_idle()) << app.report();
    park_pointer(app);
    ASSERT_TRUE(app.wait_until_idle()) << app.report();
    const Image back = app.save_screenshot("back");
    EXPECT_EQ(differing_pixels(start, back), 0) << app.report();
}

TEST(LayoutE2eTest, AtFractionalScalesTheGriddedCanvasIsOnlyWhiteAndBlack) {
    struct Case {
        const char* name;
        XServer::Scale scale;
        int side;       // 640 points in pixels
        int thickness;  // of a grid line
    };
    const Case cases[] = {{"125 %", XServer::Scale::Percent125, 800, 1},
                          {"150 %", XServer::Scale::Percent150, 960, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        XServer server(c.scale);
        App app(server);
        app.start();
        const std::optional<Rect> canvas = app.wait_for_canvas();
        ASSERT_TRUE(canvas) << app.report();
        ASSERT_EQ(canvas->width, c.side);

        // "Show Grid": the one check box above the canvas.
        const std::vector<Rect> boxes =
            find_areas(app.screenshot(), {canvas->x, 0, canvas->width, canvas->y}, kFrameColor,
                       kThemeTolerance, 10, 10);
        ASSERT_EQ(boxes.size(), 1u) << app.report();
        app.click(boxes[0].centre_x(), boxes[0].centre_y());
        ASSERT_TRUE(poll_until([&] { return app.pixel(canvas->x, canvas->y) == kBlack; }))
            << app.report();
        park_pointer(app);
        ASSERT_TRUE(app.wait_until_idle()) << app.report();
        const Image shot = app.save_screenshot("grid");

        // Rows through the middle of a picture row and along a grid line,
        // and the same for columns: nothing but white and black, and across
        // the middle of a row 33 black runs of the line's thickness, the last
        // one just past the canvas's last column.
        const int s = c.side / kPictureSide;
        const int drawn = c.side + c.thickness;
        for (const int offset : {s / 2, 0, 5 * s, c.side - 1, c.side, 17 * s + s / 2}) {
            std::string row;
            std::string column;
            for (int i = 0; i < drawn; ++i) {
                const Color across = shot.at(canvas->x + i, canvas->y + offset);
                const Color down = shot.at(canvas->x + offset, canvas->y + i);
                row += across == kBlack ? 'b' : across == kWhite ? 'w' : '?';
                column += down == kBlack ? 'b' : down == kWhite ? 'w' : '?';
            }
            EXPECT_EQ(row.find('?'), std::string::npos) << "row " << offset << ": " << row;
            EXPECT_EQ(column.find('?'), std::string::npos) << "column " << offset << ": " << column;
            if (offset % s != s / 2) continue;
            std::vector<int> runs;
            for (std::size_t i = 0; i < row.size(); ++i) {
                if (row[i] != 'b') continue;
                if (i == 0 || row[i - 1] != 'b') runs.push_back(0);
                ++runs.back();
            }
            EXPECT_EQ(runs, std::vector<int>(kPictureSide + 1, c.thickness)) << row;
        }
    }
}

}  // namespace
}  // namespace e2e
