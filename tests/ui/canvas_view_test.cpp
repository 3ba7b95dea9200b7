/*
 * Drives the drawing canvas through the UI harness and checks painting, filling, scrolling, the
 * grid and which presses count as a click. The fixture tests change editor state or send input,
 * let frames run, then read the stored pixels, the recorded rectangles or the canvas's draw list.
 * State set by hand reaches rectangles and draw lists only once a frame is built, so frames must
 * run before anything is measured. The click table replays batched input instead.
 */
#include <gtest/gtest.h>

#include "harness/ui_harness.h"

namespace {

// In ImGui's packed vertex format, so count_vertices can pick out what was drawn in each colour; a
// pixel's square counts for four.
constexpr ImU32 kBlackColor = IM_COL32(0, 0, 0, 255);
constexpr ImU32 kWhiteColor = IM_COL32(255, 255, 255, 255);
const std::string& kCanvasList = kCanvasScrollName;

class CanvasView : public ::testing::Test {
protected:
    void SetUp() override { ui.frames(2); }

    // Works from the canvas rectangle of the last frame: at the starting 20 points per pixel, (3,
    // 2) lies 70 right and 50 below the corner. The stored picture is indexed the other way round,
    // pixels[y][x]. No display scale is applied, so this suits a scale of 1 only.
    ImVec2 pixel_center(std::uint64_t x, std::uint64_t y) {
        const ImRect canvas = ui.get("canvas").rect;
        const float s = ui.editor.pixel_size;
        return {canvas.Min.x + (static_cast<float>(x) + 0.5f) * s,
                canvas.Min.y + (static_cast<float>(y) + 0.5f) * s};
    }

    const ImDrawList& canvas_list() {
        const ImDrawList* list = ui.draw_list(kCanvasList);
        EXPECT_NE(list, nullptr);
        // EXPECT_NE records a failure but does not leave the function, so a missing list still
        // needs something valid to refer to; being static, the empty list outlives the call.
        static const ImDrawList empty(nullptr);
        return list != nullptr ? *list : empty;
    }

    // 128 x 128 at 25 points per pixel: far larger than the scroll area.
    void show_large_picture() {
        ui.editor.width = ui.editor.height = 128;
        resize_image(ui.editor);
        ui.editor.pixel_size = 25.0f;
        ui.frames(2);
    }

    // Assumes the picture was all of one colour before: a fill of the starting 32 x 32 picture
    // gives 1024.
    int changed_pixels(Rgb from) {
        int changed = 0;
        for (const auto& row : ui.editor.pixels)
            for (const Rgb& pixel : row) changed += pixel == from ? 0 : 1;
        return changed;
    }

    UiHarness ui;
};

}  // namespace

TEST_F(CanvasView, RowHoldsShowGridThenFill) {
    const RecordedItem& grid = ui.get("Show Grid");
    const RecordedItem& fill = ui.get("\xF0\x9F\x8E\xA8 Fill");
    EXPECT_LT(grid.rect.Min.x, fill.rect.Min.x);
    EXPECT_EQ(grid.window, fill.window);
    EXPECT_GT(ui.get("canvas").rect.Min.y, fill.rect.Max.y);
}

TEST_F(CanvasView, StartsAs640By640AtTheScrollAreasTopLeft) {
    const ImRect canvas = ui.get("canvas").rect;
    EXPECT_EQ(canvas.GetWidth(), 640.0f);
    EXPECT_EQ(canvas.GetHeight(), 640.0f);
    const ImGuiWindow* area = ui.window(kCanvasList);
    ASSERT_NE(area, nullptr);
    EXPECT_EQ(canvas.Min.x, area->Pos.x);
    EXPECT_EQ(canvas.Min.y, area->Pos.y);
}

TEST_F(CanvasView, AClickPaintsInTheFrameThatReportsIt) {
    ui.editor.current_color = kBlack;
    EXPECT_EQ(count_vertices(canvas_list(), kBlackColor), 0);
    ui.click_at(pixel_center(3, 2));
    EXPECT_EQ(ui.editor.pixels[2][3], kBlack);
    EXPECT_EQ(changed_pixels(kWhite), 1);
    // click_at's last frame is the release frame: its draw list already shows it.
    EXPECT_EQ(count_vertices(canvas_list(), kBlackColor), 4);
}

TEST_F(CanvasView, PressDragReleasePaintsNothingAndScrolls) {
    show_large_picture();
    const ImGuiWindow* area = ui.window(kCanvasList);
    ASSERT_NE(area, nullptr);
    EXPECT_EQ(area->Scroll.y, 0.0f);
    const ImVec2 start{area->Pos.x + 200.0f, area->Pos.y + 300.0f};
    // The picture follows the pointer, so moving 150 left and 120 up raises the scroll by 150 and
    // 120; a canvas 3200 points a side leaves room for both.
    ui.drag(start, {start.x - 150.0f, start.y - 120.0f});
    ui.frames(2);
    EXPECT_EQ(changed_pixels(kWhite), 0);
    EXPECT_NEAR(area->Scroll.x, 150.0f, 1.0f);
    EXPECT_NEAR(area->Scroll.y, 120.0f, 1.0f);

    // Dragging away and back to the start is still a drag.
    ui.drag_path({start, {start.x + 40.0f, start.y}, start});
    EXPECT_EQ(changed_pixels(kWhite), 0);
}

TEST_F(CanvasView, WheelScrollsALargeCanvas) {
    show_large_picture();
    const ImGuiWindow* area = ui.window(kCanvasList);
    ui.wheel({area->Pos.x + 100.0f, area->Pos.y + 100.0f}, -2.0f);
    ui.frames(2);
    EXPECT_GT(area->Scroll.y, 0.0f);
    EXPECT_TRUE(area->ScrollbarX && area->ScrollbarY);
}

TEST_F(CanvasView, ScrollBarsOnlyForOverflowingAxes) {
    // 480 x 480 fits beside the panels even with the harness's wider font
    // (the real program's 640 x 640 start is checked end to end). Checked
    // once settled: ImGui decides scroll bars a frame late.
    ui.editor.pixel_size = 15.0f;
    ui.run();
    ui.frames(3);
    const ImGuiWindow* area = ui.window(kCanvasList);
    EXPECT_FALSE(area->ScrollbarX || area->ScrollbarY) << "480 x 480 fits";
    EXPECT_EQ(area->Size.x, 480.0f);
    EXPECT_EQ(area->Size.y, 480.0f);
    // 128 x 8 at 15 points is 1920 x 120: too wide for the area but low enough, so only one bar
    // appears.
    ui.editor.width = 128;
    ui.editor.height = 8;
    resize_image(ui.editor);
    ui.frames(3);
    EXPECT_TRUE(area->ScrollbarX);
    EXPECT_FALSE(area->ScrollbarY);
}

TEST_F(CanvasView, GridAddsWidthPlusOneAndHeightPlusOneLines) {
    const int without = canvas_list().VtxBuffer.Size;
    ui.click("Show Grid");
    EXPECT_TRUE(ui.editor.show_grid);
    const int with = canvas_list().VtxBuffer.Size;

    // The vertices a line takes depend on ImGui's anti-aliasing settings, so one line is drawn
    // into a scratch list and measured. The reset comes first because AddLine needs the draw
    // command it creates. A 32 x 32 picture takes 33 + 33 = 66 lines.
    ImDrawList one(ImGui::GetDrawListSharedData());
    one._ResetForNewFrame();
    one.PushClipRectFullScreen();
    one.AddLine({0, 0}, {0, 100}, kBlackColor, 1.0f);
    EXPECT_EQ(with - without, 66 * one.VtxBuffer.Size);
    EXPECT_EQ(count_vertices(canvas_list(), kBlackColor), 66 * one.VtxBuffer.Size);
}

TEST_F(CanvasView, FillTwiceReturnsToPainting) {
    ui.click("\xF0\x9F\x8E\xA8 Fill");
    EXPECT_TRUE(ui.editor.fill_mode);
    ui.click_at(pixel_center(5, 5));
    EXPECT_EQ(changed_pixels(kWhite), 1024);
    ui.click("\xF0\x9F\x8E\xA8 Fill");
    EXPECT_FALSE(ui.editor.fill_mode);
    ui.editor.current_color = kWhite;
    ui.click_at(pixel_center(5, 5));
    // The fill turned all 1024 pixels black, so black is now the colour to count from. Still in
    // fill mode, the white click would have changed all of them instead of one.
    EXPECT_EQ(changed_pixels(kBlack), 1);
}

TEST_F(CanvasView, SquaresHideWhileResizingButTheGridStays) {
    ui.editor.pixel_size = 10.0f;  // the whole canvas in view
    ui.editor.show_grid = true;
    ui.frames(3);
    EXPECT_EQ(count_vertices(canvas_list(), kWhiteColor), 1024 * 4);
    ui.editor.show_resize_dialog = true;
    ui.frame();
    EXPECT_EQ(count_vertices(canvas_list(), kWhiteColor), 0);
    EXPECT_GT(count_vertices(canvas_list(), kBlackColor), 0);
}

TEST_F(CanvasView, SizesBeyondTheStoredPictureDrawOnlyStoredPixels) {
    ui.editor.pixel_size = 10.0f;
    // Set without resize_image, so the stored picture stays 32 x 32 while the canvas becomes 40 x
    // 20. Only the overlap is drawn: 32 x 20 squares, 2560 vertices.
    ui.editor.width = 40;
    ui.editor.height = 20;
    ui.frames(3);
    EXPECT_EQ(ui.get("canvas").rect.GetWidth(), 400.0f);
    EXPECT_EQ(count_vertices(canvas_list(), kWhiteColor), 32 * 20 * 4);
    ui.click_at(pixel_center(35, 5));  // inside the canvas, no stored pixel
    EXPECT_EQ(changed_pixels(kWhite), 0);
    EXPECT_EQ(ui.editor.pixels.size(), 32u);
}

TEST_F(CanvasView, ClicksOutsideTheCanvasDoNothing) {
    ui.editor.pixel_size = 10.0f;  // leaves room right of and below the canvas
    ui.run();
    const ImRect canvas = ui.get("canvas").rect;
    const ImRect panel = ui.window(kCentralPanelName)->Rect();
    const ImVec2 spots[] = {{canvas.Max.x + 20.0f, canvas.Min.y + 10.0f},
                            {canvas.Min.x + 10.0f, canvas.Max.y + 20.0f}};
    for (const ImVec2 spot : spots) {
        // Guards the test itself: a spot outside the panel, or on the canvas after all, would say
        // nothing about clicks beside the canvas.
        ASSERT_TRUE(panel.Contains(spot) && !canvas.Contains(spot));
        ui.click_at(spot);
    }
    EXPECT_EQ(changed_pixels(kWhite), 0);
    // The same clicks on the canvas's last column and row do paint.
    ui.click_at({canvas.Max.x - 2.0f, canvas.Min.y + 10.0f});
    ui.click_at({canvas.Min.x + 10.0f, canvas.Max.y - 2.0f});
    EXPECT_EQ(changed_pixels(kWhite), 2);
}

// Input as the window system hands it to the loop: what arrives while the loop
// is busy or asleep reaches ImGui together, and the clock runs on while no
// frame is drawn.
struct Step {
    // Move, Press and Release only queue input; Run lets the loop take what is queued, so steps
    // with no Run between them form one batch. Wait moves the clock.
    enum Kind { Move, Press, Release, Run, Wait } kind;
    float dx = 0.0f;  // from the pixel's centre, in screen pixels
    float dy = 0.0f;
    double seconds = 0.0;
};
Step move(float dx, float dy) { return {Step::Move, dx, dy}; }
constexpr Step kPress{Step::Press};
constexpr Step kRelease{Step::Release};
constexpr Step kRun{Step::Run};
Step wait(double seconds) { return {Step::Wait, 0.0f, 0.0f, seconds}; }

// Brackets the limits from both sides: a hold of 0.5 s is a click and 2 s is not; 5.3 points of
// movement pass and 6.7 do not. The farthest point reached counts, not where the button comes up,
// so 60 points out and back is a drag even within one batch.
TEST(CanvasClick, OnlyAPressAndReleaseInPlaceAndInTimeIsAClick) {
    struct Case {
        const char* name;
        float scale;
        std::vector<Step> steps;
        bool paints;
    };
    const Case cases[] = {
        {"a plain click", 1.0f, {move(0, 0), kRun, kPress, kRun, kRelease, kRun}, true},
        {"press and release in one batch", 1.0f, {move(0, 0), kRun, kPress, kRelease, kRun}, true},
        {"held half a second, no frames", 1.0f,
         {move(0, 0), kRun, kPress, kRun, wait(0.5), kRelease, kRun}, true},
        {"held still for 2 s, no frames", 1.0f,
         {move(0, 0), kRun, kPress, kRun, wait(2.0), kRelease, kRun}, false},
        {"moved 5 points before the release", 1.0f,
         {move(0, 0), kRun, kPress, kRun, move(5, 0), kRelease, kRun}, true},
        {"fast drag of 10 points: last move and release together", 1.0f,
         {move(0, 0), kRun, kPress, kRun, move(10, 0), kRelease, kRun}, false},
        {"fast drag of 200 points", 1.0f,
         {move(0, 0), kRun, kPress, kRun, move(200, 120), kRelease, kRun}, false},
        {"out and back within one batch", 1.0f,
         {move(0, 0), kRun, kPress, kRun, move(60, 0), move(0, 0), kRelease, kRun}, false},
        {"out and back in separate batches", 1.0f,
         {move(0, 0), kRun, kPress, kRun, move(60, 0), kRun, move(0, 0), kRun, kRelease, kRun},
         false},
        {"150 %: 8 pixels are 5.3 points", 1.5f,
         {move(0, 0), kRun, kPress, kRun, move(8, 0), kRun, kRelease, kRun}, true},
        {"150 %: 10 pixels are 6.7 points", 1.5f,
         {move(0, 0), kRun, kPress, kRun, move(10, 0), kRelease, kRun}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new harness for each case keeps the paint, clock and pointer of one out of the next.
        UiHarness h;
        h.app.scale = c.scale;
        h.editor.current_color = kBlack;
        h.run();
        const ImRect canvas = h.get("canvas").rect;
        // Steps are in screen pixels but pixel_size is in points: at 150 % a 20-point pixel is 30
        // wide, so the centre of column 10 lies 315 from the canvas's left edge.
        const float side = h.editor.pixel_size * c.scale;
        const ImVec2 centre{canvas.Min.x + 10.5f * side, canvas.Min.y + 10.5f * side};
        for (const Step& step : c.steps) {
            switch (step.kind) {
                case Step::Move: h.queue_move({centre.x + step.dx, centre.y + step.dy}); break;
                case Step::Press: h.queue_press(); break;
                case Step::Release: h.queue_release(); break;
                case Step::Run: h.run(); break;
                case Step::Wait: h.advance(step.seconds); break;
            }
        }
        int changed = 0;
        for (const auto& row : h.editor.pixels)
            for (const Rgb& pixel : row) changed += pixel == kWhite ? 0 : 1;
        EXPECT_EQ(changed, c.paints ? 1 : 0);
        if (c.paints) {
            EXPECT_EQ(h.editor.pixels[10][10], kBlack);
        }
        EXPECT_TRUE(h.asleep());
    }
}

TEST_F(CanvasView, ADoubleClickPaintsTwice) {
    ui.editor.current_color = kBlack;
    const ImVec2 at = pixel_center(4, 6);
    ui.move_to(at);
    ui.queue_press();
    ui.run();
    ui.queue_release();
    ui.run();
    ASSERT_EQ(ui.editor.pixels[6][4], kBlack);
    // Cleared between the two clicks: only a second paint brings it back.
    ui.editor.pixels[6][4] = kWhite;
    // Short enough for ImGui to count the next press as the second of a double click, which the
    // check on MouseClickedLastCount confirms.
    ui.advance(0.1);
    ui.queue_press();
    ui.run();
    EXPECT_EQ(ImGui::GetIO().MouseClickedLastCount[ImGuiMouseButton_Left], 2) << "not a double click";
    ui.queue_release();
    ui.run();
    EXPECT_EQ(ui.editor.pixels[6][4], kBlack);
}

TEST_F(CanvasView, SpaceOnTheFocusedCanvasClicksAtThePointer) {
    ui.move_to(pixel_center(7, 9));
    ImGui::SetFocusID(ui.get("canvas").id, ui.window(kCanvasList));
    // ImGui lets Space activate the focused item only while the keyboard highlight is shown, and
    // SetFocusID can switch that off, so the flag is cleared after it.
    ImGui::GetCurrentContext()->NavDisableHighlight = false;
    ui.press_key(ImGuiKey_Space);
    EXPECT_EQ(ui.editor.pixels[9][7], kBlack);
    EXPECT_EQ(changed_pixels(kWhite), 1);

    // With the pointer off the canvas the same key paints nothing.
    const ImRect canvas = ui.get("canvas").rect;
    ui.move_to({canvas.Min.x + 10.0f, canvas.Max.y + 30.0f});
    // Focus is given again so that the keys still go to the canvas and only the pointer's place
    // can stop them; the count stays at 1 from the first half.
    ImGui::SetFocusID(ui.get("canvas").id, ui.window(kCanvasList));
    ImGui::GetCurrentContext()->NavDisableHighlight = false;
    ui.press_key(ImGuiKey_Space);
    ui.press_key(ImGuiKey_Enter);
    EXPECT_EQ(changed_pixels(kWhite), 1);
}

