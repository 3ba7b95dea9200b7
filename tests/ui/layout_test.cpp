// How the panels share the window at any size, and what survives a moment
// without room.
#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "harness/ui_harness.h"

namespace {

struct PanelRects {
    ImRect top;
    ImRect left;
    ImRect right;
    ImRect centre;
    bool left_shown = false;
    bool right_shown = false;
    bool centre_shown = false;
};

// The panels as drawn in the last frame; a panel that ImGui did not draw is
// not shown (a window keeps its last rectangle while it is not drawn).
PanelRects panel_rects(const UiHarness& ui) {
    PanelRects rects;
    const auto rect_of = [&](const char* name, bool* shown) {
        const ImGuiWindow* window = ui.window(name);
        if (window == nullptr || !window->WasActive) return ImRect();
        if (shown != nullptr) *shown = true;
        return window->Rect();
    };
    rects.top = rect_of("##MainMenuBar", nullptr);
    rects.left = rect_of(kLeftPanelName, &rects.left_shown);
    rects.right = rect_of(kRightPanelName, &rects.right_shown);
    rects.centre = rect_of(kCentralPanelName, &rects.centre_shown);
    return rects;
}

bool overlap(const ImRect& a, const ImRect& b) {
    return a.Min.x < b.Max.x && b.Min.x < a.Max.x && a.Min.y < b.Max.y && b.Min.y < a.Max.y;
}

// Points as text, so a failure shows them.
std::string at(ImVec2 p) {
    std::ostringstream text;
    text << '(' << p.x << ", " << p.y << ')';
    return text.str();
}

std::string describe(const ImRect& r) { return at(r.Min) + " - " + at(r.Max); }

void resize_window(UiHarness& ui, float width, float height) {
    ImGui::GetIO().DisplaySize = {width, height};
    ui.frames(3);
}

}  // namespace

TEST(Layout, PanelsNeverOverlapAndTheCentreGetsWhatIsLeft) {
    struct Case {
        const char* name;
        float width;
        float height;
    };
    const Case cases[] = {{"1280 x 720", 1280, 720}, {"700 x 600", 700, 600},
                          {"560 x 500", 560, 500},   {"400 x 300", 400, 300},
                          {"120 x 100", 120, 100},   {"1 x 1", 1, 1}};
    UiHarness ui;
    ui.frames(3);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        resize_window(ui, c.width, c.height);
        const PanelRects p = panel_rects(ui);
        const ImRect window({0, 0}, {c.width, c.height});
        // The menu bar keeps one line of height even in a window less tall:
        // what lies below the window is simply not seen.
        ImRect top = p.top;
        top.ClipWithFull(window);
        EXPECT_EQ(at(top.Min), at(window.Min));
        EXPECT_EQ(top.GetWidth(), c.width);

        struct Shown {
            const char* name;
            const ImRect& rect;
            bool shown;
        };
        const Shown panels[] = {{"top", top, true},
                                {"left", p.left, p.left_shown},
                                {"right", p.right, p.right_shown},
                                {"centre", p.centre, p.centre_shown}};
        for (const Shown& a : panels) {
            if (!a.shown) continue;
            EXPECT_TRUE(window.Contains(a.rect)) << a.name << " " << describe(a.rect);
            EXPECT_GT(a.rect.GetWidth(), 0.0f) << a.name << " is drawn with no width";
            EXPECT_GT(a.rect.GetHeight(), 0.0f) << a.name << " is drawn with no height";
            for (const Shown& b : panels) {
                if (&a < &b && b.shown) {
                    EXPECT_FALSE(overlap(a.rect, b.rect))
                        << a.name << " " << describe(a.rect) << " and " << b.name << " "
                        << describe(b.rect);
                }
            }
        }

        // Below the top panel the three share the width: left, right, then
        // the centre gets exactly the rest, which may be nothing.
        const float work_top = top.Max.y;
        const float work_height = c.height - work_top;
        if (work_height <= 0.0f) {
            EXPECT_FALSE(p.left_shown || p.right_shown || p.centre_shown);
            continue;
        }
        const float left = p.left_shown ? p.left.GetWidth() : 0.0f;
        const float right = p.right_shown ? p.right.GetWidth() : 0.0f;
        EXPECT_LE(left + right, c.width);
        if (p.left_shown) {
            EXPECT_EQ(at(p.left.Min), at(ImVec2(0.0f, work_top)));
            EXPECT_EQ(p.left.GetHeight(), work_height);
        }
        if (p.right_shown) {
            EXPECT_EQ(at(p.right.Max), at(ImVec2(c.width, c.height)));
            EXPECT_EQ(p.right.Min.y, work_top);
        }
        const float rest = c.width - left - right;
        EXPECT_EQ(p.centre_shown, rest > 0.0f);
        if (p.centre_shown) {
            EXPECT_EQ(at(p.centre.Min), at(ImVec2(left, work_top)));
            EXPECT_EQ(p.centre.GetWidth(), rest);
            EXPECT_EQ(p.centre.GetHeight(), work_height);
        }
    }
}

TEST(Layout, ANarrowWindowKeepsTheLeftPanelFirstThenTheRightPanelsStart) {
    // Without room for all three, the left panel keeps its width, the right
    // one gets what is left and shows its first controls, the centre none.
    UiHarness ui;
    ui.frames(3);
    resize_window(ui, 400, 300);
    const PanelRects p = panel_rects(ui);
    EXPECT_EQ(p.left.GetWidth(), 200.0f);
    EXPECT_EQ(p.right.GetWidth(), 200.0f);
    EXPECT_FALSE(p.centre_shown);
    const RecordedItem& no_mirror = ui.get("No Mirror");
    EXPECT_TRUE(p.right.Contains(no_mirror.rect)) << describe(no_mirror.rect);
    ui.editor.mirror_mode = MirrorMode::Both;
    ui.click("No Mirror");
    EXPECT_EQ(ui.editor.mirror_mode, MirrorMode::None);

    // Nothing of the canvas takes a click where it is not drawn.
    EXPECT_FALSE(ui.has("canvas"));
}

TEST(Layout, ShrinkingAndRestoringGivesTheSameWidths) {
    struct Case {
        const char* name;
        float width;
        float height;
    };
    const Case cases[] = {{"120 x 100", 120, 100}, {"1 x 1", 1, 1}, {"560 x 500", 560, 500},
                          {"300 x 720", 300, 720}};
    UiHarness ui;
    ui.frames(3);
    // A width of the user's own besides the defaults and the content's.
    const float edge = ui.window(kLeftPanelName)->Size.x;
    ui.drag({edge - 1.0f, 400.0f}, {edge + 40.0f, 400.0f});
    ui.frames(2);
    const PanelRects before = panel_rects(ui);
    const ImRect canvas_before = ui.get("canvas").rect;
    ASSERT_EQ(before.left.GetWidth(), 241.0f);
    ASSERT_GT(before.right.GetWidth(), 200.0f) << "widened by its content";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        resize_window(ui, c.width, c.height);
        resize_window(ui, 1280, 720);
        const PanelRects after = panel_rects(ui);
        EXPECT_EQ(after.left.GetWidth(), before.left.GetWidth());
        EXPECT_EQ(after.right.GetWidth(), before.right.GetWidth());
        EXPECT_EQ(at(after.centre.Min), at(before.centre.Min));
        EXPECT_EQ(at(after.centre.Max), at(before.centre.Max));
        EXPECT_EQ(at(ui.get("canvas").rect.Min), at(canvas_before.Min));
    }
}

TEST(Layout, NoFrameIsDrawnWhileTheFramebufferIsEmpty) {
    struct Case {
        int width;
        int height;
        bool drawn;
    };
    const Case cases[] = {{0, 0, false}, {0, 720, false}, {1280, 0, false}, {-1, 5, false},
                          {1, 1, true},  {1280, 720, true}};
    for (const Case& c : cases) {
        EXPECT_EQ(should_draw(c.width, c.height), c.drawn) << c.width << " x " << c.height;
    }
}

TEST(Layout, EveryShippedSwatchIsOnScreenAtTheStartSize) {
    // The side panels do not scroll: what the window cuts off cannot be
    // reached. Text heights are the program's (13 px times the scale, in
    // whole pixels), whatever the font.
    for (const float scale : {1.0f, 1.25f, 1.5f, 1.75f, 2.0f}) {
        SCOPED_TRACE(scale);
        UiHarness ui;
        ui.set_display_scale(scale);
        ui.frames(2);
        const ImGuiWindow* left = ui.window(kLeftPanelName);
        int swatches = 0;
        for (const RecordedItem& item : ui.items()) {
            if (item.window != kLeftPanelName || item.label.rfind("##swatch", 0) != 0) continue;
            ++swatches;
            EXPECT_LE(item.rect.Max.y, left->Pos.y + left->Size.y) << "swatch " << swatches;
        }
        std::size_t shipped = 1;  // the saved black
        for (const Palette& palette : ui.editor.palettes) shipped += palette.palette.size();
        EXPECT_EQ(static_cast<std::size_t>(swatches), shipped);
    }
}

TEST(Layout, TheTopPanelsSeparatorIsDrawnOverTheMenuBar) {
    for (const float scale : {1.0f, 1.5f}) {
        SCOPED_TRACE(scale);
        UiHarness ui;
        ui.set_display_scale(scale);
        ui.frames(2);
        const ImGuiWindow* bar = ui.window("##MainMenuBar");
        const ImDrawList* list = ui.draw_list("##MainMenuBar");
        ASSERT_TRUE(bar != nullptr && list != nullptr);
        // The last rectangle of the bar's colour under it, if any, and the
        // separator line must come after it.
        const ImU32 background = ImGui::GetColorU32(ImGuiCol_MenuBarBg);
        const ImU32 separator = ImGui::GetColorU32(ImGuiCol_Separator);
        int background_at = -1;
        int line_at = -1;
        const float thickness = std::max(1.0f, std::round(scale));
        for (int i = 0; i + 3 < list->VtxBuffer.Size; ++i) {
            const ImDrawVert* v = &list->VtxBuffer[i];
            if (v[0].col == background) background_at = i;
            if (v[0].col == separator && v[2].col == separator && v[0].pos.x == bar->Pos.x &&
                v[2].pos.x == bar->Pos.x + bar->Size.x &&
                v[2].pos.y == bar->Pos.y + bar->Size.y &&
                v[0].pos.y == bar->Pos.y + bar->Size.y - thickness) {
                line_at = i;
            }
        }
        EXPECT_GE(line_at, 0) << "no full-width line along the bar's bottom";
        EXPECT_GT(line_at, background_at) << "the bar's background covers the line";
    }
}
