// What the pointer shows merely by resting somewhere: hover highlights and
// tooltips, which the program draws only when they change the screen.
#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/e2e_harness.h"
#include "e2e/e2e_screen.h"

namespace e2e {
namespace {

// ImGui's hovered button on the window's background.
constexpr Color kButtonHoveredColor{66, 150, 250};

Rect top_most(std::vector<Rect> areas) {
    return *std::min_element(areas.begin(), areas.end(),
                             [](const Rect& a, const Rect& b) { return a.y < b.y; });
}

TEST(HoverE2eTest, HighlightAndTooltipShowWithoutFurtherInput) {
    XServer server;
    App app(server);
    const std::optional<Rect> canvas = start_with_pointer_parked(app);
    ASSERT_TRUE(canvas) << app.report();
    const Image start = app.screenshot();
    const Rect left_panel{0, canvas->y, canvas->x - 12, start.height - canvas->y};

    // "Add to Palette" is the left panel's first button.
    const std::vector<Rect> buttons = find_areas(start, left_panel, kButtonColor, kThemeTolerance, 40, 12);
    ASSERT_FALSE(buttons.empty()) << app.report();
    const Rect add = top_most(buttons);
    app.move_pointer(add.x + add.width / 2, add.y + add.height / 2);
    ASSERT_TRUE(app.wait_until_idle()) << app.report();
    EXPECT_FALSE(find_areas(app.save_screenshot("add-hovered"), add, kButtonHoveredColor,
                            kThemeTolerance, add.width / 2, add.height / 2)
                     .empty())
        << "no hover colour on Add to Palette" << app.report();

    // The current colour's button: the first black square, above the button.
    const std::vector<Rect> squares = find_areas(start, {left_panel.x, left_panel.y, left_panel.width,
                                                         add.y - left_panel.y},
                                                 kBlack, 0, 10, 10);
    ASSERT_FALSE(squares.empty()) << app.report();
    const Rect colour = top_most(squares);
    const int x = colour.x + colour.width / 2;
    const int y = colour.y + colour.height / 2;
    app.move_pointer(x, y);
    const Rect below_pointer{x, y, 300, 200};
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));  // no input meanwhile
    const Image rested = app.save_screenshot("colour-tooltip");
    EXPECT_TRUE(find_areas(start, below_pointer, kPopupColor, kThemeTolerance, 40, 20).empty());
    EXPECT_FALSE(find_areas(rested, below_pointer, kPopupColor, kThemeTolerance, 40, 20).empty())
        << "no tooltip after resting 1.5 s" << app.report();
    EXPECT_TRUE(app.wait_until_idle()) << "the tooltip must not keep the program drawing";
    EXPECT_TRUE(app.running()) << app.report();
}

}  // namespace
}  // namespace e2e
