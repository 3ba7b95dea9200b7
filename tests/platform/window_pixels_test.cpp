// Pointer positions from window units to device pixels, with the window's
// sizes as GLFW's size callbacks give them. On Wayland at a fractional scale
// GLFW's framebuffer is the window's size times the scale, rounded down, so
// an odd window size gives each axis a ratio of its own, a little under the
// scale.
#include <gtest/gtest.h>

#include "platform/window_pixels.h"

namespace {

constexpr double kTolerance = 1e-3;

WindowSizes sized(int width, int height, int framebuffer_width, int framebuffer_height) {
    WindowSizes sizes;
    set_window_size(sizes, width, height);
    set_framebuffer_size(sizes, framebuffer_width, framebuffer_height);
    return sizes;
}

TEST(WindowPixels, PointerPositionsMapTheWindowOntoItsFramebuffer) {
    struct Case {
        const char* name;
        int width;
        int height;
        int framebuffer_width;
        int framebuffer_height;
    };
    const Case cases[] = {
        {"100 %", 1280, 720, 1280, 720},
        {"200 %", 1280, 720, 2560, 1440},
        {"150 %, even size", 1280, 720, 1920, 1080},
        // 1281 x 1.5 = 1921.5 and 721 x 1.5 = 1081.5, both rounded down.
        {"150 %, odd size", 1281, 721, 1921, 1081},
        // 1283 x 1.25 = 1603.75, 723 x 1.25 = 903.75.
        {"125 %, odd size", 1283, 723, 1603, 903},
        // 1001 x 1.75 = 1751.75, 601 x 1.75 = 1051.75.
        {"175 %, odd size", 1001, 601, 1751, 1051},
        // Ratios far apart: x 1.5, y 1.25 (not a scale, but each axis alone).
        {"uneven axes", 800, 600, 1200, 750},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const WindowSizes sizes = sized(c.width, c.height, c.framebuffer_width, c.framebuffer_height);
        const double w = c.width;
        const double h = c.height;
        const double fw = c.framebuffer_width;
        const double fh = c.framebuffer_height;
        // Corners onto corners, the centre onto the centre, and a point a
        // quarter of the way in onto the framebuffer's quarter.
        const struct {
            double x, y, px, py;
        } points[] = {
            {0.0, 0.0, 0.0, 0.0},
            {w, h, fw, fh},
            {w, 0.0, fw, 0.0},
            {0.0, h, 0.0, fh},
            {w / 2, h / 2, fw / 2, fh / 2},
            {w / 4, 3 * h / 4, fw / 4, 3 * fh / 4},
        };
        for (const auto& p : points) {
            const PixelPosition at = to_pixels(sizes, p.x, p.y);
            EXPECT_NEAR(at.x, p.px, kTolerance) << "x of (" << p.x << ", " << p.y << ")";
            EXPECT_NEAR(at.y, p.py, kTolerance) << "y of (" << p.x << ", " << p.y << ")";
        }
        // The last unit of the window stays inside the framebuffer: the
        // pointer at the far edge still finds the last pixel.
        const PixelPosition last = to_pixels(sizes, w - 0.25, h - 0.25);
        EXPECT_LT(last.x, fw);
        EXPECT_LT(last.y, fh);
        EXPECT_GE(last.x, fw - 1.0);
        EXPECT_GE(last.y, fh - 1.0);
    }
}

// The sizes follow the callbacks in whatever order they come: a window
// resized (window size, then framebuffer), a scale change (framebuffer
// alone), a minimised window (no size at all) and its restoring.
TEST(WindowPixels, TheRatioFollowsEverySizeCallback) {
    WindowSizes sizes;
    struct Step {
        const char* name;
        bool window;  // else the framebuffer
        int width;
        int height;
        // A point of the window (20, 10) and where it lands.
        double px;
        double py;
    };
    const Step steps[] = {
        {"window at 100 %", true, 1280, 720, 20.0, 10.0},
        {"framebuffer at 100 %", false, 1280, 720, 20.0, 10.0},
        {"scale to 150 %", false, 1920, 1080, 30.0, 15.0},
        {"resized to an odd size", true, 1281, 721, 20.0 * 1920 / 1281, 10.0 * 1080 / 721},
        {"its framebuffer", false, 1921, 1081, 20.0 * 1921 / 1281, 10.0 * 1081 / 721},
        {"minimised: no framebuffer", false, 0, 0, 20.0, 10.0},
        {"minimised: no window", true, 0, 0, 20.0, 10.0},
        {"restored window", true, 1281, 721, 20.0, 10.0},
        {"restored framebuffer", false, 1921, 1081, 20.0 * 1921 / 1281, 10.0 * 1081 / 721},
        {"scale back to 100 %", false, 1281, 721, 20.0, 10.0},
    };
    for (const Step& s : steps) {
        if (s.window) {
            set_window_size(sizes, s.width, s.height);
        } else {
            set_framebuffer_size(sizes, s.width, s.height);
        }
        const PixelPosition at = to_pixels(sizes, 20.0, 10.0);
        EXPECT_NEAR(at.x, s.px, kTolerance) << s.name;
        EXPECT_NEAR(at.y, s.py, kTolerance) << s.name;
    }
    EXPECT_EQ(sizes.width, 1281);
    EXPECT_EQ(sizes.height, 721);
    EXPECT_EQ(sizes.framebuffer_width, 1281);
    EXPECT_EQ(sizes.framebuffer_height, 721);
}

}  // namespace
