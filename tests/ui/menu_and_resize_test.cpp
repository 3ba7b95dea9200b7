/*
 * Drives the editor's menu bar and resize dialog with simulated clicks, keys and typed text, then
 * compares the editor's state, the items on screen and the printed output. A fixture draws two
 * frames and marks one pixel, so the tests start with items to find and a picture whose changes
 * show. The dialog tests build on it by opening the dialog from the menu and closing the drop-down
 * before the test body runs. Where a drop-down is still open, painting takes two clicks, because
 * the first one outside only closes it.
 */
#include <iostream>
#include <sstream>

#include <gtest/gtest.h>

#include "harness/ui_harness.h"

namespace {
const std::string& kCanvasScroll = kCanvasScrollName;


// Everything of the editor but the icon handles, for "nothing changed" checks.
struct Snapshot {
    std::vector<std::vector<Rgb>> pixels;
    std::vector<Rgb> saved_colors;
    std::vector<Palette> palettes;
    std::uintptr_t icons[4];
    std::uint64_t width, height;
    float pixel_size;
    Rgb current_color;
    MirrorMode mirror_mode;
    bool show_grid, fill_mode, show_resize_dialog, initialized;
    // Compares every member, the icon ids included. A new field is compared without further work,
    // but snapshot() must also fill it in, or it is equal in both operands and proves nothing.
    bool operator==(const Snapshot&) const = default;
};

// An icon that is not loaded gives 0, so losing or replacing one makes two snapshots differ.
std::uintptr_t id_of(const std::optional<TextureHandle>& icon) { return icon ? icon->id() : 0; }

// Values go to the members by position, so this list must follow the order of declaration in
// Snapshot. The vectors are copied, so later edits to the editor leave an earlier snapshot as it
// was.
Snapshot snapshot(const PixelEditor& e) {
    return {e.pixels, e.saved_colors, e.palettes,
            {id_of(e.flip_horizontal_icon), id_of(e.flip_vertical_icon), id_of(e.zoom_in_icon),
             id_of(e.zoom_out_icon)},
            e.width, e.height, e.pixel_size, e.current_color, e.mirror_mode, e.show_grid,
            e.fill_mode, e.show_resize_dialog, e.initialized};
}

// Captures standard output for the lifetime of the object.
class CaptureStdout {
public:
    CaptureStdout() : old_(std::cout.rdbuf(buffer_.rdbuf())) {}
    // Runs before buffer_ is destroyed, so std::cout never points at a dead buffer. It also runs
    // when a failed ASSERT leaves the test early.
    ~CaptureStdout() { std::cout.rdbuf(old_); }
    std::string text() const { return buffer_.str(); }

private:
    // Must be declared before old_: members are built in this order, and the initializer of old_
    // already uses buffer_.
    std::ostringstream buffer_;
    std::streambuf* old_;
};

class Menus : public ::testing::Test {
protected:
    void SetUp() override {
        ui.frames(2);
        // Row 1, column 2 gets a colour of its own, so a resize test can follow where the pixel
        // goes.
        ui.editor.pixels[1][2] = Rgb{9, 8, 7};
    }
    void open_menu(const char* title) {
        // A title can only be clicked once a frame has recorded it, so one is drawn if it is
        // missing.
        if (!ui.has(title)) ui.frame();
        ui.click(title);
    }
    UiHarness ui;
};

}  // namespace

TEST_F(Menus, TitlesReadFileEditImageView) {
    const char* titles[] = {"File", "Edit", "image", "View"};
    // Below any position on screen, so the first title passes; after that each title must start
    // further right than the one before.
    float x = -1.0f;
    for (const char* title : titles) {
        SCOPED_TRACE(title);
        const RecordedItem& item = ui.get(title);
        EXPECT_GT(item.rect.Min.x, x);
        x = item.rect.Min.x;
        // The work area begins under the main menu bar, so a title ending above it lies in the
        // bar. One point is allowed for the border.
        EXPECT_LT(item.rect.Max.y, ImGui::GetMainViewport()->WorkPos.y + 1.0f);
    }
}

TEST_F(Menus, EntriesThatDoNothingLeaveTheWholeStateUnchanged) {
    struct Case {
        const char* menu;
        const char* entry;
    };
    const Case cases[] = {{"File", "New"}, {"File", "Open"}, {"File", "Exit"},
                          {"Edit", "Undo"}, {"Edit", "Redo"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        // Taken before the menu opens, so opening it must leave the state alone as well.
        const Snapshot before = snapshot(ui.editor);
        open_menu(c.menu);
        ASSERT_TRUE(ui.has(c.entry));
        ui.click(c.entry);
        EXPECT_EQ(snapshot(ui.editor), before);
        EXPECT_TRUE(ui.has(c.entry)) << "the drop-down stays open";
        EXPECT_EQ(ui.dialog.asked, 0);
        ui.press_key(ImGuiKey_Escape);
        ui.frame();
        EXPECT_FALSE(ui.has(c.entry)) << "Escape closes it";
    }
}

TEST_F(Menus, ShowGridInTheMenuAndAboveTheCanvasShareOneValue) {
    open_menu("View");
    std::vector<RecordedItem> boxes;
    for (const RecordedItem& item : ui.items())
        if (item.label == "Show Grid") boxes.push_back(item);
    ASSERT_EQ(boxes.size(), 2u);
    // The label alone cannot tell the two boxes apart, so the window name decides. Searching
    // backwards from position 0 can only match at the start, which makes rfind a prefix test. If
    // the first box is not the menu's, the second is taken and the assertion below confirms it.
    const RecordedItem menu_box = boxes[0].window.rfind("##Menu", 0) == 0 ? boxes[0] : boxes[1];
    ASSERT_EQ(menu_box.window.rfind("##Menu", 0), 0u);
    ui.click_at(menu_box.center());
    EXPECT_TRUE(ui.editor.show_grid);
    // ImGui keeps a window's record after it closes, so a non-null pointer is not enough; Active
    // tells whether it is still being drawn.
    const ImGuiWindow* menu = ui.window(menu_box.window);
    EXPECT_TRUE(menu != nullptr && menu->Active) << "the menu stays open after Show Grid";
    ui.click_at(menu_box.center());
    EXPECT_FALSE(ui.editor.show_grid);
}

TEST_F(Menus, SaveRunsTheDialogOnceTheFrameIsShown) {
    const auto path = (ui.working_directory() / "out.png").string();
    ui.dialog.answer = path;
    CaptureStdout out;
    open_menu("File");
    ui.click("Save");
    EXPECT_EQ(ui.dialog.asked, 1);
    // The whole captured text is compared, so a second message or any other output would fail
    // here.
    EXPECT_EQ(out.text(), "Image saved to " + path + "\n");
    EXPECT_TRUE(std::filesystem::exists(path));
    EXPECT_TRUE(ui.has("Save")) << "the drop-down stays open";

    // Back from the dialog the mouse works as before: the first click outside
    // closes the drop-down, the next one on the canvas paints.
    const ImRect canvas = ui.get("canvas").rect;
    // At the starting 20 points per pixel, 30 / 20 gives column 1 and 50 / 20 gives row 2, which
    // is pixels[2][1].
    const ImVec2 pixel{canvas.Min.x + 30.0f, canvas.Min.y + 50.0f};
    ui.click_at(pixel);
    ui.click_at(pixel);
    EXPECT_EQ(ui.editor.pixels[2][1], kBlack);
    EXPECT_EQ(ui.dialog.asked, 1);
}

TEST_F(Menus, InputThatArrivesWhileTheSaveDialogIsOpenIsDropped) {
    ui.frame();
    const ImRect canvas = ui.get("canvas").rect;
    ui.dialog.answer = (ui.working_directory() / "out.png").string();
    bool saving_while_open = false;
    // Two clicks on the canvas: the first would only close the File menu,
    // which stays open during the save; the second would paint.
    ui.dialog.while_open = [&] {
        // Noted while the dialog is open, because the flag is false again by the time the test can
        // check it.
        saving_while_open = ui.app.saving;
        ImGuiIO& io = ImGui::GetIO();
        for (const float x : {0.25f, 0.75f}) {
            io.AddMousePosEvent(canvas.Min.x + canvas.GetWidth() * x, canvas.GetCenter().y);
            io.AddMouseButtonEvent(ImGuiMouseButton_Left, true);
            io.AddMouseButtonEvent(ImGuiMouseButton_Left, false);
        }
        // Pressed but never released: if the event got through, the key would still read as down
        // after the save.
        io.AddKeyEvent(ImGuiKey_Space, true);
    };
    const auto pixels_before = ui.editor.pixels;
    CaptureStdout out;
    open_menu("File");
    ui.click("Save");
    // ImGui may spread queued presses and releases over several frames, so a few are drawn to let
    // any event that was kept take effect before the checks.
    ui.frames(4);
    EXPECT_TRUE(saving_while_open) << "the loop is told not to draw frames meanwhile";
    EXPECT_FALSE(ui.app.saving);
    EXPECT_EQ(ui.dialog.asked, 1);
    EXPECT_TRUE(ui.editor.pixels == pixels_before) << "a click painted the picture";
    EXPECT_FALSE(ImGui::IsKeyDown(ImGuiKey_Space));
    EXPECT_FALSE(ImGui::IsMouseDown(ImGuiMouseButton_Left));

    // Input after the dialog counts again.
    ui.click_at(canvas.GetCenter());
    ui.click_at(canvas.GetCenter());
    EXPECT_TRUE(ui.editor.pixels != pixels_before) << "the click after it paints";
}

// On Linux the window keeps receiving input while GTK runs the dialog; the
// window system holds it until the loop reads it, which the program does as
// soon as the dialog is gone, to drop it. Only where the pointer ended up is
// kept, so that the next click lands where it is made.
TEST_F(Menus, InputTheWindowSystemHeldDuringTheSaveIsDroppedButThePointerKept) {
    ui.frame();
    const ImRect canvas = ui.get("canvas").rect;
    ui.dialog.answer = (ui.working_directory() / "out.png").string();
    // Away from both clicks made below, so the final pointer position cannot be mistaken for one
    // of theirs.
    const ImVec2 resting{canvas.Min.x + 12.0f, canvas.Max.y - 12.0f};
    int taken = 0;
    ui.app.take_window_input = [&] {
        ++taken;
        ImGuiIO& io = ImGui::GetIO();
        for (const float x : {0.25f, 0.75f}) {
            io.AddMousePosEvent(canvas.Min.x + canvas.GetWidth() * x, canvas.GetCenter().y);
            io.AddMouseButtonEvent(ImGuiMouseButton_Left, true);
            io.AddMouseButtonEvent(ImGuiMouseButton_Left, false);
        }
        io.AddKeyEvent(ImGuiKey_Space, true);
        io.AddInputCharacter('x');
        // The last move queued, after the clicks: its position must survive although everything
        // else is dropped.
        io.AddMousePosEvent(resting.x, resting.y);
    };
    const auto pixels_before = ui.editor.pixels;
    CaptureStdout out;
    open_menu("File");
    ui.click("Save");
    ui.frames(4);
    // The held input is read once for the save, not again on the frames that follow.
    EXPECT_EQ(taken, 1);
    EXPECT_TRUE(ui.editor.pixels == pixels_before) << "a click painted the picture";
    EXPECT_FALSE(ImGui::IsKeyDown(ImGuiKey_Space));
    EXPECT_FALSE(ImGui::IsMouseDown(ImGuiMouseButton_Left));
    EXPECT_EQ(ImGui::GetIO().MousePos.x, resting.x);
    EXPECT_EQ(ImGui::GetIO().MousePos.y, resting.y);
}

TEST_F(Menus, ResizeImageWhileTheDialogIsOpenChangesNothing) {
    open_menu("image");
    ui.click("Resize Image");
    EXPECT_TRUE(ui.editor.show_resize_dialog);
    ui.frames(3);
    EXPECT_TRUE(ui.has("Resize Image")) << "the drop-down stays open";
    EXPECT_TRUE(ui.has("Resize")) << "and the dialog is there";
    ui.press_key(ImGuiKey_Escape);  // closes the drop-down
    // Typing writes straight to the editor's width, which gives the second menu click a value it
    // could wrongly reset to 32.
    ui.type_into("##width_value", "64");
    ASSERT_EQ(ui.editor.width, 64u);
    open_menu("image");
    // Position and pixels are copied now, since the window and the editor are compared with them
    // after the click.
    const ImVec2 dialog_pos = ui.window("Resize Image")->Pos;
    const auto pixels = ui.editor.pixels;

    ui.click("Resize Image");
    ui.run();
    EXPECT_TRUE(ui.editor.show_resize_dialog);
    EXPECT_EQ(ui.editor.width, 64u) << "the value being edited is kept";
    EXPECT_EQ(ui.editor.height, 32u);
    EXPECT_EQ(ui.editor.pixels, pixels) << "nothing resized";
    EXPECT_EQ(ui.window("Resize Image")->Pos.x, dialog_pos.x);
    EXPECT_EQ(ui.window("Resize Image")->Pos.y, dialog_pos.y);
    EXPECT_TRUE(ui.has("Resize"));
}

class ResizeDialog : public Menus {
protected:
    void SetUp() override {
        Menus::SetUp();
        open_menu("image");
        ui.click("Resize Image");
        // Closes the drop-down but leaves the dialog open; otherwise a test's first click outside
        // the menu would be spent on closing it.
        ui.press_key(ImGuiKey_Escape);
        ui.frame();
    }
};

TEST_F(ResizeDialog, ResizeWithATypedWidthDoublesColumnsAndReports) {
    CaptureStdout out;
    ui.type_into("##width_value", "64");
    EXPECT_EQ(ui.editor.width, 64u);
    EXPECT_EQ(ui.editor.pixels[0].size(), 32u) << "nothing is resampled before Resize";
    ui.click("Resize");
    EXPECT_EQ(out.text(), "w: 64, h 32\n");
    EXPECT_FALSE(ui.editor.show_resize_dialog);
    ASSERT_EQ(ui.editor.pixels.size(), 32u);
    ASSERT_EQ(ui.editor.pixels[0].size(), 64u);
    // Going from 32 to 64 columns makes two of each, so the marked column 2 lands in columns 4 and
    // 5. The height stays 32, so the row is still 1.
    EXPECT_EQ(ui.editor.pixels[1][4], (Rgb{9, 8, 7}));
    EXPECT_EQ(ui.editor.pixels[1][5], (Rgb{9, 8, 7}));
    // Draws a frame after the flag was cleared, so that the items looked up are those without the
    // dialog.
    ui.frame();
    EXPECT_FALSE(ui.has("Resize"));
}

TEST_F(ResizeDialog, TypedValuesAreKeptWithinOneTo128) {
    struct Case {
        const char* field;
        const char* typed;
        std::uint64_t width, height;
    };
    // Each case starts from the values the last one left: width goes from 128 to 1 and stays 1
    // while the height changes. "-5" must give 1; taken as an unsigned number it would wrap to a
    // huge value and end at 128.
    const Case cases[] = {{"##width_value", "500", 128, 32},
                          {"##width_value", "0", 1, 32},
                          {"##height_value", "-5", 1, 1},
                          {"##height_value", "77", 1, 77}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.field) + " " + c.typed);
        ui.type_into(c.field, c.typed);
        EXPECT_EQ(ui.editor.width, c.width);
        EXPECT_EQ(ui.editor.height, c.height);
    }
}

TEST_F(ResizeDialog, ResizeWithoutChangesKeepsThePictureAndStillReports) {
    CaptureStdout out;
    const auto before = ui.editor.pixels;
    ui.click("Resize");
    EXPECT_EQ(out.text(), "w: 32, h 32\n");
    EXPECT_EQ(ui.editor.pixels, before);
    EXPECT_FALSE(ui.editor.show_resize_dialog);
}

TEST_F(ResizeDialog, CancelKeepsThePictureAndTheMovedValue) {
    const RecordedItem& slider = ui.get("##width");
    // Drag the slider's grab to its right end.
    ui.drag(slider.center(), {slider.rect.Max.x + 50.0f, slider.center().y});
    EXPECT_EQ(ui.editor.width, 128u);
    const auto before = ui.editor.pixels;
    CaptureStdout out;
    ui.click("Cancel");
    EXPECT_FALSE(ui.editor.show_resize_dialog);
    EXPECT_EQ(ui.editor.pixels, before);
    // Width is now 128 while the picture still has 32 columns, so the canvas is wider than the
    // stored pixels.
    EXPECT_EQ(ui.editor.width, 128u);
    EXPECT_EQ(out.text(), "");

    // Painting beyond the stored picture touches nothing; reopening shows 128.
    ui.editor.pixel_size = 4.0f;  // the whole 128-wide canvas in view
    ui.run();
    const ImRect canvas = ui.get("canvas").rect;
    // 40 * 4 + 2 = 162 points from the left is the middle of column 40's 4-point cell, past the
    // last stored column, 31.
    const ImVec2 beyond{canvas.Min.x + 40.0f * 4.0f + 2.0f, canvas.Min.y + 2.0f};  // column 40
    // Both checks make sure the click reaches a visible part of the canvas; a click that missed it
    // would leave the picture unchanged for the wrong reason.
    ASSERT_TRUE(canvas.Contains(beyond));
    ASSERT_TRUE(ui.window(kCanvasScroll)->Rect().Contains(beyond));
    ui.click_at(beyond);
    EXPECT_EQ(ui.editor.pixels, before);
    // A click on a stored pixel of the same canvas does paint.
    ui.click_at({canvas.Min.x + 10.0f * 4.0f + 2.0f, canvas.Min.y + 2.0f});
    EXPECT_NE(ui.editor.pixels[0][10], before[0][10]);
    open_menu("image");
    ui.click("Resize Image");
    ui.frame();
    EXPECT_TRUE(ui.editor.show_resize_dialog);
    EXPECT_EQ(ui.editor.width, 128u);
}
