/*
 * Checks the frame around the editor: what the first frame loads, how a missing palette file is
 * reported, and how the two side panels and the centre share the window. Each test builds its own
 * UiHarness and draws frames step by step, because the first frame both reads the files and lays
 * out the panels. Files a test wants loaded must therefore be written before that frame. Widths
 * are read after further frames where the panels first have to adapt to their content.
 */
#include <fstream>

#include <gtest/gtest.h>

#include "files/palette_file.h"
#include "harness/ui_harness.h"

namespace {

// A window that does not exist gives -1, which no real panel has, so the comparison fails instead
// of a null pointer being followed.
float panel_width(const UiHarness& ui, const char* name) {
    const ImGuiWindow* window = ui.window(name);
    return window != nullptr ? window->Size.x : -1.0f;
}

}  // namespace

TEST(Shell, FirstFrameLoadsPalettesAndIconsOnce) {
    UiHarness ui;
    ui.frame();
    EXPECT_TRUE(ui.editor.initialized);
    EXPECT_FALSE(ui.editor.palettes.empty());
    ASSERT_EQ(ui.textures.uploads.size(), 4u);
    EXPECT_EQ(ui.textures.uploads[0].name, "flip-horizontal");
    EXPECT_EQ(ui.textures.uploads[3].name, "zoom-minus");
    EXPECT_TRUE(ui.editor.flip_horizontal_icon && ui.editor.flip_vertical_icon &&
                ui.editor.zoom_in_icon && ui.editor.zoom_out_icon);

    // A later frame never reads the files again, even when they change.
    const auto palettes = ui.editor.palettes;
    // The temporary stream closes at the end of this statement, so the file is complete before the
    // next frame. Reading it again would empty the list and fail the comparison below.
    std::ofstream(ui.working_directory() / "data/palettes.json") << R"({"palettes": []})";
    ui.frames(3);
    EXPECT_EQ(ui.editor.palettes, palettes);
    EXPECT_EQ(ui.textures.uploads.size(), 4u);
}

TEST(Shell, MissingDataFolderIsFatalOnTheFirstFrame) {
    UiHarness ui(UiHarness::Data::None);
    try {
        ui.frame();
        FAIL() << "expected the palette file to be missing";
    } catch (const PaletteFileError& error) {
        EXPECT_EQ(std::string(error.what()).rfind("Unable to open file: ", 0), 0u) << error.what();
    }
    // The flag is set even though loading threw, so it cannot be taken as a sign that palettes are
    // present.
    EXPECT_TRUE(ui.editor.initialized);
    EXPECT_TRUE(ui.textures.uploads.empty()) << "no icon is read after a palette failure";
}

TEST(Shell, PanelsStartAt200AndTheCentreTakesTheRest) {
    UiHarness ui;
    ui.frame();
    EXPECT_EQ(panel_width(ui, kLeftPanelName), 200.0f);
    EXPECT_EQ(panel_width(ui, kRightPanelName), 200.0f);

    ui.frames(3);
    const ImGuiWindow* left = ui.window(kLeftPanelName);
    const ImGuiWindow* right = ui.window(kRightPanelName);
    const ImGuiWindow* centre = ui.window(kCentralPanelName);
    ASSERT_TRUE(left && right && centre);
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    EXPECT_GT(viewport->WorkPos.y, 0.0f) << "the menu bar takes the top";
    EXPECT_EQ(left->Pos.x, 0.0f);
    EXPECT_EQ(left->Pos.y, viewport->WorkPos.y);
    EXPECT_EQ(left->Size.y, viewport->WorkSize.y);
    EXPECT_EQ(right->Pos.x + right->Size.x, 1280.0f);
    // Exact equality on both sides means the centre leaves no gap and overlaps neither panel.
    EXPECT_EQ(centre->Pos.x, left->Size.x);
    EXPECT_EQ(centre->Pos.x + centre->Size.x, right->Pos.x);
    EXPECT_EQ(centre->Size.y, viewport->WorkSize.y);
    // The mirror row is wider than 200 points: the panel grows to hold it.
    EXPECT_GE(right->Size.x, right->ContentSizeIdeal.x);
}

TEST(Shell, InnerEdgesResizeWithinTheMinimumAndOuterEdgesDoNot) {
    UiHarness ui;
    // Lets the right panel finish growing to its content, so that the widths noted below are
    // settled ones.
    ui.frames(4);
    const float y = 400.0f;
    const float left_edge = panel_width(ui, kLeftPanelName);

    // Grabs the edge one point inside the panel and lets go 60 points beyond it: a move of 61
    // points, and so the expected width.
    ui.drag({left_edge - 1.0f, y}, {left_edge + 60.0f, y});
    EXPECT_NEAR(panel_width(ui, kLeftPanelName), left_edge + 61.0f, 2.0f);

    // Never narrower than 96 points, nor than its content once laid out.
    ui.drag({panel_width(ui, kLeftPanelName) - 1.0f, y}, {10.0f, y});
    ui.frames(2);
    const ImGuiWindow* left = ui.window(kLeftPanelName);
    const float narrowest = panel_width(ui, kLeftPanelName);
    EXPECT_GE(narrowest, 96.0f);
    EXPECT_LT(narrowest, left_edge);
    // As narrow as the content allows: every control whole, the widest one
    // ending one window padding short of the inner edge.
    float widest = 0.0f;
    // Skips other windows, items without a label and the panel's own entry, which would all
    // distort the measurement.
    for (const RecordedItem& item : ui.items()) {
        if (item.window != kLeftPanelName || item.label.empty() || item.label == kLeftPanelName) {
            continue;
        }
        EXPECT_LE(item.rect.Max.x, left->Pos.x + narrowest - left->WindowPadding.x) << item.label;
        widest = ImMax(widest, item.rect.Max.x);
    }
    // The loop shows that nothing is cut off; equality here shows that the panel is no wider than
    // it has to be.
    EXPECT_EQ(widest, left->Pos.x + narrowest - left->WindowPadding.x);

    // The outer edge lies on the window's border: dragging it changes nothing.
    ui.drag({1.0f, y}, {80.0f, y});
    EXPECT_EQ(panel_width(ui, kLeftPanelName), narrowest);
    ui.frames(2);
    EXPECT_EQ(ui.window(kLeftPanelName)->Pos.x, 0.0f);

    const ImGuiWindow* right = ui.window(kRightPanelName);
    const float right_width = right->Size.x;
    // This panel's inner edge is its left one, so moving from 1 point inside to 50 points outside
    // adds 51.
    ui.drag({right->Pos.x + 1.0f, y}, {right->Pos.x - 50.0f, y});
    EXPECT_NEAR(panel_width(ui, kRightPanelName), right_width + 51.0f, 2.0f);
    // One point inside the right border of the 1280-point window. The width must stay as the
    // previous drag left it, hence the same expected value.
    ui.drag({1279.0f, y}, {1200.0f, y});
    EXPECT_NEAR(panel_width(ui, kRightPanelName), right_width + 51.0f, 2.0f);
    const ImGuiWindow* centre = ui.window(kCentralPanelName);
    EXPECT_EQ(centre->Pos.x + centre->Size.x, ui.window(kRightPanelName)->Pos.x);
}

TEST(Shell, TheFirstFrameIsAlreadyLaidOutBelowTheMenuBar) {
    UiHarness ui;
    ui.frame();
    const ImGuiWindow* left = ui.window(kLeftPanelName);
    const ImGuiWindow* centre = ui.window(kCentralPanelName);
    const ImGuiWindow* menu = ui.window("##MainMenuBar");
    ASSERT_TRUE(left && centre && menu);
    EXPECT_EQ(left->Pos.y, menu->Pos.y + menu->Size.y);
    EXPECT_EQ(centre->Pos.y, left->Pos.y);
    // Copied before more frames are drawn, to show that the canvas does not jump once the menu
    // bar's height is known.
    const float first_canvas_top = ui.get("canvas").rect.Min.y;
    ui.frames(3);
    EXPECT_EQ(ui.get("canvas").rect.Min.y, first_canvas_top);
}

TEST(Shell, AfterTheFirstFrameThePalettesAreTheFilesInFileOrder) {
    UiHarness ui;
    // Names out of alphabetical order would expose sorting, and the repeated colour in another
    // case would expose merging or normalising.
    std::ofstream(ui.working_directory() / "data/palettes.json") << R"({"palettes": [
        {"name": "Zebra", "palette": ["#000000", "#FFFFFF"]},
        {"name": "Apple", "palette": []},
        {"name": "Mango", "palette": ["#FF8000", "not a colour", "#ff8000"]}]})";
    ui.frame();
    // Strings are kept exactly as written, even one that is no colour, and a palette without
    // colours keeps its place.
    const std::vector<Palette> expected = {
        {"Zebra", {"#000000", "#FFFFFF"}},
        {"Apple", {}},
        {"Mango", {"#FF8000", "not a colour", "#ff8000"}},
    };
    EXPECT_EQ(ui.editor.palettes, expected);
}
