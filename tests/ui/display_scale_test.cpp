// A change of display scale while the program runs, as when the window moves
// to another monitor.
#include <cmath>

#include <gtest/gtest.h>

#include "harness/ui_harness.h"

namespace {

// Sizes that are given in points, measured in the last frame and divided by
// the scale.
struct PointSizes {
    float font = 0;
    float frame_padding = 0;
    float item_spacing = 0;
    float window_padding = 0;
    float scrollbar = 0;
    float left_panel = 0;
    float right_panel = 0;
    float icon = 0;
    float canvas_width = 0;
    float canvas_height = 0;
    bool operator==(const PointSizes&) const = default;
};

std::ostream& operator<<(std::ostream& out, const PointSizes& s) {
    return out << "font " << s.font << ", frame padding " << s.frame_padding << ", item spacing "
               << s.item_spacing << ", window padding " << s.window_padding << ", scroll bar "
               << s.scrollbar << ", panels " << s.left_panel << " and " << s.right_panel
               << ", icon " << s.icon << ", canvas " << s.canvas_width << " x " << s.canvas_height;
}

PointSizes measure(const UiHarness& ui) {
    const float scale = ui.app.scale;
    const ImGuiStyle& style = ImGui::GetStyle();
    PointSizes sizes;
    sizes.font = ImGui::GetFontSize() / scale;
    sizes.frame_padding = style.FramePadding.x / scale;
    sizes.item_spacing = style.ItemSpacing.x / scale;
    sizes.window_padding = style.WindowPadding.x / scale;
    sizes.scrollbar = style.ScrollbarSize / scale;
    sizes.left_panel = ui.window(kLeftPanelName)->Size.x / scale;
    sizes.right_panel = ui.window(kRightPanelName)->Size.x / scale;
    // An image button is the image framed by the frame padding.
    sizes.icon = (ui.get("zoom_in").rect.GetWidth() - 2 * style.FramePadding.x) / scale;
    sizes.canvas_width = ui.get("canvas").rect.GetWidth() / scale;
    sizes.canvas_height = ui.get("canvas").rect.GetHeight() / scale;
    return sizes;
}

}  // namespace

TEST(DisplayScale, ChangesWhileRunningKeepEverySizeInPoints) {
    UiHarness ui;
    ui.set_display_scale(1.0f);
    ui.frames(3);
    // A width of the user's own, which must survive too.
    const float edge = ui.window(kLeftPanelName)->Size.x;
    ui.drag({edge - 1.0f, 400.0f}, {edge + 40.0f, 400.0f});
    ui.frames(2);
    const PointSizes start = measure(ui);
    ASSERT_EQ(start.left_panel, 241.0f);

    struct Step {
        float scale;
        float font_pixels;   // the text size, rounded to whole pixels
        float left_pixels;   // 241 points
    };
    const Step steps[] = {{1.5f, 20.0f, 362.0f}, {1.25f, 16.0f, 301.0f}, {1.0f, 13.0f, 241.0f}};
    for (const Step& step : steps) {
        SCOPED_TRACE(step.scale);
        ui.set_display_scale(step.scale);
        ui.frames(3);
        EXPECT_EQ(ui.app.scale, step.scale);
        ASSERT_FALSE(ui.font_scales.empty());
        EXPECT_EQ(ui.font_scales.back(), step.scale) << "fonts rebuilt for the new scale";
        EXPECT_EQ(ImGui::GetFontSize(), step.font_pixels);

        // ImGui's default style scaled once, never a scaled style scaled again.
        ImGuiStyle expected;
        expected.ScaleAllSizes(step.scale);
        const ImGuiStyle& style = ImGui::GetStyle();
        EXPECT_EQ(style.FramePadding.x, expected.FramePadding.x);
        EXPECT_EQ(style.FramePadding.y, expected.FramePadding.y);
        EXPECT_EQ(style.ItemSpacing.y, expected.ItemSpacing.y);
        EXPECT_EQ(style.WindowPadding.x, expected.WindowPadding.x);
        EXPECT_EQ(style.ScrollbarSize, expected.ScrollbarSize);

        const PointSizes now = measure(ui);
        EXPECT_EQ(ui.window(kLeftPanelName)->Size.x, step.left_pixels);
        EXPECT_EQ(now.icon, 32.0f);
        EXPECT_EQ(now.canvas_width, 640.0f);
        EXPECT_EQ(now.canvas_height, 640.0f);
    }
    EXPECT_EQ(ui.font_scales.size(), 4u);
    EXPECT_EQ(measure(ui), start) << "back at 100 %";
}

TEST(DisplayScale, TheScrollAreasMinimumIsInPoints) {
    // A central panel narrower than 64 points still gets a 64-point scroll
    // area (clipped at the panel's edge).
    for (const float scale : {1.0f, 1.5f}) {
        SCOPED_TRACE(scale);
        UiHarness ui;
        ui.set_display_scale(scale);
        ui.frames(3);
        ImGui::GetIO().DisplaySize.x = ui.window(kLeftPanelName)->Size.x +
                                       ui.window(kRightPanelName)->Size.x + 40.0f * scale;
        ui.frames(3);
        const ImGuiWindow* area = ui.window(kCanvasScrollName);
        ASSERT_NE(area, nullptr);
        EXPECT_EQ(area->Size.x, 64.0f * scale);
    }
}
