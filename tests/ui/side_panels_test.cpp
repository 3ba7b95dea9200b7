/*
 * Checks the controls of the left and right panels by clicking them and reading the editor's
 * state, and checks their look from the recorded items and ImGui's draw lists. A fixture
 * optionally writes a palette file, then draws two frames; the file has to come first because
 * palettes are loaded on the first frame. Plain text is not among the labelled items, so a helper
 * rebuilds it from the drawn glyphs, together with the separators. Other tests remove icon files
 * before the first frame to see text buttons take the place of image buttons.
 */
#include <algorithm>
#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness/ui_harness.h"

namespace {

class SidePanels : public ::testing::Test {
protected:
    // With nullptr the harness's own palette file stays in place. Derived fixtures pass the JSON
    // text to be used instead.
    explicit SidePanels(const char* palettes = nullptr) : palettes_(palettes) {}
    void SetUp() override {
        if (palettes_ != nullptr) {
            std::ofstream(ui.working_directory() / "data/palettes.json") << palettes_;
        }
        ui.frames(2);
    }

    // Items of one window, in layout order.
    std::vector<RecordedItem> items_in(const char* window) const {
        // Holds copies, so a test can go on using the result after later clicks have drawn new
        // frames.
        std::vector<RecordedItem> found;
        for (const RecordedItem& item : ui.items())
            if (item.window == window) found.push_back(item);
        return found;
    }

    // The saved colours come first, followed by those of each palette in file order, so with one
    // saved colour index 1 is the first palette swatch.
    std::vector<RecordedItem> swatches(const char* window = kLeftPanelName) const {
        std::vector<RecordedItem> found;
        for (const RecordedItem& item : items_in(window))
            if (item.label.rfind("##swatch", 0) == 0) found.push_back(item);
        return found;
    }

    // Not owned: it must stay valid until SetUp, which the string literals passed by the fixtures
    // do.
    const char* palettes_;
    UiHarness ui;
};

// What a window's draw list shows, in drawing order: each line of text as a
// string (glyphs found by their place in the font atlas) and each horizontal
// separator as "---".
struct Drawn {
    std::string text;
    // For text, Min is the origin of the first glyph and Max the lower right corner of the last
    // visible one.
    ImRect rect;
};

// Walks the vertices looking for four that form an upright rectangle, then decides whether it is a
// separator or a glyph. Neighbouring glyphs at the same height are joined into one string. Works
// only for text drawn in the atlas's first font.
std::vector<Drawn> drawn_texts_and_separators(const ImDrawList& list) {
    const ImFont& font = *ImGui::GetIO().Fonts->Fonts[0];
    const ImU32 separator = ImGui::GetColorU32(ImGuiCol_Separator);
    // Spaces draw nothing, so they are worked out from the gap between glyphs, measured in widths
    // of a space.
    const float space = font.FindGlyph(' ')->AdvanceX;
    std::vector<Drawn> drawn;
    float pen = 0.0f;  // where the next glyph of the current line would start
    const ImDrawVert* v = list.VtxBuffer.Data;
    for (int i = 0; i + 3 < list.VtxBuffer.Size; ++i) {
        // Corners run top left, top right, bottom right, bottom left, so each neighbouring pair
        // shares one coordinate.
        const bool rect = v[i].pos.y == v[i + 1].pos.y && v[i + 1].pos.x == v[i + 2].pos.x &&
                          v[i + 2].pos.y == v[i + 3].pos.y && v[i + 3].pos.x == v[i].pos.x;
        // Moves on by a single vertex, because other shapes may have any number of them and the
        // next rectangle can start anywhere.
        if (!rect) continue;
        // Wider than tall, so a vertical line in the same colour is not counted.
        if (v[i].col == separator && v[i + 2].pos.x - v[i].pos.x > v[i + 2].pos.y - v[i].pos.y) {
            drawn.push_back({"---", ImRect(v[i].pos, v[i + 2].pos)});
            // With the loop's own step this passes all four corners of the rectangle.
            i += 3;
            continue;
        }
        for (const ImFontGlyph& glyph : font.Glyphs) {
            // A glyph is known by its exact place in the atlas. A rectangle that matches none,
            // such as a plain background, adds nothing to the result.
            if (!glyph.Visible || v[i].uv.x != glyph.U0 || v[i].uv.y != glyph.V0 ||
                v[i + 2].uv.x != glyph.U1 || v[i + 2].uv.y != glyph.V1) {
                continue;
            }
            // Glyphs begin at different heights within a line; taking off their own offset gives a
            // point that all glyphs of the line share vertically.
            const ImVec2 origin{v[i].pos.x - glyph.X0, v[i].pos.y - glyph.Y0};
            // A separator, another height or a step back to the left starts a new string. Half a
            // point is allowed for rounding.
            const bool same_line = !drawn.empty() && drawn.back().text != "---" &&
                                   drawn.back().rect.Min.y == origin.y && origin.x >= pen - 0.5f;
            if (!same_line) drawn.push_back({"", ImRect(origin, origin)});
            Drawn& line = drawn.back();
            if (same_line) {
                // With a space 7 points wide, for example, a gap of 14 becomes two spaces and a
                // gap near 0 none.
                const int spaces = static_cast<int>(std::lround((origin.x - pen) / space));
                line.text.append(static_cast<std::size_t>(std::max(spaces, 0)), ' ');
            }
            // Keeps one byte per glyph, so only ASCII text comes out as it was written.
            line.text += static_cast<char>(glyph.Codepoint);
            line.rect.Max = {v[i + 2].pos.x, v[i + 2].pos.y};
            pen = origin.x + glyph.AdvanceX;
            i += 3;
            break;
        }
    }
    return drawn;
}

std::vector<std::string> texts_of(const std::vector<Drawn>& drawn) {
    std::vector<std::string> texts;
    for (const Drawn& d : drawn) texts.push_back(d.text);
    return texts;
}

class SidePanelsWithSmallFile : public SidePanels {
protected:
    SidePanelsWithSmallFile()
        : SidePanels(R"({"palettes": [
              {"name": "Warm", "palette": ["#FF0000", "#FF8000", "nope", "#FFFF00"]},
              {"name": "Empty", "palette": []}]})") {}
};

}  // namespace

TEST_F(SidePanelsWithSmallFile, LeftPanelShowsItsPartsInOrder) {
    std::vector<std::string> labels;
    for (const RecordedItem& item : items_in(kLeftPanelName))
        if (!item.label.empty() && item.label != kLeftPanelName) labels.push_back(item.label);
    // The first "##swatch0" is the saved colour; the rest belong to Warm. Number 2 is absent
    // because "nope" is rejected, yet it still counts, so the last colour is number 3.
    const std::vector<std::string> expected = {
        "##current_color", "Add to Palette",           "##swatch0",
        "##swatch0",       "##swatch1",                "##swatch3",
    };
    EXPECT_EQ(labels, expected);

    // Names shown as written, between separators; a palette without colours
    // still shows its name. Text items are not labelled: check the draw list.
    const ImDrawList* list = ui.draw_list(kLeftPanelName);
    ASSERT_NE(list, nullptr);
    const std::vector<std::string> texts = {"Palette", "Pick a Color:", "Add to Palette", "---",
                                            "Saved Colors:", "---", "Warm", "---", "Empty"};
    EXPECT_EQ(texts_of(drawn_texts_and_separators(*list)), texts);
}

TEST_F(SidePanelsWithSmallFile, RejectedColourStringsAreSkipped) {
    // One saved colour plus the three of Warm's four strings that are colours.
    EXPECT_EQ(swatches().size(), 1u + 3u);
}

TEST_F(SidePanels, AddToPaletteFourTimesGivesFiveSwatchesInTwoRows) {
    // Leaves out the one colour that is saved from the start.
    const std::size_t palette_swatches = swatches().size() - 1;
    for (int i = 0; i < 4; ++i) ui.click("Add to Palette");
    // That first black and four more: equal colours are added again, not merged.
    EXPECT_EQ(ui.editor.saved_colors, std::vector<Rgb>(5, kBlack));
    const auto all = swatches();
    ASSERT_EQ(all.size(), 5u + palette_swatches);
    for (int i = 1; i < 4; ++i) {
        EXPECT_EQ(all[static_cast<std::size_t>(i)].rect.Min.y, all[0].rect.Min.y);
        EXPECT_GT(all[static_cast<std::size_t>(i)].rect.Min.x, all[static_cast<std::size_t>(i - 1)].rect.Min.x);
    }
    // Four swatches fill a row, so the fifth starts the next one under the first.
    EXPECT_GT(all[4].rect.Min.y, all[0].rect.Min.y);
    EXPECT_EQ(all[4].rect.Min.x, all[0].rect.Min.x);
}

TEST_F(SidePanelsWithSmallFile, ClickingASwatchSetsTheCurrentColour) {
    const auto all = swatches();
    // Index 0 is the saved colour and 1 is #FF0000, so 2 is #FF8000, which reads as 255, 128, 0.
    ui.click_at(all[2].center());  // Warm's second colour
    EXPECT_EQ(ui.editor.current_color, (Rgb{255, 128, 0}));
    EXPECT_EQ(ui.editor.palettes[0].palette[1], "#FF8000") << "a swatch never changes its colour";
    ui.click("Add to Palette");
    EXPECT_EQ(ui.editor.saved_colors.back(), (Rgb{255, 128, 0}));
    // Looked up afresh, since adding a colour has changed the layout. The first saved colour is
    // still black.
    ui.click_at(swatches()[0].center());
    EXPECT_EQ(ui.editor.current_color, kBlack);
}

TEST_F(SidePanels, ZoomButtonsStepWithinOneAndTwentyFive) {
    struct Step {
        const char* button;
        float expected;
    };
    // With the icons loaded the zoom buttons are image buttons.
    const Step steps[] = {{"zoom_in", 21}, {"zoom_in", 22}, {"zoom_in", 23}, {"zoom_in", 24},
                          {"zoom_in", 25}, {"zoom_in", 25}, {"Actual Pixels", 1},
                          {"zoom_out", 1}, {"zoom_in", 2}};
    for (const Step& step : steps) {
        SCOPED_TRACE(step.button);
        ui.click(step.button);
        EXPECT_EQ(ui.editor.pixel_size, step.expected);
    }
}

TEST_F(SidePanels, EachFlipTwiceRestoresThePicture) {
    ui.editor.pixels[0][0] = kBlack;
    // Together the two pixels are symmetrical in neither direction, so each flip on its own must
    // change the picture.
    ui.editor.pixels[3][1] = Rgb{1, 2, 3};
    const auto original = ui.editor.pixels;
    for (const char* button : {"flip_horizontal", "flip_vertical"}) {
        SCOPED_TRACE(button);
        ui.click(button);
        EXPECT_NE(ui.editor.pixels, original);
        ui.click(button);
        EXPECT_EQ(ui.editor.pixels, original);
    }
    ui.click("flip_horizontal");
    // The last of 32 columns is 31, so column 0 moves there; the vertical flip then takes row 0 to
    // row 31.
    EXPECT_EQ(ui.editor.pixels[0][31], kBlack);
    ui.click("flip_vertical");
    EXPECT_EQ(ui.editor.pixels[31][31], kBlack);
}

TEST_F(SidePanels, MirrorButtonsSetTheirModeFromAnyMode) {
    struct Case {
        const char* button;
        MirrorMode mode;
    };
    // Pressing the horizontal button twice shows that it sets the mode and does not toggle it.
    const Case cases[] = {{"Mirror Both", MirrorMode::Both},
                          {"Mirror Horizontally", MirrorMode::Horizontal},
                          {"Mirror Horizontally", MirrorMode::Horizontal},
                          {"Mirror Vertically", MirrorMode::Vertical},
                          {"No Mirror", MirrorMode::None},
                          {"Mirror Vertically", MirrorMode::Vertical}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.button);
        ui.click(c.button);
        EXPECT_EQ(ui.editor.mirror_mode, c.mode);
    }
    // All in one row.
    EXPECT_EQ(ui.get("No Mirror").rect.Min.y, ui.get("Mirror Both").rect.Min.y);
}

TEST_F(SidePanels, ButtonsWorkFromTheKeyboard) {
    ImGui::SetFocusID(ui.get("Mirror Both").id, ui.window(kRightPanelName));
    // ImGui lets the keyboard activate the focused item only while the navigation highlight is on,
    // so it is switched on by hand.
    ImGui::GetCurrentContext()->NavDisableHighlight = false;
    ui.press_key(ImGuiKey_Space);
    EXPECT_EQ(ui.editor.mirror_mode, MirrorMode::Both);
}

TEST(SidePanelsWithoutIcons, IconButtonsBecomeTextButtons) {
    UiHarness ui;
    // Has to happen before the first frame, the only one that loads icons.
    for (const char* file : {"flip-horizontal.png", "flip-vertical.png", "zoom-plus.png", "zoom-minus.png"})
        std::filesystem::remove(ui.working_directory() / "data" / file);
    ui.frames(2);
    for (const char* label : {"Zoom In", "Zoom out", "Flip Horizontally", "Flip Vertically"})
        EXPECT_TRUE(ui.has(label)) << label;
    EXPECT_FALSE(ui.has("zoom_in"));
    ui.click("Zoom In");
    EXPECT_EQ(ui.editor.pixel_size, 21.0f);
    ui.click("Zoom out");
    ui.click("Zoom out");
    // From 20 up to 21, then two steps down to 19.
    EXPECT_EQ(ui.editor.pixel_size, 19.0f);
    ui.editor.pixels[0][0] = kBlack;
    ui.click("Flip Horizontally");
    EXPECT_EQ(ui.editor.pixels[0][31], kBlack);
    ui.click("Flip Vertically");
    EXPECT_EQ(ui.editor.pixels[31][31], kBlack);
}

TEST(SidePanelsWithOneIconMissing, OnlyThatButtonIsText) {
    UiHarness ui;
    std::filesystem::remove(ui.working_directory() / "data/zoom-minus.png");
    ui.frames(2);
    EXPECT_TRUE(ui.has("Zoom out"));
    for (const char* label : {"zoom_in", "flip_horizontal", "flip_vertical"}) EXPECT_TRUE(ui.has(label)) << label;
    EXPECT_FALSE(ui.has("Zoom In"));
    EXPECT_EQ(ui.get("zoom_in").rect.GetWidth(), 32.0f + 2 * ImGui::GetStyle().FramePadding.x);
}

class SidePanelsWithAnEmptyName : public SidePanels {
protected:
    SidePanelsWithAnEmptyName()
        : SidePanels(R"({"palettes": [
              {"name": "", "palette": ["#FF0000"]},
              {"name": "Named", "palette": ["#00FF00"]}]})") {}
};

TEST_F(SidePanelsWithAnEmptyName, AnEmptyNameIsAnEmptyLabel) {
    const ImDrawList* list = ui.draw_list(kLeftPanelName);
    ASSERT_NE(list, nullptr);
    const std::vector<Drawn> drawn = drawn_texts_and_separators(*list);
    const std::vector<std::string> texts = {"Palette", "Pick a Color:", "Add to Palette", "---",
                                            "Saved Colors:", "---", "---", "Named"};
    ASSERT_EQ(texts_of(drawn), texts);
    // The empty label still takes its line: each palette's swatch lies as far
    // below its separator as the other's.
    const auto all = swatches();
    ASSERT_EQ(all.size(), 3u);
    // Index 0 is the saved colour, so 1 and 2 are the palettes' swatches; entries 5 and 6 are the
    // separators above them.
    const float unnamed_gap = all[1].rect.Min.y - drawn[5].rect.Min.y;
    const float named_gap = all[2].rect.Min.y - drawn[6].rect.Min.y;
    EXPECT_EQ(unnamed_gap, named_gap);
    // Equal gaps alone could mean that neither name takes room; more than the font size means a
    // line is kept for both.
    EXPECT_GT(unnamed_gap, ImGui::GetFontSize());
}

TEST(SidePanelsFirstFrame, AllFourIconsShowAsImageButtonsOf32Points) {
    UiHarness ui;
    ui.frame();
    ASSERT_EQ(ui.textures.uploads.size(), 4u);
    const ImVec2 padding = ImGui::GetStyle().FramePadding;
    for (const char* id : {"zoom_in", "zoom_out", "flip_horizontal", "flip_vertical"}) {
        SCOPED_TRACE(id);
        const RecordedItem& button = ui.get(id);
        EXPECT_EQ(button.window, kRightPanelName);
        EXPECT_EQ(button.rect.GetWidth(), 32.0f + 2 * padding.x);
        EXPECT_EQ(button.rect.GetHeight(), 32.0f + 2 * padding.y);
    }
    for (const char* label : {"Zoom In", "Zoom out", "Flip Horizontally", "Flip Vertically"}) {
        EXPECT_FALSE(ui.has(label)) << label;
    }
    // Each texture drawn once, as a 32 x 32 picture.
    const ImDrawList* list = ui.draw_list(kRightPanelName);
    ASSERT_NE(list, nullptr);
    std::vector<std::uintptr_t> drawn;
    for (const ImDrawCmd& cmd : list->CmdBuffer) {
        const auto texture = reinterpret_cast<std::uintptr_t>(cmd.GetTexID());
        // Leaves out commands without a texture and those using the font atlas, which draw text
        // and plain shapes.
        if (texture == 0 || cmd.GetTexID() == ImGui::GetIO().Fonts->TexID) continue;
        drawn.push_back(texture);
        // Six indices are two triangles, that is, a single rectangle.
        ASSERT_EQ(cmd.ElemCount, 6u);
        // Finds the command's n-th vertex: the index list is read from the command's own start,
        // and the index found there counts from its vertex offset.
        const auto vertex = [&](unsigned int n) -> const ImDrawVert& {
            const ImDrawIdx index = list->IdxBuffer[static_cast<int>(cmd.IdxOffset + n)];
            return list->VtxBuffer[static_cast<int>(cmd.VtxOffset + index)];
        };
        const ImDrawVert& first = vertex(0);
        // The first and third indices name opposite corners, so their difference is the picture's
        // full size.
        const ImDrawVert& third = vertex(2);
        EXPECT_EQ(third.pos.x - first.pos.x, 32.0f);
        EXPECT_EQ(third.pos.y - first.pos.y, 32.0f);
    }
    // The buttons need not be drawn in the order the textures were loaded. A texture drawn twice
    // would still show as an extra entry.
    std::sort(drawn.begin(), drawn.end());
    EXPECT_EQ(drawn, (std::vector<std::uintptr_t>{1, 2, 3, 4}));
}
