// The whole editor by keyboard: Tab and Shift+Tab through every part, Alt
// and F10 to the menu bar, Ctrl+Tab's window list, swatches by arrows.
#include <algorithm>
#include <cstdlib>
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

// The focused item as "part: label", the part named by its window's name up
// to "##" (the menu bar's is ImGui's own). A swatch is named by its grid and
// its place in it, counted from 0 in the order they are laid out: grid 0 is
// the saved colours, grid 1 the first palette.
std::string focus_of(const UiHarness& ui) {
    const RecordedItem* item = ui.focused();
    if (item == nullptr) return "(nothing)";
    const std::string part = item->window.rfind("##MainMenuBar", 0) == 0
                                 ? "Menu bar"
                                 : item->window.substr(0, item->window.find("##"));
    if (item->label.rfind("##swatch", 0) != 0) return part + ": " + item->label;
    int grid = -1;
    int place = 0;
    for (const RecordedItem& other : ui.items()) {
        if (other.window != item->window || other.label.rfind("##swatch", 0) != 0) continue;
        if (other.label == "##swatch0") {
            ++grid;
            place = 0;
        } else {
            ++place;
        }
        if (&other == item) break;
    }
    return part + ": grid " + std::to_string(grid) + " swatch " + std::to_string(place);
}

class Keyboard : public ::testing::Test {
protected:
    void SetUp() override {
        std::ofstream(ui.working_directory() / "data/palettes.json") << kPalettes;
        ui.frames(2);
        ui.run();
    }

    std::string focus() const { return focus_of(ui); }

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
    "Palettes: grid 0 swatch 0",  // the saved black
    "Palettes: grid 1 swatch 0",  // the palette's three, one stop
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
        int moves;  // from where Tab enters the grid: right if positive, else left
        Rgb chosen;
    };
    // Tab enters where the last case left the focus.
    const Case cases[] = {{ImGuiKey_Space, 1, {0, 255, 0}},
                          {ImGuiKey_Enter, 1, {0, 0, 255}},
                          {ImGuiKey_KeypadEnter, -2, {255, 0, 0}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(ImGui::GetKeyName(c.key));
        ui.press_key(ImGuiKey_F10);
        for (int i = 0; i < 4; ++i) ui.press_key(ImGuiKey_Tab);
        ASSERT_EQ(focus(), "Palettes: ##current_color");
        // On past "Add to Palette" and the saved black to the palette.
        for (int i = 0; i < 3; ++i) ui.press_key(ImGuiKey_Tab);
        ASSERT_EQ(focus().rfind("Palettes: grid 1 swatch ", 0), 0u) << focus();
        for (int i = 0; i < std::abs(c.moves); ++i) {
            ui.press_key(c.moves > 0 ? ImGuiKey_RightArrow : ImGuiKey_LeftArrow);
        }
        ui.press_key(c.key);
        EXPECT_EQ(ui.editor.current_color, c.chosen);
        EXPECT_TRUE(ui.focus_mark_drawn());
    }
}

// The shipped palette file: five palettes, 76 colours.
TEST(KeyboardShippedPalettes, EachSwatchGridIsOneTabStopSoEveryPartComesWithinADozen) {
    UiHarness ui;
    ui.frames(2);
    ui.run();
    const std::vector<std::string> expected = {
        "Canvas: Show Grid",
        "Canvas: \xF0\x9F\x8E\xA8 Fill",
        "Canvas: canvas",
        "Menu bar: File",
        "Menu bar: Edit",
        "Menu bar: image",
        "Menu bar: View",
        "Palettes: ##current_color",
        "Palettes: Add to Palette",
        "Palettes: grid 0 swatch 0",  // the saved black
        "Palettes: grid 1 swatch 0",  // PICO-8
        "Palettes: grid 2 swatch 0",  // Game Boy
        "Palettes: grid 3 swatch 0",  // DawnBringer 16
        "Palettes: grid 4 swatch 0",  // DawnBringer 32
        "Palettes: grid 5 swatch 0",  // Greys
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
    // The part of "part: label".
    const auto part = [](const std::string& focus) { return focus.substr(0, focus.find(':')); };
    struct Case {
        const char* name;
        ImGuiKeyChord mods;
    };
    const Case cases[] = {{"Tab", ImGuiMod_None}, {"Shift+Tab", ImGuiMod_Shift}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> seen;
        // Forward from where the focus starts; backward from the central
        // row's first item, where the forward round ended.
        for (std::size_t i = 0; i + 1 < expected.size() * 2 && seen.size() < expected.size();
             ++i) {
            ui.press_key(ImGuiKey_Tab, c.mods);
            seen.push_back(focus_of(ui));
            if (c.mods == ImGuiMod_None) {
                ASSERT_EQ(seen.back(), expected[i]) << c.name << " number " << i + 1;
            } else {
                ASSERT_EQ(seen.back(), expected[expected.size() - 2 - (i % (expected.size() - 1))])
                    << c.name << " number " << i + 1;
            }
        }
        // From the first item of each part, the next part is a dozen presses
        // away at most.
        std::size_t entered = 0;
        for (std::size_t i = 1; i < seen.size(); ++i) {
            if (part(seen[i]) == part(seen[i - 1])) continue;
            EXPECT_LE(i - entered, 12u) << "from " << seen[entered] << " to " << seen[i];
            entered = i;
        }
    }
}

// Rows of four: 0-3, 4-7, 8-9; a second palette after it.
constexpr const char* kTenAndTwo = R"({"palettes": [
    {"name": "Ten", "palette": ["#000001", "#000002", "#000003", "#000004", "#000005",
                                "#000006", "#000007", "#000008", "#000009", "#00000A"]},
    {"name": "Two", "palette": ["#0000F1", "#0000F2"]}]})";

void start_with_ten_and_two(UiHarness& ui) {
    std::ofstream(ui.working_directory() / "data/palettes.json") << kTenAndTwo;
    ui.frames(2);
    ui.run();
}

// F10, then on past the menu titles, the colour editor, "Add to Palette"
// and the saved colours.
void tab_into_ten(UiHarness& ui) {
    ui.press_key(ImGuiKey_F10);
    for (int i = 0; i < 7; ++i) ui.press_key(ImGuiKey_Tab);
}

class SwatchGridKeys : public ::testing::Test {
protected:
    void SetUp() override { start_with_ten_and_two(ui); }
    void tab_into_ten() { ::tab_into_ten(ui); }

    UiHarness ui;
};

TEST(SwatchGridArrows, MoveWithinTheGridByRowsOfFourAndStopAtItsEdges) {
    struct Case {
        const char* name;
        std::vector<ImGuiKey> keys;  // from the grid's first swatch
        int swatch;
    };
    constexpr ImGuiKey L = ImGuiKey_LeftArrow;
    constexpr ImGuiKey R = ImGuiKey_RightArrow;
    constexpr ImGuiKey U = ImGuiKey_UpArrow;
    constexpr ImGuiKey D = ImGuiKey_DownArrow;
    const Case cases[] = {
        {"right along the row", {R, R}, 2},
        {"right stops at the row's end", {R, R, R, R, R}, 3},
        {"left stops at the row's start", {D, L}, 4},
        {"left along the row", {R, R, L}, 1},
        {"up stops at the top row", {R, U}, 1},
        {"down goes a row of four", {R, D}, 5},
        {"down stops at the bottom row, before the next palette", {R, D, D, D}, 9},
        {"down to a shorter last row ends at its last swatch", {R, R, R, D, D}, 9},
        {"up from the last row", {R, D, D, U}, 5},
        {"left along the last row", {D, D, R, L}, 8},
        {"right stops at the last swatch", {D, D, R, R, R}, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UiHarness ui;
        start_with_ten_and_two(ui);
        tab_into_ten(ui);
        ASSERT_EQ(focus_of(ui), "Palettes: grid 1 swatch 0");
        for (const ImGuiKey key : c.keys) ui.press_key(key);
        const std::string at = "Palettes: grid 1 swatch " + std::to_string(c.swatch);
        EXPECT_EQ(focus_of(ui), at);
        EXPECT_TRUE(ui.focus_mark_drawn());
        ui.press_key(ImGuiKey_Enter);
        EXPECT_EQ(ui.editor.current_color, (Rgb{0, 0, static_cast<std::uint8_t>(c.swatch + 1)}));
        // Tab leaves for the next palette; Shift+Tab comes back to the same
        // swatch.
        ui.press_key(ImGuiKey_Tab);
        EXPECT_EQ(focus_of(ui), "Palettes: grid 2 swatch 0");
        ui.press_key(ImGuiKey_Tab, ImGuiMod_Shift);
        EXPECT_EQ(focus_of(ui), at);
    }
}

TEST_F(SwatchGridKeys, TabEntersAGridAtTheSwatchLastUsedInIt) {
    // Left by keys: on to "Two", its second swatch, and on to the tools.
    tab_into_ten();
    ui.press_key(ImGuiKey_RightArrow);
    ui.press_key(ImGuiKey_DownArrow);  // swatch 5
    ui.press_key(ImGuiKey_Tab);
    ASSERT_EQ(focus_of(ui), "Palettes: grid 2 swatch 0");
    ui.press_key(ImGuiKey_RightArrow);
    ui.press_key(ImGuiKey_Tab);
    ASSERT_EQ(focus_of(ui), "Tools: zoom_in");
    // Back into each grid where it was left.
    ui.press_key(ImGuiKey_Tab, ImGuiMod_Shift);
    EXPECT_EQ(focus_of(ui), "Palettes: grid 2 swatch 1");
    ui.press_key(ImGuiKey_Tab, ImGuiMod_Shift);
    EXPECT_EQ(focus_of(ui), "Palettes: grid 1 swatch 5");
    ui.press_key(ImGuiKey_Tab, ImGuiMod_Shift);
    EXPECT_EQ(focus_of(ui), "Palettes: grid 0 swatch 0");
    // Forward too, from the saved colours.
    ui.press_key(ImGuiKey_Tab);
    EXPECT_EQ(focus_of(ui), "Palettes: grid 1 swatch 5");

    // Left by the mouse: a click chooses a swatch and Tab comes back to it.
    const RecordedItem* seventh = nullptr;
    int place = -1;
    for (const RecordedItem& item : ui.items()) {
        if (item.label == "##swatch0") ++place;  // a grid begins
        if (place == 1 && item.label == "##swatch7") seventh = &item;
    }
    ASSERT_NE(seventh, nullptr);
    ui.click_at(seventh->center());
    EXPECT_EQ(ui.editor.current_color, (Rgb{0, 0, 8}));
    // Back from "Actual Pixels" past the zoom buttons and "Two".
    ui.click("Actual Pixels");
    for (int i = 0; i < 4; ++i) ui.press_key(ImGuiKey_Tab, ImGuiMod_Shift);
    EXPECT_EQ(focus_of(ui), "Palettes: grid 1 swatch 7");
}

TEST_F(SwatchGridKeys, TheSavedColoursAreOneGridThatGrows) {
    // Five saved colours: rows of four and one.
    tab_into_ten();
    ui.press_key(ImGuiKey_Enter);  // the first of "Ten"
    for (int i = 0; i < 4; ++i) ui.click("Add to Palette");
    ASSERT_EQ(ui.editor.saved_colors.size(), 5u);
    // The first Tab after a click marks the clicked button.
    ui.press_key(ImGuiKey_Tab);
    ASSERT_EQ(focus_of(ui), "Palettes: Add to Palette");
    ui.press_key(ImGuiKey_Tab);
    ASSERT_EQ(focus_of(ui), "Palettes: grid 0 swatch 0");
    ui.press_key(ImGuiKey_DownArrow);
    EXPECT_EQ(focus_of(ui), "Palettes: grid 0 swatch 4");
    ui.press_key(ImGuiKey_DownArrow);  // the bottom edge: not on into "Ten"
    EXPECT_EQ(focus_of(ui), "Palettes: grid 0 swatch 4");
    ui.press_key(ImGuiKey_UpArrow);
    ui.press_key(ImGuiKey_UpArrow);  // the top edge: not up to "Add to Palette"
    EXPECT_EQ(focus_of(ui), "Palettes: grid 0 swatch 0");
    ui.press_key(ImGuiKey_Tab);
    EXPECT_EQ(focus_of(ui), "Palettes: grid 1 swatch 0");
    ui.press_key(ImGuiKey_Tab, ImGuiMod_Shift);
    EXPECT_EQ(focus_of(ui), "Palettes: grid 0 swatch 0");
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
