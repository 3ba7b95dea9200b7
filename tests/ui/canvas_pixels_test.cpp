// The canvas on whole physical pixels at every display scale: squares that
// tile the canvas without gaps or blending, grid lines that are solid.
#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "harness/ui_harness.h"

namespace {

const std::string& kCanvasList = kCanvasScrollName;
constexpr ImU32 kBlackColor = IM_COL32(0, 0, 0, 255);

struct Quad {
    ImRect rect;
    ImU32 color = 0;
};

// The canvas's draw list read as filled rectangles, four vertices each; a
// vertex group that is no plain rectangle (an anti-aliased line's fringe, a
// rounded corner) fails the test.
std::vector<Quad> quads_of(const ImDrawList& list) {
    std::vector<Quad> quads;
    EXPECT_EQ(list.VtxBuffer.Size % 4, 0) << "not only rectangles";
    for (int i = 0; i + 3 < list.VtxBuffer.Size; i += 4) {
        const ImDrawVert* v = &list.VtxBuffer[i];
        const bool plain = v[0].pos.y == v[1].pos.y && v[1].pos.x == v[2].pos.x &&
                           v[2].pos.y == v[3].pos.y && v[3].pos.x == v[0].pos.x &&
                           v[0].col == v[1].col && v[1].col == v[2].col && v[2].col == v[3].col;
        EXPECT_TRUE(plain) << "vertices " << i << " to " << i + 3 << " are no rectangle";
        if (!plain) return quads;
        quads.push_back({ImRect(v[0].pos, v[2].pos), v[0].col});
    }
    return quads;
}

bool whole(float value) { return value == std::floor(value); }

// Distinct colour per picture pixel, so each square names its pixel.
Rgb color_of(std::uint64_t x, std::uint64_t y) {
    return {static_cast<std::uint8_t>(x * 7 + 1), static_cast<std::uint8_t>(y * 7 + 1), 200};
}

}  // namespace

TEST(CanvasPixels, SquaresAndGridLinesLieOnWholePixelsAtEveryScale) {
    struct Case {
        float scale;
        float pixel_size;
    };
    const Case cases[] = {{1.25f, 20.0f}, {1.5f, 20.0f}, {1.75f, 20.0f}, {1.5f, 1.0f},
                          {1.25f, 3.0f},  {1.75f, 7.0f}, {2.0f, 5.0f},   {1.0f, 20.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE("scale " + std::to_string(c.scale) + ", pixel_size " +
                     std::to_string(c.pixel_size));
        UiHarness ui;
        ui.set_display_scale(c.scale);
        // Room for the whole canvas whatever the harness's font makes of
        // the panels.
        ImGui::GetIO().DisplaySize = {2000.0f * c.scale, 1200.0f * c.scale};
        ui.editor.pixel_size = c.pixel_size;
        ui.editor.show_grid = true;
        for (std::uint64_t y = 0; y < ui.editor.height; ++y) {
            for (std::uint64_t x = 0; x < ui.editor.width; ++x) {
                ui.editor.pixels[y][x] = color_of(x, y);
            }
        }
        ui.frames(3);

        const ImRect canvas = ui.get("canvas").rect;
        const ImDrawList* list = ui.draw_list(kCanvasList);
        ASSERT_NE(list, nullptr);
        ASSERT_FALSE(ui.window(kCanvasList)->ScrollbarX || ui.window(kCanvasList)->ScrollbarY)
            << "the whole canvas is in view";
        const float left = std::round(canvas.Min.x);
        const float top = std::round(canvas.Min.y);
        const float right = std::round(canvas.Max.x);
        const float bottom = std::round(canvas.Max.y);

        std::map<std::pair<int, int>, ImRect> squares;
        std::vector<ImRect> vertical;
        std::vector<ImRect> horizontal;
        for (const Quad& q : quads_of(*list)) {
            EXPECT_TRUE(whole(q.rect.Min.x) && whole(q.rect.Min.y) && whole(q.rect.Max.x) &&
                        whole(q.rect.Max.y))
                << "(" << q.rect.Min.x << ", " << q.rect.Min.y << ") - (" << q.rect.Max.x << ", "
                << q.rect.Max.y << ")";
            if (q.color == kBlackColor) {
                (q.rect.GetHeight() > q.rect.GetWidth() ? vertical : horizontal).push_back(q.rect);
                continue;
            }
            const int x = static_cast<int>((q.color & 0xFF) - 1) / 7;
            const int y = static_cast<int>(((q.color >> 8) & 0xFF) - 1) / 7;
            ASSERT_EQ(q.color, IM_COL32(x * 7 + 1, y * 7 + 1, 200, 255)) << "not a picture colour";
            squares[{x, y}] = q.rect;
        }

        // The squares tile the canvas: each starts where its left and upper
        // neighbours end, each is the pixel size rounded down or up.
        ASSERT_EQ(squares.size(), 32u * 32u);
        const float side = c.pixel_size * c.scale;
        for (const auto& [at, rect] : squares) {
            const auto [x, y] = at;
            const std::string where = std::to_string(x) + ", " + std::to_string(y);
            const float left_neighbour = x == 0 ? left : squares.at({x - 1, y}).Max.x;
            const float upper_neighbour = y == 0 ? top : squares.at({x, y - 1}).Max.y;
            EXPECT_EQ(rect.Min.x, left_neighbour) << where;
            EXPECT_EQ(rect.Min.y, upper_neighbour) << where;
            EXPECT_LE(std::abs(rect.GetWidth() - side), 1.0f) << where;
            EXPECT_LE(std::abs(rect.GetHeight() - side), 1.0f) << where;
            if (x == 31) {
                EXPECT_EQ(rect.Max.x, right) << where;
            }
            if (y == 31) {
                EXPECT_EQ(rect.Max.y, bottom) << where;
            }
        }

        // 33 lines each way, max(1, round(scale)) pixels wide, each starting
        // on the border before a column (or row), the last on the canvas's
        // right (or bottom) edge, just past the last column (or row), so
        // that every column and row shows as much of its colour as the others.
        const float thickness = std::max(1.0f, std::round(c.scale));
        ASSERT_EQ(vertical.size(), 33u);
        ASSERT_EQ(horizontal.size(), 33u);
        for (std::size_t i = 0; i < 33; ++i) {
            SCOPED_TRACE("line " + std::to_string(i));
            const float border_x = i < 32 ? squares.at({static_cast<int>(i), 0}).Min.x : right;
            EXPECT_EQ(vertical[i].Min.x, border_x);
            EXPECT_EQ(vertical[i].GetWidth(), thickness);
            EXPECT_EQ(vertical[i].Min.y, top);
            EXPECT_EQ(vertical[i].Max.y, bottom + thickness);
            const float border_y = i < 32 ? squares.at({0, static_cast<int>(i)}).Min.y : bottom;
            EXPECT_EQ(horizontal[i].Min.y, border_y);
            EXPECT_EQ(horizontal[i].GetHeight(), thickness);
            EXPECT_EQ(horizontal[i].Min.x, left);
            EXPECT_EQ(horizontal[i].Max.x, right + thickness);
        }
        // The area holds the closing lines too.
        const ImGuiWindow* area = ui.window(kCanvasList);
        EXPECT_GE(area->InnerClipRect.Max.x, right + thickness);
        EXPECT_GE(area->InnerClipRect.Max.y, bottom + thickness);
    }
}

// Scrolled to the far end, the largest picture's last column and row are in
// view whole, as wide as any other, and so is the grid line that closes them.
TEST(CanvasPixels, TheLastColumnAndRowScrollFullyIntoViewAtEveryZoomAndScale) {
    struct Case {
        float scale;
        float pixel_size;
    };
    std::vector<Case> cases;
    for (const float scale : {1.0f, 1.25f, 1.5f}) {
        for (int zoom = 1; zoom <= 25; ++zoom) cases.push_back({scale, static_cast<float>(zoom)});
    }
    constexpr ImU32 kLastColumn = IM_COL32(250, 0, 0, 255);
    constexpr ImU32 kLastRow = IM_COL32(0, 0, 250, 255);
    for (const Case& c : cases) {
        for (const bool grid : {true, false}) {
            SCOPED_TRACE("scale " + std::to_string(c.scale) + ", pixel_size " +
                         std::to_string(c.pixel_size) + (grid ? ", grid" : ", no grid"));
            UiHarness ui;
            ui.set_display_scale(c.scale);
            ui.editor.width = ui.editor.height = 128;
            resize_image(ui.editor);
            for (std::uint64_t i = 0; i < 127; ++i) {
                ui.editor.pixels[i][127] = {250, 0, 0};
                ui.editor.pixels[127][i] = {0, 0, 250};
            }
            ui.editor.pixel_size = c.pixel_size;
            ui.editor.show_grid = grid;
            request_frames(ui.loop, kFramesAfterInput);
            ui.run();
            const ImGuiWindow* area = ui.window(kCanvasList);
            ASSERT_NE(area, nullptr);
            // As far right and down as the wheel goes.
            const ImVec2 inside = area->InnerClipRect.GetCenter();
            ui.move_to(inside);
            ImGui::GetIO().AddMouseWheelEvent(-1e5f, 0.0f);
            ui.run();
            ImGui::GetIO().AddMouseWheelEvent(0.0f, -1e5f);
            ui.run();
            ui.advance(1.0);

            const ImRect clip = area->InnerClipRect;
            const ImRect canvas = ui.get("canvas").rect;
            float column_left = FLT_MAX, column_right = -FLT_MAX;
            float row_top = FLT_MAX, row_bottom = -FLT_MAX;
            float drawn_right = -FLT_MAX, drawn_bottom = -FLT_MAX;
            std::vector<float> vertical_lines;  // left edges
            for (const Quad& q : quads_of(*ui.draw_list(kCanvasList))) {
                if (q.color == kBlackColor && q.rect.GetHeight() > q.rect.GetWidth()) {
                    vertical_lines.push_back(q.rect.Min.x);
                }
                drawn_right = std::max(drawn_right, q.rect.Max.x);
                drawn_bottom = std::max(drawn_bottom, q.rect.Max.y);
                if (q.color == kLastColumn) {
                    column_left = std::min(column_left, q.rect.Min.x);
                    column_right = std::max(column_right, q.rect.Max.x);
                }
                if (q.color == kLastRow) {
                    row_top = std::min(row_top, q.rect.Min.y);
                    row_bottom = std::max(row_bottom, q.rect.Max.y);
                }
            }
            // Full width: from its own rounded border to the canvas's edge.
            const float side = c.pixel_size * c.scale;
            EXPECT_EQ(column_left, std::round(canvas.Min.x + 127.0f * side));
            EXPECT_EQ(column_right, std::round(canvas.Min.x + 128.0f * side));
            EXPECT_EQ(row_top, std::round(canvas.Min.y + 127.0f * side));
            EXPECT_EQ(row_bottom, std::round(canvas.Min.y + 128.0f * side));
            // All of it, and all that is drawn past it, inside the visible part.
            EXPECT_GE(column_left, clip.Min.x);
            EXPECT_GE(row_top, clip.Min.y);
            EXPECT_LE(drawn_right, clip.Max.x) << "scroll " << area->Scroll.x << " of "
                                               << area->ScrollMax.x;
            EXPECT_LE(drawn_bottom, clip.Max.y) << "scroll " << area->Scroll.y << " of "
                                                << area->ScrollMax.y;
            EXPECT_EQ(drawn_right - column_right, grid ? std::max(1.0f, std::round(c.scale)) : 0.0f);
            if (grid) {
                // On screen: the last two grid lines lie a column's width apart.
                ASSERT_EQ(vertical_lines.size(), 129u);
                std::sort(vertical_lines.begin(), vertical_lines.end());
                EXPECT_EQ(vertical_lines[128] - vertical_lines[127], column_right - column_left);
            }
        }
    }
}
