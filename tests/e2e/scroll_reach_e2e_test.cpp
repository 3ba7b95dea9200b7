// The largest picture at the largest zoom, scrolled as far right and down as
// it goes: its last column and row show as wide as every other, closing grid
// line included, at 100 %, 125 % and 150 %.
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/e2e_harness.h"
#include "e2e/e2e_screen.h"

namespace e2e {
namespace {

// Where runs of black start along a line of pixels, and how long each is.
struct BlackRun {
    int start = 0;
    int length = 0;
};

class ScrollReachE2eTest : public ::testing::Test {
protected:
    // image > Resize Image, 128 x 128, "Resize"; then Zoom In up to 25
    // points per pixel and Show Grid on.
    void show_largest_picture(App& app, const Rect& canvas) {
        ASSERT_TRUE(click_menu_entry(app, Menu::Image, 0, 1));
        park_pointer(app);
        app.key("Escape");
        std::vector<std::vector<Rect>> fields;  // rows of slider, number field
        Rect resize;
        ASSERT_TRUE(poll_until([&] {
            const Image shot = app.screenshot();
            const std::vector<Rect> titles = find_areas(shot, {0, 0, shot.width, shot.height},
                                                        kActiveTitleColor, kThemeTolerance, 150, 12);
            if (titles.empty()) return false;
            const Rect title = titles.front();
            fields = rows_of(find_areas(shot, {title.x, title.bottom(), title.width, 240},
                                        kFrameColor, kThemeTolerance, 20, 12),
                             8);
            if (fields.size() < 2 || fields[0].size() != 2 || fields[1].size() != 2) return false;
            const std::vector<std::vector<Rect>> below =
                rows_of(find_areas(shot, {title.x, fields[1][0].bottom(), title.width, 90},
                                   kButtonColor, kThemeTolerance, 20, 12),
                        8);
            if (below.empty() || below.front().size() != 2) return false;
            resize = below.front()[0];
            return true;
        })) << "no \"Resize Image\" window" << app.report();
        for (int row = 0; row < 2; ++row) {  // width, height
            const Rect field = fields[static_cast<std::size_t>(row)][1];
            app.click(field.centre_x(), field.centre_y());
            app.type_text("128");
            app.key("Return");
        }
        app.click(resize.centre_x(), resize.centre_y());
        ASSERT_TRUE(poll_until([&] { return app.out() == "w: 128, h 128\n"; })) << app.report();

        const Image shot = app.screenshot();
        const Rect right_panel{canvas.right() + 1, 0, shot.width - canvas.right() - 1,
                               std::min(shot.height, canvas.y + 200)};
        // Zoom In: the first of the square icon buttons at the panel's top.
        std::optional<Rect> zoom_in;
        for (const Rect& area : find_areas(shot, right_panel, kButtonColor, kThemeTolerance, 16, 14)) {
            if (std::abs(area.width - area.height) > 4) continue;
            if (!zoom_in || area.y < zoom_in->y - 4 ||
                (std::abs(area.y - zoom_in->y) <= 4 && area.x < zoom_in->x)) {
                zoom_in = area;
            }
        }
        ASSERT_TRUE(zoom_in) << app.report();
        for (int i = 0; i < 5; ++i) {  // 20 to 25
            app.click(zoom_in->centre_x(), zoom_in->centre_y());
            ASSERT_TRUE(app.wait_until_idle()) << app.report();
        }
        // "Show Grid": the check box, the first framed square above the canvas.
        const std::vector<Rect> boxes = find_areas(shot, {canvas.x - 8, 0, canvas.width, canvas.y},
                                                   kFrameColor, kThemeTolerance, 8, 8);
        ASSERT_FALSE(boxes.empty()) << app.report();
        app.click(boxes.front().centre_x(), boxes.front().centre_y());
        park_pointer(app);
        ASSERT_TRUE(app.wait_until_idle()) << app.report();
    }

    // Wheel down and wheel right (buttons 5 and 7) far more than the picture
    // needs, over the canvas.
    void scroll_to_the_end(App& app, const Rect& canvas) {
        const Rect window = app.window_rect();
        app.move_pointer(canvas.centre_x(), canvas.centre_y());
        for (const char* wheel : {"5", "7"}) {
            app.xdotool({"mousemove", std::to_string(window.x + canvas.centre_x()),
                         std::to_string(window.y + canvas.centre_y()), "click", "--repeat", "150",
                         "--delay", "4", wheel});
            ASSERT_TRUE(app.wait_until_idle()) << app.report();
        }
        park_pointer(app);
        ASSERT_TRUE(app.wait_until_idle()) << app.report();
    }

    // Black runs along row `y` (or column `x` when `vertical`) from `from`
    // on, up to the first pixel that is neither black nor white: the end of
    // what the canvas shows. `end` is set to that pixel's position.
    static std::vector<BlackRun> black_runs(const Image& shot, int fixed, int from, bool vertical,
                                       int& end) {
        std::vector<BlackRun> runs;
        const int limit = vertical ? shot.height : shot.width;
        int at = from;
        for (; at < limit; ++at) {
            const Color c = vertical ? shot.at(fixed, at) : shot.at(at, fixed);
            if (c == kBlack) {
                if (runs.empty() || runs.back().start + runs.back().length != at) {
                    runs.push_back({at, 0});
                }
                ++runs.back().length;
            } else if (c != kWhite) {
                break;
            }
        }
        end = at;
        return runs;
    }

    void check_reach(XServer::Scale scale, float points_per_pixel, int line_width, int whole_span,
                     const char* name) {
        XServer server(scale);
        App app(server);
        app.start();
        const std::optional<Rect> canvas = app.wait_for_canvas();
        ASSERT_TRUE(canvas) << app.report();
        show_largest_picture(app, *canvas);
        if (HasFatalFailure()) return;
        scroll_to_the_end(app, *canvas);
        if (HasFatalFailure()) return;
        const Image shot = app.save_screenshot(std::string("end-") + name);

        // One picture pixel is `side` screen pixels; `whole_span` columns
        // together are a whole number of them, so whatever the rounding, the
        // lines that far apart lie exactly `whole_span` x `side` apart.
        const float side = 25.0f * points_per_pixel;
        const int span_pixels = static_cast<int>(std::lround(side * static_cast<float>(whole_span)));
        struct Axis {
            const char* name;
            bool vertical;
        };
        for (const Axis axis : {Axis{"columns", false}, Axis{"rows", true}}) {
            SCOPED_TRACE(axis.name);
            // A line across the canvas that is not itself on a grid line.
            std::vector<BlackRun> runs;
            int end = 0;
            for (int offset = 0; offset < 60; ++offset) {
                const int fixed = axis.vertical ? canvas->centre_x() + offset
                                                : canvas->centre_y() + offset;
                const int from = axis.vertical ? canvas->y : canvas->x;
                const Color at_start = axis.vertical ? shot.at(fixed, from + 2)
                                                     : shot.at(from + 2, fixed);
                if (at_start == kBlack) continue;
                runs = black_runs(shot, fixed, from, axis.vertical, end);
                if (runs.size() > static_cast<std::size_t>(whole_span) + 2) break;
            }
            ASSERT_GT(runs.size(), static_cast<std::size_t>(whole_span) + 2) << app.report();
            // The closing line whole, right at the end of what is shown.
            const BlackRun last = runs.back();
            EXPECT_EQ(last.length, line_width) << "the closing grid line is cut";
            EXPECT_EQ(last.start + last.length, end) << "white after the closing line";
            // And the last columns (rows) as wide as they should be.
            const BlackRun before = runs[runs.size() - 1 - static_cast<std::size_t>(whole_span)];
            EXPECT_EQ(last.start - before.start, span_pixels)
                << "the last " << whole_span << " " << axis.name << " are "
                << last.start - before.start << " pixels, not " << span_pixels;
            for (std::size_t i = runs.size() - 1 - static_cast<std::size_t>(whole_span);
                 i + 1 < runs.size(); ++i) {
                EXPECT_EQ(runs[i].length, line_width);
            }
        }
    }
};

TEST_F(ScrollReachE2eTest, LastColumnAndRowWholeAt100Percent) {
    check_reach(XServer::Scale::Normal, 1.0f, 1, 1, "100");
}

TEST_F(ScrollReachE2eTest, LastColumnAndRowWholeAt125Percent) {
    check_reach(XServer::Scale::Percent125, 1.25f, 1, 4, "125");
}

TEST_F(ScrollReachE2eTest, LastColumnAndRowWholeAt150Percent) {
    check_reach(XServer::Scale::Percent150, 1.5f, 2, 2, "150");
}

}  // namespace
}  // namespace e2e
