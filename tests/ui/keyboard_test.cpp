// The whole editor by keyboard: Tab and Shift+Tab through every part, Alt
// and F10 to the menu bar, Ctrl+Tab's window list, swatches by arrows.
#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness/ui_harness.h"

namespace {

// Three colours, so that the left panel's order stays short to write out.
constexpr const char* kPalettes =
    R"({"palettes": [{"name": "Three", "palette": ["#FF0000", "#00FF00", "#0000FF"]}]})";

constexpr const char* kWindowList = "###NavWindowingList";

class Keyboard : public ::testing::Test {
protected:
    void SetUp() override {
        std::ofstream(ui.working_directory() / "data/palettes.json") << kPalettes;
        ui.frames(2);
        ui.run();
    }

    // The focused item as "part: label", the part named by its window's
    // name up to "##" (the menu bar's is ImGui's own).
    std::string focus() const {
        const RecordedItem* item = ui.focused();
        if (item == nullptr) return "(nothing)";
        const std::string part = item->window.rfind("##MainMenuBar", 0) == 0
                                     ? "Menu bar"
                                     : item->window.substr(0, item->window.find("##"));
        return part + ": " + item->label;
    }

    // Alt alone, as the GLFW backend reports it.
    void press_alt() {
        ui.key_down(ImGuiMod_Alt);
        ui.key_down(ImGuiKey_LeftAlt);
        ui.key_up(ImGuiMod_Alt);
        ui.key_up(ImGuiKey_LeftAlt);
    }

    void open_resize_dialog() {
        ui.click("image");
        ui.click("Resize Image");
        ui.press_key(ImGuiKey_Escape);  // closes the drop-down
        ui.frames(2);
    }

    // image > Resize Image by keys; Escape closes the drop-down and leaves
    // the focus on the new dialog below it, on no item.
    void open_resize_dialog_by_keys() {
        ui.press_key(ImGuiKey_F10);
        ui.press_key(ImGuiKey_RightArrow);
        ui.press_key(ImGuiKey_RightArrow);
        ui.press_key(ImGuiKey_Enter);
        ui.press_key(ImGuiKey_Enter);
        ui.press_key(ImGuiKey_Escape);
        ASSERT_TRUE(ui.editor.show_resize_dialog);
    }

    // The names Ctrl+Tab's list shows, top to bottom.
    std::vector<std::string> window_list() const {
        std::vector<std::string> names;
        for (const RecordedItem& item : ui.items()) {
            // The list window itself is recorded with its own name.
            if (item.window == kWindowList && item.label != kWindowList)
                names.push_back(item.label.substr(0, item.label.find("##")));
        }
        return names;
    }

    UiHarness ui;
};

// Every item once, in reading order, from the central row at start (where
// ImGui's focus starts) round to it again.
const std::vector<std::string> kTabOrder = {
    "Canvas: Show Grid",
    "Canvas: \xF0\x9F\x8E\xA8 Fill",
    "Canvas: canvas",
    "Resize Image: ##width",
    "Resize Image: ##width_value",
    "Resize Image: ##height",
    "Resize Image: ##height_value",
    "Resize Image: Resize",
    "Resize Image: Cancel",
    "Menu bar: File",
    "Menu bar: Edit",
    "Menu bar: image",
    "Menu bar: View",
    "Palettes: ##current_color",
    "Palettes: Add to Palette",
    "Palettes: ##swatch0",  // the saved black
    "Palettes: ##swatch0",  // the palette's three
    "Palettes: ##swatch1",
    "Palettes: ##swatch2",
    "Tools: zoom_in",
    "Tools: zoom_out",
    "Tools: Actual Pixels",
    "Tools: flip_horizontal",
    "Tools: flip_vertical",
    "Tools: No Mirror",
    "Tools: Mirror Horizontally",
    "Tools: Mirror Vertically",
    "Tools: Mirror Both",
    "Canvas: Show Grid",
};

TEST_F(Keyboard, TabGoesThroughEveryPartInReadingOrderWithTheMarkFromTheFirstPress) {
    open_resize_dialog();
    // A click beside the central row: focus there, shown by no mark.
    const RecordedItem& fill = ui.get("\xF0\x9F\x8E\xA8 Fill");
    ui.click_at({fill.rect.Max.x + 40.0f, fill.center().y});
    ASSERT_FALSE(ui.focus_mark_drawn());
    for (std::size_t i = 0; i < kTabOrder.size(); ++i) {
        ui.press_key(ImGuiKey_Tab);
        EXPECT_EQ(focus(), kTabOrder[i]) << "Tab number " << i + 1;
        EXPECT_TRUE(ui.focus_mark_drawn()) << "Tab number " << i + 1 << ": " << focus();
    }
}

TEST_F(Keyboard, ShiftTabGoesBackThroughTheSameOrder) {
    open_resize_dialog();
    ui.press_key(ImGuiKey_F10);
    ASSERT_EQ(focus(), "Menu bar: File");
    // Back from the menu bar's first title, round to it again.
    std::size_t file = 0;
    while (kTabOrder[file] != "Menu bar: File") ++file;
    for (std::size_t step = 1; step < kTabOrder.size(); ++step) {
        const std::size_t expected = (file + kTabOrder.size() - 1 - step) % (kTabOrder.size() - 1);
        ui.press_key(ImGuiKey_Tab, ImGuiMod_Shift);
        EXPECT_EQ(focus(), kTabOrder[expected]) << "Shift+Tab number " << step;
        EXPECT_TRUE(ui.focus_mark_drawn()) << "Shift+Tab number " << step;
    }
}

TEST_F(Keyboard, WithoutTheDialogTabGoesFromTheCanvasToTheMenuBar) {
    for (int i = 0; i < 3; ++i) ui.press_key(ImGuiKey_Tab);
    ASSERT_EQ(focus(), "Canvas: canvas");
    ui.press_key(ImGuiKey_Tab);
    EXPECT_EQ(focus(), "Menu bar: File");
    ui.press_key(ImGuiKey_Tab, ImGuiMod_Shift);
    EXPECT_EQ(focus(), "Canvas: canvas");
}

TEST_F(Keyboard, AltAndF10PutFocusOnTheMenuBarAndTakeItBack) {
    struct Case {
        const char* name;
        bool alt;  // else F10
    };
    const Case cases[] = {{"Alt", true}, {"F10", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto press = [&] {
            if (c.alt) {
                press_alt();
            } else {
                ui.press_key(ImGuiKey_F10);
            }
        };
        // Focus left by the mouse in a side panel, shown by no mark.
        ui.click("Actual Pixels");
        const RecordedItem& button = ui.get("Actual Pixels");
        ui.move_to({button.rect.Max.x + 40.0f, button.center().y});
        ASSERT_EQ(focus(), "Tools: Actual Pixels");
        ASSERT_FALSE(ui.focus_mark_drawn());

        press();
        EXPECT_EQ(focus(), "Menu bar: File");
        EXPECT_TRUE(ui.focus_mark_drawn());
        // The arrows then walk the titles and Enter opens one.
        ui.press_key(ImGuiKey_RightArrow);
        EXPECT_EQ(focus(), "Menu bar: Edit");

        // Pressed again, it goes back to where the focus was, now marked.
        press();
        EXPECT_EQ(focus(), "Tools: Actual Pixels");
        EXPECT_TRUE(ui.focus_mark_drawn());

        // From an open menu too, which it closes.
        press();
        ui.press_key(ImGuiKey_Enter);
        ASSERT_NE(ui.window("##Menu_00"), nullptr);
        ASSERT_TRUE(ui.window("##Menu_00")->Active) << "File did not open";
        press();
        EXPECT_EQ(focus(), "Tools: Actual Pixels");
        EXPECT_FALSE(ui.window("##Menu_00")->Active);
    }
}

TEST_F(Keyboard, TabInTheDialogLeftFocusedWithNoItemGoesToItsFirst) {
    open_resize_dialog_by_keys();
    ASSERT_EQ(focus(), "(nothing)");
    ui.press_key(ImGuiKey_Tab);
    EXPECT_EQ(focus(), "Resize Image: ##width");
    EXPECT_TRUE(ui.focus_mark_drawn());
}

TEST_F(Keyboard, ShiftTabInTheDialogLeftFocusedWithNoItemGoesToItsLast) {
    open_resize_dialog_by_keys();
    ASSERT_EQ(focus(), "(nothing)");
    ui.press_key(ImGuiKey_Tab, ImGuiMod_Shift);
    EXPECT_EQ(focus(), "Resize Image: Cancel");
    EXPECT_TRUE(ui.focus_mark_drawn());
}

TEST_F(Keyboard, EscapeLeavesTheMenuBarForWhereTheFocusWas) {
    ui.press_key(ImGuiKey_Tab);
    ui.press_key(ImGuiKey_Tab);
    ASSERT_EQ(focus(), "Canvas: \xF0\x9F\x8E\xA8 Fill");
    ui.press_key(ImGuiKey_F10);
    ASSERT_EQ(focus(), "Menu bar: File");
    ui.press_key(ImGuiKey_Escape);
    EXPECT_EQ(focus(), "Canvas: \xF0\x9F\x8E\xA8 Fill");
    EXPECT_TRUE(ui.focus_mark_drawn());
}

TEST_F(Keyboard, AltWithAnotherKeyIsNoMenuKey) {
    ui.click("Actual Pixels");
    ui.key_down(ImGuiMod_Alt);
    ui.key_down(ImGuiKey_LeftAlt);
    ui.press_key(ImGuiKey_Tab, ImGuiMod_Shift);
    ui.key_up(ImGuiMod_Alt);
    ui.key_up(ImGuiKey_LeftAlt);
    EXPECT_EQ(focus(), "Tools: Actual Pixels");
}

TEST_F(Keyboard, CtrlTabListsThePartsByWhatTheyHold) {
    open_resize_dialog();
    ui.key_down(ImGuiMod_Ctrl);
    ui.key_down(ImGuiKey_LeftCtrl);
    ui.press_key(ImGuiKey_Tab);
    // Frames by hand, whatever the loop would draw: only the names count here.
    ui.frames(20);
    std::vector<std::string> names = window_list();
    std::sort(names.begin(), names.end());
    const std::vector<std::string> expected = {"(Main menu bar)", "Canvas", "Palettes",
                                               "Resize Image", "Tools"};
    EXPECT_EQ(names, expected);
    ui.key_up(ImGuiKey_LeftCtrl);
    ui.key_up(ImGuiMod_Ctrl);
}

TEST_F(Keyboard, CtrlHeldAfterCtrlTabShowsTheListWithNoFurtherInput) {
    ui.key_down(ImGuiMod_Ctrl);
    ui.key_down(ImGuiKey_LeftCtrl);
    ui.press_key(ImGuiKey_Tab);
    ASSERT_TRUE(ui.asleep());
    ASSERT_TRUE(window_list().empty()) << "the list came at once";
    // Only the clock moves; the loop must wake by itself.
    const long presented = ui.frames_presented();
    ui.advance(0.5);
    EXPECT_FALSE(window_list().empty()) << "no list after half a second";
    EXPECT_GT(ui.frames_presented(), presented);
    ASSERT_NE(ui.draw_list(kWindowList), nullptr) << "the list was not drawn";
    EXPECT_TRUE(ui.asleep()) << "the loop keeps drawing while the list stands";
    ui.key_up(ImGuiKey_LeftCtrl);
    ui.key_up(ImGuiMod_Ctrl);
}

TEST_F(Keyboard, SwatchesAreChosenWithArrowsAndSpaceOrEnter) {
    struct Case {
        ImGuiKey key;
        int rights;  // from the palette's first swatch
        Rgb chosen;
    };
    const Case cases[] = {{ImGuiKey_Space, 1, {0, 255, 0}},
                          {ImGuiKey_Enter, 2, {0, 0, 255}},
                          {ImGuiKey_KeypadEnter, 0, {255, 0, 0}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(ImGui::GetKeyName(c.key));
        ui.press_key(ImGuiKey_F10);
        for (int i = 0; i < 4; ++i) ui.press_key(ImGuiKey_Tab);
        ASSERT_EQ(focus(), "Palettes: ##current_color");
        // Down past "Add to Palette" and the saved black to the palette.
        for (int i = 0; i < 3; ++i) ui.press_key(ImGuiKey_DownArrow);
        for (int i = 0; i < c.rights; ++i) ui.press_key(ImGuiKey_RightArrow);
        ui.press_key(c.key);
        EXPECT_EQ(ui.editor.current_color, c.chosen);
        EXPECT_TRUE(ui.focus_mark_drawn());
    }
}

TEST_F(Keyboard, SpaceOnTheCanvasReachedByTabPaintsUnderThePointer) {
    const ImRect canvas = ui.get("canvas").rect;
    // The pixel (2, 3) at 20 points a pixel.
    ui.move_to({canvas.Min.x + 2 * 20 + 10, canvas.Min.y + 3 * 20 + 10});
    for (int i = 0; i < 3; ++i) ui.press_key(ImGuiKey_Tab);
    ASSERT_EQ(focus(), "Canvas: canvas");
    EXPECT_TRUE(ui.focus_mark_drawn());
    ui.press_key(ImGuiKey_Space);
    EXPECT_EQ(ui.editor.pixels[3][2], (Rgb{0, 0, 0}));
    EXPECT_EQ(ui.editor.pixels[0][0], (Rgb{255, 255, 255}));
}

TEST_F(Keyboard, TabIntoTheDialogAfterCtrlTabShowsTheMarkAtOnce) {
    open_resize_dialog();
    // Ctrl+Tab until the dialog is chosen, as a user would look at the list.
    const ImGuiWindow* dialog = ui.window("Resize Image");
    for (int i = 0; i < 5 && ImGui::GetCurrentContext()->NavWindow != dialog; ++i) {
        ui.key_down(ImGuiMod_Ctrl);
        ui.key_down(ImGuiKey_LeftCtrl);
        ui.press_key(ImGuiKey_Tab);
        ui.key_up(ImGuiKey_LeftCtrl);
        ui.key_up(ImGuiMod_Ctrl);
    }
    ASSERT_EQ(ImGui::GetCurrentContext()->NavWindow, dialog);
    ui.press_key(ImGuiKey_Tab);
    EXPECT_EQ(focus().rfind("Resize Image: ", 0), 0u) << focus();
    EXPECT_TRUE(ui.focus_mark_drawn()) << focus();
}

}  // namespace
