// The frame loop's policy, run as the program runs it: input in batches, a
// clock that moves while no frame is drawn.
#include <gtest/gtest.h>

#include "harness/ui_harness.h"

namespace {

constexpr ImU32 kBlackColor = IM_COL32(0, 0, 0, 255);

class FrameLoopTest : public ::testing::Test {
protected:
    void SetUp() override {
        ui.run();
        ASSERT_TRUE(ui.asleep());
    }

    // A spot of the canvas well inside it.
    ImVec2 on_canvas(float dx = 0.0f, float dy = 0.0f) {
        const ImRect canvas = ui.get("canvas").rect;
        return {canvas.Min.x + 105.0f + dx, canvas.Min.y + 105.0f + dy};
    }

    UiHarness ui;
};

}  // namespace

TEST_F(FrameLoopTest, IdleBuildsAndPresentsNothing) {
    const long built = ui.frames_built();
    const long presented = ui.frames_presented();
    ui.advance(10.0);
    EXPECT_EQ(ui.frames_built(), built);
    EXPECT_EQ(ui.frames_presented(), presented);
    EXPECT_EQ(ui.loop.wait, kSleepUntilInput);
}

TEST_F(FrameLoopTest, StartUpPresentsItsFirstFrame) {
    UiHarness fresh;
    fresh.run();
    ASSERT_FALSE(fresh.presented_frames().empty());
    EXPECT_EQ(fresh.presented_frames().front(), 1);
}

TEST_F(FrameLoopTest, EveryEventRunsFramesUntilTheInterfaceSettles) {
    ui.move_to(on_canvas());
    // A move that changes nothing on screen costs the minimum.
    long built = ui.frames_built();
    ui.queue_move(on_canvas(30.0f, 0.0f));
    ui.run();
    EXPECT_EQ(ui.frames_built() - built, kFramesAfterInput);
    EXPECT_TRUE(ui.asleep());
    // Opening a menu changes several frames in a row (the drop-down is
    // measured while hidden first): frames run until they stop changing.
    built = ui.frames_built();
    ui.click("File");
    EXPECT_TRUE(ui.has("Save"));
    EXPECT_GT(ui.frames_built() - built, 3 * kFramesAfterInput);
    EXPECT_LE(ui.frames_built() - built, 3 * kMaxSettlingFrames);
    EXPECT_TRUE(ui.asleep());
}

TEST_F(FrameLoopTest, PointerMotionOverTheCanvasPresentsNoFrame) {
    ui.move_to(on_canvas());
    const long presented = ui.frames_presented();
    const long built = ui.frames_built();
    for (int i = 0; i < 40; ++i) {
        ui.queue_move(on_canvas(static_cast<float>(i * 7 % 300), static_cast<float>(i * 11 % 300)));
        ui.run();
        ui.advance(0.03);
    }
    EXPECT_GT(ui.frames_built(), built) << "each move still runs the update";
    EXPECT_EQ(ui.frames_presented(), presented);
    EXPECT_TRUE(ui.asleep());
}

TEST_F(FrameLoopTest, MovingOntoAButtonPresentsItsHoverColour) {
    ui.move_to(on_canvas());
    const RecordedItem add = ui.get("Add to Palette");
    const ImU32 hovered = ImGui::GetColorU32(ImGuiCol_ButtonHovered);
    const long presented = ui.frames_presented();
    ui.move_to(add.center());
    EXPECT_GT(ui.frames_presented(), presented);
    EXPECT_GT(count_vertices(*ui.draw_list(kLeftPanelName), hovered), 0);

    // And back off it: the plain colour is presented again.
    const long hovering = ui.frames_presented();
    ui.move_to(on_canvas());
    EXPECT_GT(ui.frames_presented(), hovering);
    EXPECT_EQ(count_vertices(*ui.draw_list(kLeftPanelName), hovered), 0);
}

TEST_F(FrameLoopTest, AClickIsPresentedInTheFrameThatPaintsIt) {
    ui.move_to(on_canvas());
    ui.queue_press();
    ui.run();
    const long release_frame = ui.frames_built() + 1;
    ui.queue_release();
    ui.run();
    EXPECT_NE(ui.editor.pixels[5][5], kWhite);
    ASSERT_FALSE(ui.presented_frames().empty());
    EXPECT_NE(std::find(ui.presented_frames().begin(), ui.presented_frames().end(), release_frame),
              ui.presented_frames().end());
    const ImDrawList* canvas = ui.draw_list(kCanvasScrollName);
    ASSERT_NE(canvas, nullptr);
    EXPECT_EQ(count_vertices(*canvas, kBlackColor), 4);
}

TEST_F(FrameLoopTest, ResizeAndRedrawRequestsRunFrames) {
    const long presented = ui.frames_presented();
    ui.set_display_size({900.0f, 600.0f});
    ui.run();
    EXPECT_GT(ui.frames_presented(), presented) << "a new size is a new picture";
    EXPECT_EQ(ui.window(kRightPanelName)->Pos.x + ui.window(kRightPanelName)->Size.x, 900.0f);
}

TEST_F(FrameLoopTest, AnEmptyFramebufferDrawsNothingUntilRestored) {
    const long built = ui.frames_built();
    ui.set_display_size({0.0f, 0.0f});
    ui.run();
    ui.queue_move(on_canvas());
    ui.run();
    EXPECT_EQ(ui.frames_built(), built);
    ui.set_display_size({1280.0f, 720.0f});
    ui.run();
    EXPECT_GT(ui.frames_built(), built);
}

TEST_F(FrameLoopTest, RestingOnTheColourButtonShowsItsTooltipThenSleeps) {
    const RecordedItem button = ui.get("##current_color");
    ui.move_to(button.center());
    ASSERT_TRUE(ui.asleep());
    EXPECT_GT(ui.loop.wait, 0.0) << "a hover delay is pending: the loop must wake for it";
    const auto tooltip_shown = [] {
        const ImGuiWindow* tooltip = ImGui::FindWindowByName("##Tooltip_00");
        return tooltip != nullptr && tooltip->Active && tooltip->HiddenFramesCannotSkipItems == 0 &&
               tooltip->HiddenFramesCanSkipItems == 0;
    };
    EXPECT_FALSE(tooltip_shown());
    const long presented = ui.frames_presented();

    ui.advance(1.0);  // no input at all
    EXPECT_TRUE(tooltip_shown());
    EXPECT_GT(ui.frames_presented(), presented);
    EXPECT_EQ(ui.loop.wait, kSleepUntilInput) << "nothing further pending";
    const long built = ui.frames_built();
    ui.advance(5.0);
    EXPECT_EQ(ui.frames_built(), built);
}

TEST_F(FrameLoopTest, AHeldKeyWakesTheLoopToRepeatOnlyWhileHeld) {
    ImGui::GetIO().AddKeyEvent(ImGuiKey_LeftArrow, true);
    ui.run();
    EXPECT_GT(ui.loop.wait, 0.0);
    ImGui::GetIO().AddKeyEvent(ImGuiKey_LeftArrow, false);
    ui.run();
    EXPECT_EQ(ui.loop.wait, kSleepUntilInput);
    // A held modifier alone repeats nothing.
    ImGui::GetIO().AddKeyEvent(ImGuiKey_LeftShift, true);
    ui.run();
    EXPECT_EQ(ui.loop.wait, kSleepUntilInput);
}

// Dragging the largest picture: each batch of moves the window system hands
// over is presented once, by the first frame after it, with the scroll it
// asks for, and the loop then sleeps. A batch is one move, or several that came while the loop was
// busy.
TEST_F(FrameLoopTest, DragScrollPresentsOneFrameShowingTheBatchThenSleeps) {
    ui.editor.width = ui.editor.height = 128;
    resize_image(ui.editor);
    ui.editor.pixel_size = 25.0f;
    ui.editor.show_grid = true;
    request_frames(ui.loop, kFramesAfterInput);
    ui.run();
    const ImGuiWindow* area = ui.window(kCanvasScrollName);
    ASSERT_NE(area, nullptr);
    const ImVec2 press = on_canvas(300.0f, 300.0f);
    ui.move_to(press);
    ui.queue_press();
    ui.run();

    struct Case {
        const char* name;
        std::vector<ImVec2> moves;  // from the press
    };
    const Case cases[] = {
        {"first move past the threshold", {{-20.0f, -10.0f}}},
        {"one move", {{-38.0f, -23.0f}}},
        {"three moves at once", {{-50.0f, -30.0f}, {-61.0f, -42.0f}, {-75.0f, -50.0f}}},
        {"back towards the press", {{-40.0f, -35.0f}}},
        {"two moves at once", {{-90.0f, -60.0f}, {-110.0f, -80.0f}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const ImVec2& move : c.moves) ui.queue_move({press.x + move.x, press.y + move.y});
        const long built = ui.frames_built();
        const long presented = ui.frames_presented();
        ui.run();
        EXPECT_EQ(ui.frames_presented() - presented, 1);
        EXPECT_TRUE(ui.asleep());
        EXPECT_LE(ui.frames_built() - built, kFramesAfterInput + 1);
        // The first frame after the batch already shows its scroll.
        EXPECT_EQ(ui.presented_frames().back(), built + 1);
        const ImVec2 last = c.moves.back();
        EXPECT_EQ(area->Scroll.x, -last.x);
        EXPECT_EQ(area->Scroll.y, -last.y);
    }
    ui.queue_release();
    ui.run();
    EXPECT_TRUE(ui.asleep());
}
