// Painting with real mouse clicks on the program's canvas.
#include <chrono>
#include <set>
#include <thread>
#include <vector>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "e2e/e2e_harness.h"

namespace e2e {
namespace {

constexpr int kPictureSide = 32;
constexpr int kPixelSize = 20;

using PixelSet = std::set<std::pair<int, int>>;

// Every visible picture pixel's block on screen, sampled at its centre: black
// for the painted pixels, white for the rest.
std::string blocks_differing(const Image& shot, const Rect& canvas, const PixelSet& painted) {
    std::string wrong;
    for (int y = 0; y < kPictureSide; ++y) {
        for (int x = 0; x < kPictureSide; ++x) {
            const int centre_x = canvas.x + x * kPixelSize + kPixelSize / 2;
            const int centre_y = canvas.y + y * kPixelSize + kPixelSize / 2;
            if (centre_x >= canvas.x + canvas.width || centre_y >= canvas.y + canvas.height) {
                continue;
            }
            const Color expected = painted.count({x, y}) != 0 ? kBlack : kWhite;
            if (shot.at(centre_x, centre_y) != expected) {
                wrong += " (" + std::to_string(x) + ", " + std::to_string(y) + ")";
            }
        }
    }
    return wrong;
}

TEST(CanvasE2eTest, EachClickPaintsExactlyThePixelUnderThePointerBlack) {
    XServer server;
    App app(server);
    app.start();
    // The right panel widens to fit its widest row, so the scroll area may
    // cut off the canvas's last columns; the white block is what is visible.
    const std::optional<Rect> canvas = app.wait_for_canvas();
    ASSERT_TRUE(canvas) << app.report();
    ASSERT_EQ(canvas->height, kPictureSide * kPixelSize) << *canvas;
    ASSERT_LE(canvas->width, kPictureSide * kPixelSize) << *canvas;

    // Clicks in one run, each at a different spot of its pixel's block, so a
    // rounding fault at the block's edges lands on a neighbour.
    struct Case {
        const char* name;
        int x;
        int y;
        int offset_x;  // within the 20 x 20 block
        int offset_y;
    };
    const Case cases[] = {
        {"centre of (5, 7)", 5, 7, 10, 10},
        {"top-left corner of (0, 0)", 0, 0, 0, 0},
        {"bottom-right corner of (30, 31)", 30, 31, 19, 19},
        {"top-right corner of (12, 30)", 12, 30, 19, 0},
    };
    PixelSet painted;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int click_x = canvas->x + c.x * kPixelSize + c.offset_x;
        ASSERT_LT(click_x, canvas->x + canvas->width) << "not visible in " << *canvas;
        app.click(click_x, canvas->y + c.y * kPixelSize + c.offset_y);
        painted.insert({c.x, c.y});

        const int centre_x = canvas->x + c.x * kPixelSize + kPixelSize / 2;
        const int centre_y = canvas->y + c.y * kPixelSize + kPixelSize / 2;
        ASSERT_TRUE(poll_until([&] { return app.pixel(centre_x, centre_y) == kBlack; }))
            << app.report();
        const Image shot = app.screenshot();
        EXPECT_EQ(blocks_differing(shot, *canvas, painted), "");
        for (int y = 0; y < kPixelSize; ++y) {
            for (int x = 0; x < kPixelSize; ++x) {
                const int sx = canvas->x + c.x * kPixelSize + x;
                const int sy = canvas->y + c.y * kPixelSize + y;
                ASSERT_EQ(shot.at(sx, sy), kBlack) << "block pixel " << x << ", " << y;
            }
        }
    }
    EXPECT_TRUE(app.running()) << app.report();
}

// Input as it really comes: a press held while the program sleeps, and drags
// whose last move arrives together with the release.
TEST(CanvasE2eTest, OnlyClicksPaintNotHoldsOrFastDrags) {
    XServer server;
    App app(server);
    app.start();
    const std::optional<Rect> canvas = app.wait_for_canvas();
    ASSERT_TRUE(canvas) << app.report();
    const Rect window = app.window_rect();
    // Root coordinates of a picture pixel's centre.
    const auto root_x = [&](int x) { return std::to_string(window.x + canvas->x + x * kPixelSize + 10); };
    const auto root_y = [&](int y) { return std::to_string(window.y + canvas->y + y * kPixelSize + 10); };

    struct Case {
        const char* name;
        std::vector<std::vector<std::string>> commands;
        std::vector<std::pair<int, int>> untouched;  // pixels that must stay white
        double hold_seconds;
    };
    const Case cases[] = {
        {"still press held 2 s",
         {{"mousemove", root_x(3), root_y(3), "mousedown", "1"}, {"mouseup", "1"}},
         {{3, 3}},
         2.0},
        {"fast short drag in one command",
         {{"mousemove", root_x(6), root_y(6), "mousedown", "1", "mousemove", root_x(7), root_y(6),
           "mouseup", "1"}},
         {{6, 6}, {7, 6}},
         0.0},
        {"fast long drag in one command",
         {{"mousemove", root_x(2), root_y(12), "mousedown", "1", "mousemove", root_x(12),
           root_y(20), "mouseup", "1"}},
         {{2, 12}, {12, 20}},
         0.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (std::size_t i = 0; i < c.commands.size(); ++i) {
            if (i > 0) std::this_thread::sleep_for(std::chrono::duration<double>(c.hold_seconds));
            app.xdotool(c.commands[i]);
        }
        ASSERT_TRUE(app.wait_until_idle()) << app.report();
        const Image shot = app.screenshot();
        for (const auto& [x, y] : c.untouched) {
            EXPECT_EQ(shot.at(canvas->x + x * kPixelSize + 10, canvas->y + y * kPixelSize + 10), kWhite)
                << "pixel " << x << ", " << y;
        }
    }
    EXPECT_EQ(blocks_differing(app.screenshot(), *canvas, {}), "");

    // A plain click and a double click do paint.
    app.xdotool({"mousemove", root_x(9), root_y(9), "click", "1"});
    app.xdotool({"mousemove", root_x(14), root_y(4), "click", "--repeat", "2", "--delay", "80", "1"});
    ASSERT_TRUE(app.wait_until_idle()) << app.report();
    EXPECT_EQ(blocks_differing(app.screenshot(), *canvas, {{9, 9}, {14, 4}}), "");
    EXPECT_TRUE(app.running()) << app.report();
}

}  // namespace
}  // namespace e2e
