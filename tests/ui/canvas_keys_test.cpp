// Painting with keys alone: the canvas's keyboard cursor, where it starts,
// how the arrows move it and the scroll area follows, what Space and Enter
// paint, and its mark.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "harness/ui_harness.h"

namespace {

using Pixels = std::vector<std::pair<int, int>>;  // (x, y), row by row

constexpr ImGuiKey L = ImGuiKey_LeftArrow;
constexpr ImGuiKey R = ImGuiKey_RightArrow;
constexpr ImGuiKey U = ImGuiKey_UpArrow;
constexpr ImGuiKey D = ImGuiKey_DownArrow;

// `count` must not be negative: the cast to an unsigned size would turn -1 into an enormous
// length.
std::vector<ImGuiKey> times(ImGuiKey key, int count) {
    return std::vector<ImGuiKey>(static_cast<std::size_t>(count), key);
}

// Takes `a` by value and appends to that copy, so neither operand changes. The order of presses is
// kept: times(R, 20) + times(D, 20) is 20 steps right, then 20 down.
std::vector<ImGuiKey> operator+(std::vector<ImGuiKey> a, const std::vector<ImGuiKey>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Tests that need another picture, zoom, scale or colour set it before this call, so that the
// first frames are already laid out with it.
void start(UiHarness& ui) {
    ui.frames(2);
    ui.run();
}

// From where the focus starts: "Show Grid", "🎨 Fill", the canvas.
void tab_to_canvas(UiHarness& ui) {
    for (int i = 0; i < 3; ++i) ui.press_key(ImGuiKey_Tab);
    const RecordedItem* focused = ui.focused();
    // A failed ASSERT returns from this helper only, not from the test that called it. The null
    // check has to come first because the next line reads through the pointer.
    ASSERT_NE(focused, nullptr);
    ASSERT_EQ(focused->label, "canvas");
}

void press(UiHarness& ui, const std::vector<ImGuiKey>& keys) {
    for (const ImGuiKey key : keys) ui.press_key(key);
}

// The pixels that are not white.
Pixels painted(const PixelEditor& editor) {
    // The outer loop runs over y, so the result is in row order, and tests compare it with ==
    // against lists written in that order. A picture nobody has painted on gives an empty list.
    Pixels found;
    for (std::size_t y = 0; y < editor.pixels.size(); ++y) {
        for (std::size_t x = 0; x < editor.pixels[y].size(); ++x) {
            if (editor.pixels[y][x] != kWhite) found.emplace_back(int(x), int(y));
        }
    }
    return found;
}

// The middle of pixel (x, y) on screen.
ImVec2 pixel_centre(const UiHarness& ui, int x, int y) {
    // The rectangle is looked up on every call, so the answer holds for the present scroll
    // position and zoom; ask again after either changes. With pixel size 20 at scale 1.5 a side is
    // 30, and the centre of pixel (5, 6) lies 165 right of and 195 below the canvas's corner.
    const ImRect canvas = ui.get("canvas").rect;
    const float side = ui.editor.pixel_size * ui.app.scale;
    return {canvas.Min.x + (static_cast<float>(x) + 0.5f) * side,
            canvas.Min.y + (static_cast<float>(y) + 0.5f) * side};
}

// Pixel (x, y) as drawn: whole screen pixels, as the squares are.
ImRect pixel_square(const UiHarness& ui, int x, int y) {
    const ImRect canvas = ui.get("canvas").rect;
    const float side = ui.editor.pixel_size * ui.app.scale;
    // Rounds the borders, not the widths, so neighbouring squares share an edge without a gap.
    // From origin 0 with a side of 1.5 the borders fall on 0, 2, 3 and 5, which makes the squares
    // 2, 1 and 2 wide.
    const auto edge = [&](float origin, int index) {
        return std::round(origin + static_cast<float>(index) * side);
    };
    return {{edge(canvas.Min.x, x), edge(canvas.Min.y, y)},
            {edge(canvas.Min.x, x + 1), edge(canvas.Min.y, y + 1)}};
}

// An empty spot of the right panel, below its buttons.
ImVec2 beside_the_canvas(const UiHarness& ui) {
    const ImRect tools = ui.window("Tools")->Rect();
    return {tools.GetCenter().x, tools.Max.y - 40.0f};
}

// The cursor's place is read off indirectly: a paint key is pressed and the one pixel that changed
// tells where the cursor was.
TEST(CanvasKeys, TheCursorStartsUnderThePointerElseWhereItWasAtFirstTheTopLeftPixel) {
    struct Case {
        const char* name;
        std::function<void(UiHarness&)> steps;  // from the start
        Pixels expected;
    };
    const Case cases[] = {
        {"no pointer in the window: the top-left pixel",
         [](UiHarness& ui) {
             tab_to_canvas(ui);
             ui.press_key(ImGuiKey_Space);
         },
         {{0, 0}}},
        {"the pointer beside the canvas: the top-left pixel",
         [](UiHarness& ui) {
             // The pointer is inside the window here but not over the canvas, so it must not
             // decide where the cursor starts.
             ui.move_to(beside_the_canvas(ui));
             tab_to_canvas(ui);
             ui.press_key(ImGuiKey_Space);
         },
         {{0, 0}}},
        {"the pointer over a pixel: that pixel",
         [](UiHarness& ui) {
             ui.move_to(pixel_centre(ui, 5, 6));
             tab_to_canvas(ui);
             ui.press_key(ImGuiKey_Space);
         },
         {{5, 6}}},
        {"the pointer moved onto the canvas, no arrow since: under the pointer",
         [](UiHarness& ui) {
             tab_to_canvas(ui);
             // The pointer arrives only after the canvas has the focus. As no arrow has been
             // pressed yet, it still decides, and Enter paints (7, 8) rather than (0, 0).
             ui.move_to(pixel_centre(ui, 7, 8));
             ui.press_key(ImGuiKey_Enter);
         },
         {{7, 8}}},
        {"an arrow moves on from the pointer's pixel, and the pointer no longer counts",
         [](UiHarness& ui) {
             ui.move_to(pixel_centre(ui, 5, 6));
             tab_to_canvas(ui);
             // One step right of the pointer's pixel (5, 6) is (6, 6). The second Space, pressed
             // with the pointer over (1, 1), must hit (6, 6) again, which is why a single pixel is
             // expected from two presses.
             ui.press_key(R);
             ui.press_key(ImGuiKey_Space);
             ui.move_to(pixel_centre(ui, 1, 1));
             ui.press_key(ImGuiKey_Space);
         },
         {{6, 6}}},
        {"back on the canvas by Tab: where it was left",
         [](UiHarness& ui) {
             tab_to_canvas(ui);
             press(ui, {R, R, R, D, D});
             ui.press_key(ImGuiKey_Tab);  // the menu bar
             ui.press_key(ImGuiKey_Tab, ImGuiMod_Shift);
             ui.press_key(ImGuiKey_Space);
         },
         {{3, 2}}},
        {"back on the canvas with the pointer over it: under the pointer",
         [](UiHarness& ui) {
             tab_to_canvas(ui);
             press(ui, {R, R, R, D, D});
             ui.press_key(ImGuiKey_Tab);
             // The arrows left the cursor at (3, 2), but the pointer moves while the focus is
             // elsewhere, so on return it wins over the remembered place.
             ui.move_to(pixel_centre(ui, 9, 4));
             ui.press_key(ImGuiKey_Tab, ImGuiMod_Shift);
             ui.press_key(ImGuiKey_Space);
         },
         {{9, 4}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new harness for each case, so no cursor, pointer or paint carries over from the one
        // before.
        UiHarness ui;
        start(ui);
        c.steps(ui);
        EXPECT_EQ(painted(ui.editor), c.expected) << c.name;
        // The paint keys must leave the focus on the canvas, or the next arrow would go to another
        // item.
        const RecordedItem* focused = ui.focused();
        EXPECT_TRUE(focused != nullptr && focused->label == "canvas") << c.name;
    }
}

TEST(CanvasKeys, ArrowsMoveTheCursorOnePixelAndStopAtThePicturesEdges) {
    struct Case {
        const char* name;
        std::vector<ImGuiKey> keys;  // from the top-left pixel
        int x;
        int y;
        // Cases that leave this at 32 match the picture's starting width, so the resize below is
        // skipped for them.
        std::uint64_t side = 32;  // the picture's, before Space
    };
    // Of 35 presses to the right, 31 reach the last column and 4 push against the edge. The single
    // R after 35 downs shows that the cursor still moves along the edge it was pushed against.
    const Case cases[] = {
        {"right and down", {R, R, R, D, D}, 3, 2},
        {"back left and up", {R, R, D, D, L, U}, 1, 1},
        {"left at the left edge", {L}, 0, 0},
        {"up at the top edge", {U}, 0, 0},
        {"right to the right edge and on", times(R, 35), 31, 0},
        {"down to the bottom edge and on", times(D, 35) + std::vector{R}, 1, 31},
        {"onto a picture made smaller: its last pixel", times(R, 20) + times(D, 20), 7, 7, 8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UiHarness ui;
        start(ui);
        tab_to_canvas(ui);
        press(ui, c.keys);
        const RecordedItem* focused = ui.focused();
        // Arrows pressed at an edge must not be taken as a move to a neighbouring item.
        EXPECT_TRUE(focused != nullptr && focused->label == "canvas") << "the focus left";
        EXPECT_TRUE(ui.focus_mark_drawn());
        // The picture shrinks after the cursor has moved, so a cursor at (20, 20) is outside an 8
        // by 8 picture and has to be brought back to (7, 7).
        if (c.side != ui.editor.width) {
            ui.editor.width = ui.editor.height = c.side;
            resize_image(ui.editor);
            ui.frames(2);
        }
        ui.press_key(ImGuiKey_Space);
        // Comparing the whole list also proves that the arrows paint nothing on the way.
        EXPECT_EQ(painted(ui.editor), (Pixels{{c.x, c.y}})) << c.name;
    }
}

TEST(CanvasKeys, TheScrollAreaFollowsTheCursor) {
    UiHarness ui;
    ui.editor.width = ui.editor.height = 128;
    resize_image(ui.editor);
    start(ui);
    tab_to_canvas(ui);
    const ImGuiWindow* area = ui.window(kCanvasScrollName);
    ASSERT_NE(area, nullptr);
    // A precondition of the test: if the picture's right border were within the area's width, the
    // cursor would stay in view without any scrolling and the checks below would prove nothing.
    ASSERT_LT(area->InnerRect.GetWidth(), pixel_square(ui, 127, 0).Max.x - area->Pos.x)
        << "the picture fits: nothing to scroll";
    struct Leg {
        ImGuiKey key;
        int x;  // where the cursor ends
        int y;
    };
    // Once round the border, clockwise from the top-left pixel, 127 presses a leg, so scrolling is
    // needed in all four directions.
    const Leg legs[] = {{R, 127, 0}, {D, 127, 127}, {L, 0, 127}, {U, 0, 0}};
    int x = 0;
    int y = 0;
    for (const Leg& leg : legs) {
        SCOPED_TRACE(ImGui::GetKeyName(leg.key));
        while (x != leg.x || y != leg.y) {
            ui.press_key(leg.key);
            // The expected position is counted here, apart from the canvas's own cursor. Only one
            // coordinate differs from the leg's end at a time, so the other gains 0.
            x += leg.x > x ? 1 : leg.x < x ? -1 : 0;
            y += leg.y > y ? 1 : leg.y < y ? -1 : 0;
            // Worked out after the press, as scrolling moves the canvas's rectangle on screen.
            const ImRect square = pixel_square(ui, x, y);
            ASSERT_TRUE(area->InnerRect.Contains(square))
                << "pixel (" << x << ", " << y << ") out of view";
        }
        if (leg.key == D) {
            // Space paints what is in view.
            ui.press_key(ImGuiKey_Space);
            EXPECT_EQ(painted(ui.editor), (Pixels{{127, 127}}));
        }
    }
    // Being in view is not enough at the end: with the cursor back at (0, 0) the area must have
    // scrolled all the way home.
    EXPECT_EQ(area->Scroll.x, 0.0f);
    EXPECT_EQ(area->Scroll.y, 0.0f);
}

TEST(CanvasKeys, SpaceOrEnterPaintsTheCursorsPixelAsAClickDoesWithMirrorAndFill) {
    constexpr Rgb kRed{255, 0, 0};
    // Left of a black wall down column 5.
    Pixels left_of_wall;
    // 5 columns of 32 rows, 160 pixels: what a fill from (3, 2) can reach before the wall stops
    // it.
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 5; ++x) left_of_wall.emplace_back(x, y);
    }
    struct Case {
        const char* name;
        MirrorMode mirror;
        bool fill;
        ImGuiKey key;
        Pixels red;
    };
    // In a 32 pixel picture the mirror of x = 3 is 31 - 3 = 28, and that of y = 2 is 29. Both
    // paints the one opposite pixel (28, 29), not all four. The fill case keeps Both switched on,
    // yet expects nothing right of the wall: a fill is not mirrored.
    const Case cases[] = {
        {"plain", MirrorMode::None, false, ImGuiKey_Space, {{3, 2}}},
        {"mirrored left-right", MirrorMode::Horizontal, false, ImGuiKey_Enter, {{3, 2}, {28, 2}}},
        {"mirrored top-bottom", MirrorMode::Vertical, false, ImGuiKey_KeypadEnter,
         {{3, 2}, {3, 29}}},
        {"mirrored through the centre", MirrorMode::Both, false, ImGuiKey_Space,
         {{3, 2}, {28, 29}}},
        {"fill", MirrorMode::Both, true, ImGuiKey_Enter, left_of_wall},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UiHarness ui;
        for (auto& row : ui.editor.pixels) row[5] = kBlack;
        ui.editor.current_color = kRed;
        ui.editor.mirror_mode = c.mirror;
        ui.editor.fill_mode = c.fill;
        start(ui);
        tab_to_canvas(ui);
        press(ui, {R, R, R, D, D});
        ui.press_key(c.key);
        Pixels red;
        for (std::size_t y = 0; y < 32; ++y) {
            for (std::size_t x = 0; x < 32; ++x) {
                // Looks for red alone, since painted() would list the black wall as well.
                if (ui.editor.pixels[y][x] == kRed) red.emplace_back(int(x), int(y));
            }
        }
        // Orders by y, then x. Both lists are sorted the same way, so the order in which a case
        // names its pixels does not matter.
        std::sort(red.begin(), red.end(), [](auto a, auto b) {
            return std::pair(a.second, a.first) < std::pair(b.second, b.first);
        });
        Pixels expected = c.red;
        std::sort(expected.begin(), expected.end(), [](auto a, auto b) {
            return std::pair(a.second, a.first) < std::pair(b.second, b.first);
        });
        EXPECT_EQ(red, expected) << c.name;
    }
}

// The bounding box of the vertices of `color` in `list`, or nothing.
std::optional<ImRect> box_of(const ImDrawList& list, ImU32 color) {
    std::optional<ImRect> box;
    for (const ImDrawVert& vertex : list.VtxBuffer) {
        if (vertex.col != color) continue;
        // Starts from the first matching vertex; a box starting at (0, 0) would stretch to the
        // screen's corner.
        if (!box) box = ImRect(vertex.pos, vertex.pos);
        box->Add(vertex.pos);
    }
    return box;
}

// A shared edge on any side makes this false, so each ring must show on all four sides.
bool strictly_inside(const ImRect& inner, const ImRect& outer) {
    return outer.Min.x < inner.Min.x && outer.Min.y < inner.Min.y && inner.Max.x < outer.Max.x &&
           inner.Max.y < outer.Max.y;
}

TEST(CanvasKeys, TheCursorsMarkRingsItsPixelInThreeColoursAtEveryZoomAndScale) {
    // On grey, so that the mark's black, blue and white are its own.
    constexpr Rgb kGrey{128, 128, 128};
    struct Case {
        float pixel_size;
        float scale;
        int x;
        int y;
    };
    const Case cases[] = {
        {1, 1.0f, 6, 6},  {2, 1.0f, 6, 6},  {20, 1.0f, 6, 6},  {25, 1.0f, 6, 6},
        {1, 1.5f, 6, 6},  {2, 1.5f, 6, 6},  {20, 1.5f, 6, 6},  {25, 1.5f, 6, 6},
        // At the picture's edges, where the mark is pulled in over the pixel.
        {20, 1.0f, 0, 0}, {20, 1.5f, 0, 0}, {20, 1.0f, 31, 31}, {1, 1.5f, 31, 31},
    };
    for (const Case& c : cases) {
        const std::string name = "zoom " + std::to_string(int(c.pixel_size)) + " at " +
                                 std::to_string(int(c.scale * 100)) + " %, pixel (" +
                                 std::to_string(c.x) + ", " + std::to_string(c.y) + ")";
        SCOPED_TRACE(name);
        UiHarness ui;
        for (auto& row : ui.editor.pixels) row.assign(row.size(), kGrey);
        ui.editor.pixel_size = c.pixel_size;
        ui.set_display_scale(c.scale);
        start(ui);
        tab_to_canvas(ui);
        press(ui, times(R, c.x) + times(D, c.y));
        ASSERT_TRUE(ui.focus_mark_drawn());
        const ImDrawList* list = ui.draw_list(kCanvasScrollName);
        ASSERT_NE(list, nullptr);
        const std::optional<ImRect> black = box_of(*list, IM_COL32(0, 0, 0, 255));
        // Taken from the current style, so the check follows the theme's highlight colour.
        const std::optional<ImRect> blue = box_of(*list, ImGui::GetColorU32(ImGuiCol_NavHighlight));
        const std::optional<ImRect> white = box_of(*list, IM_COL32(255, 255, 255, 255));
        ASSERT_TRUE(black && blue && white) << "not all three colours drawn";
        const ImGuiWindow* area = ui.window(kCanvasScrollName);
        const ImRect canvas = ui.get("canvas").rect;
        // A copy of the area's clip rectangle, cut down to the canvas, because either one can be
        // the smaller.
        ImRect visible = area->InnerClipRect;
        visible.ClipWith(canvas);
        // Never outside the picture's visible part.
        EXPECT_TRUE(visible.Contains(*white)) << "the mark leaves the picture";
        const ImRect square = pixel_square(ui, c.x, c.y);
        // Touching edges count as contained, which a mark pulled in at the picture's border needs.
        EXPECT_TRUE(white->Contains(square));
        const bool at_edge = c.x == 0 || c.y == 0 || c.x == 31 || c.y == 31;
        // A mark pulled in over its pixel cannot surround it, so the ring order and size are
        // checked for inner pixels only.
        if (at_edge) continue;
        // Around the square: black, blue, white from the inside out, each
        // seen on any picture colour against one of the others.
        EXPECT_TRUE(strictly_inside(square, *black));
        EXPECT_TRUE(strictly_inside(*black, *blue));
        EXPECT_TRUE(strictly_inside(*blue, *white));
        // The most the mark may stick out on each side, growing with the display scale. At scale
        // 1.5 that is 12, so a square 30 wide allows a mark up to 54 wide.
        const float reach = 8.0f * c.scale;
        EXPECT_LE(white->GetWidth(), square.GetWidth() + 2 * reach);
        EXPECT_LE(white->GetHeight(), square.GetHeight() + 2 * reach);
    }
}

}  // namespace
