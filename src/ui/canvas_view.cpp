#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "ui/app.h"
#include "ui/item_label.h"

namespace {

// A press held longer than this is not a click.
constexpr double kClickDuration = 0.8;
// A pointer that moves farther than this, in points, between press and
// release makes a drag, not a click.
constexpr float kClickDistance = 6.0f;
constexpr float kMinScrollArea = 64.0f;

// The size of the scroll area: the canvas when it fits, else the space left,
// never less than 64 x 64 points. A scroll bar on one axis takes room from
// the other.
ImVec2 scroll_area_size(ImVec2 canvas, ImVec2 available, float minimum) {
    const float bar = ImGui::GetStyle().ScrollbarSize;
    bool scroll_x = canvas.x > available.x;
    bool scroll_y = canvas.y > available.y;
    if (scroll_x && !scroll_y) scroll_y = canvas.y + bar > available.y;
    if (scroll_y && !scroll_x) scroll_x = canvas.x + bar > available.x;
    ImVec2 size{scroll_x ? available.x : canvas.x + (scroll_y ? bar : 0.0f),
                scroll_y ? available.y : canvas.y + (scroll_x ? bar : 0.0f)};
    size.x = ImMin(size.x, ImMax(available.x, 0.0f));
    size.y = ImMin(size.y, ImMax(available.y, 0.0f));
    if (scroll_x || scroll_y) {
        size.x = ImMax(size.x, minimum);
        size.y = ImMax(size.y, minimum);
    }
    return size;
}

// The farthest the pointer has been from where the primary button went down,
// squared, over every position ImGui took in since then, including those of
// the frame that released it. ImGui's own record (MouseDragMaxDistanceSqr)
// misses a move that arrives together with the release, as a fast drag's last
// move does.
float farthest_since_press(ImGuiStorage& storage, ImGuiID key) {
    const ImGuiContext& g = *ImGui::GetCurrentContext();
    const ImGuiIO& io = g.IO;
    // Down at the start of this frame: the press came earlier.
    bool down = io.MouseDownDurationPrev[ImGuiMouseButton_Left] >= 0.0f;
    float farthest = down ? storage.GetFloat(key) : 0.0f;
    for (const ImGuiInputEvent& event : g.InputEventsTrail) {
        if (event.Type == ImGuiInputEventType_MouseButton &&
            event.MouseButton.Button == ImGuiMouseButton_Left) {
            if (event.MouseButton.Down && !down) farthest = 0.0f;
            down = event.MouseButton.Down;
        } else if (event.Type == ImGuiInputEventType_MousePos && down) {
            const ImVec2 from = io.MouseClickedPos[ImGuiMouseButton_Left];
            const ImVec2 moved{event.MousePos.PosX - from.x, event.MousePos.PosY - from.y};
            farthest = ImMax(farthest, ImLengthSqr(moved));
        }
    }
    storage.SetFloat(key, farthest);
    return farthest;
}

// A click, not a drag or a long press: the pointer stayed within the click
// distance of the press from press to release, and the release came within
// the click duration by the clock (the loop draws no frames while the button
// is merely held, so frame-counted durations would miss a long hold).
bool is_mouse_click(const AppContext& app, float farthest_sqr) {
    const ImGuiIO& io = ImGui::GetIO();
    const float distance = pt(app, kClickDistance);
    return io.MouseReleased[ImGuiMouseButton_Left] && farthest_sqr <= distance * distance &&
           ImGui::GetTime() - io.MouseClickedTime[ImGuiMouseButton_Left] <= kClickDuration;
}

// Dragging the canvas scrolls the area, as the canvas itself takes no drags.
// The scroll is handed to the area before it begins, so the frame that takes
// in a move already shows it: ImGui applies a scroll asked for inside the
// area only at its next Begin, which would cost a second frame for every move
// and keep the frame loop from settling while the button is held. What the
// drag needs from one frame to the next lives in the panel's
// ImGui storage: the canvas's item ID and the area's scroll at the press.
struct DragKeys {
    ImGuiID canvas;
    ImGuiID start_x;
    ImGuiID start_y;
};

DragKeys drag_keys() {
    return {ImGui::GetID("drag_canvas"), ImGui::GetID("drag_start_x"), ImGui::GetID("drag_start_y")};
}

// Called in the panel, just before the area begins.
void scroll_before_area(const AppContext& app) {
    const ImGuiStorage& storage = *ImGui::GetStateStorage();
    const DragKeys keys = drag_keys();
    const auto canvas = static_cast<ImGuiID>(storage.GetInt(keys.canvas));
    if (canvas == 0 || ImGui::GetActiveID() != canvas ||
        !ImGui::IsMouseDragging(ImGuiMouseButton_Left, pt(app, kClickDistance))) {
        return;
    }
    const ImVec2 delta = ImGui::GetMouseDragDelta(ImGuiMouseButton_Left);
    // ImGui takes a negative scroll as "leave as it is"; it clamps the far end.
    ImGui::SetNextWindowScroll({ImMax(0.0f, storage.GetFloat(keys.start_x) - delta.x),
                                ImMax(0.0f, storage.GetFloat(keys.start_y) - delta.y)});
}

// Called in the area, right after the canvas item; `panel` is the panel's
// storage.
void remember_canvas(ImGuiStorage& panel, const DragKeys& keys) {
    panel.SetInt(keys.canvas, static_cast<int>(ImGui::GetItemID()));
    if (ImGui::IsItemActivated()) {
        panel.SetFloat(keys.start_x, ImGui::GetScrollX());
        panel.SetFloat(keys.start_y, ImGui::GetScrollY());
    }
}

// Where the border before column (or row) `index` lies: on a whole pixel, so
// that squares and lines are solid at any display scale. Neighbouring
// squares share their rounded border, so they neither gap nor overlap.
float pixel_edge(float origin, std::uint64_t index, float side) {
    return std::round(origin + static_cast<float>(index) * side);
}

// Squares per draw command along a row: see draw_squares.
constexpr std::uint64_t kSquaresPerCommand = 32;

// Every square, also those scrolled out of view: the clip rectangle hides
// them. Each run of up to kSquaresPerCommand squares of a row gets a clip
// rectangle of its own, cut down to the area's, so that the renderer skips
// the runs out of view as a whole (a draw command whose clip rectangle is
// empty) instead of processing every square's vertices. The borders are
// worked out once per frame; the squares are the same as AddRectFilled's.
void draw_squares(ImDrawList& draw, const PixelEditor& editor, ImVec2 origin, float side) {
    const std::uint64_t rows = std::min<std::uint64_t>(editor.height, editor.pixels.size());
    std::vector<float> column_edges;
    for (std::uint64_t y = 0; y < rows; ++y) {
        const auto& row = editor.pixels[y];
        const std::uint64_t columns = std::min<std::uint64_t>(editor.width, row.size());
        while (column_edges.size() <= columns) {
            column_edges.push_back(pixel_edge(origin.x, column_edges.size(), side));
        }
        const float top = pixel_edge(origin.y, y, side);
        const float bottom = pixel_edge(origin.y, y + 1, side);
        for (std::uint64_t first = 0; first < columns; first += kSquaresPerCommand) {
            const std::uint64_t end = std::min(columns, first + kSquaresPerCommand);
            draw.PushClipRect({column_edges[first], top}, {column_edges[end], bottom}, true);
            const int count = static_cast<int>(end - first);
            draw.PrimReserve(6 * count, 4 * count);
            for (std::uint64_t x = first; x < end; ++x) {
                const Rgb c = row[x];
                draw.PrimRect({column_edges[x], top}, {column_edges[x + 1], bottom},
                              IM_COL32(c.r, c.g, c.b, 255));
            }
            draw.PopClipRect();
        }
    }
}

// Lines as filled rectangles of whole pixels: ImGui's AddLine adds half a
// pixel and feathers its edges, which greys a line at fractional scales.
// Each line starts on the border it marks, so every column and row shows the
// same: its line, then its colour. The closing lines lie just past the
// canvas's right and bottom edges, inside the area's content (see
// content_size), so the last column and row are as wide as the others.
void draw_grid(ImDrawList& draw, const PixelEditor& editor, ImVec2 origin, float side,
               float thickness) {
    const ImU32 black = IM_COL32(0, 0, 0, 255);
    const float left = pixel_edge(origin.x, 0, side);
    const float top = pixel_edge(origin.y, 0, side);
    const float right = pixel_edge(origin.x, editor.width, side) + thickness;
    const float bottom = pixel_edge(origin.y, editor.height, side) + thickness;
    for (std::uint64_t i = 0; i <= editor.width; ++i) {
        const float x = pixel_edge(origin.x, i, side);
        draw.AddRectFilled({x, top}, {x + thickness, bottom}, black);
    }
    for (std::uint64_t j = 0; j <= editor.height; ++j) {
        const float y = pixel_edge(origin.y, j, side);
        draw.AddRectFilled({left, y}, {right, y + thickness}, black);
    }
}

// The pixel under the pointer, when the pointer is over the canvas's
// visible part and nothing lies over it there.
std::optional<std::pair<std::uint64_t, std::uint64_t>> pixel_under_pointer(
    const PixelEditor& editor, ImVec2 origin, float side) {
    const ImGuiContext& g = *ImGui::GetCurrentContext();
    const ImGuiWindow* area = ImGui::GetCurrentWindow();
    if (!ImGui::IsMousePosValid() || g.HoveredWindow != area) return std::nullopt;
    const ImVec2 pointer = g.IO.MousePos;
    if (!area->InnerClipRect.Contains(pointer)) return std::nullopt;
    const float x = (pointer.x - origin.x) / side;
    const float y = (pointer.y - origin.y) / side;
    if (!(x >= 0.0f && y >= 0.0f && x < static_cast<float>(editor.width) &&
          y < static_cast<float>(editor.height))) {
        return std::nullopt;
    }
    return std::pair{static_cast<std::uint64_t>(x), static_cast<std::uint64_t>(y)};
}

// The square of pixel (x, y), on whole pixels as draw_squares puts it.
ImRect pixel_square(ImVec2 origin, std::uint64_t x, std::uint64_t y, float side) {
    return {{pixel_edge(origin.x, x, side), pixel_edge(origin.y, y, side)},
            {pixel_edge(origin.x, x + 1, side), pixel_edge(origin.y, y + 1, side)}};
}

// The cursor's mark: the blue of ImGui's focus mark between a black line
// inside and a white one outside, so that it shows on any colour, around the
// pixel's square, also at a zoom of one point a pixel. Each line is whole
// pixels wide, as the grid's are.
struct CursorMark {
    float line;  // the black and the white line
    float band;  // the blue
    float reach() const { return line + band + line; }
};

CursorMark cursor_mark(const AppContext& app) {
    return {line_width(app), std::max(2.0f, std::round(2.0f * app.scale))};
}

// A frame `thickness` wide just inside `outer`.
void draw_frame(ImDrawList& draw, const ImRect& outer, float thickness, ImU32 color) {
    const ImVec2 a = outer.Min;
    const ImVec2 b = outer.Max;
    draw.AddRectFilled(a, {b.x, a.y + thickness}, color);
    draw.AddRectFilled({a.x, b.y - thickness}, b, color);
    draw.AddRectFilled({a.x, a.y + thickness}, {a.x + thickness, b.y - thickness}, color);
    draw.AddRectFilled({b.x - thickness, a.y + thickness}, {b.x, b.y - thickness}, color);
}

// Around `square`; where that would leave the visible picture the mark is
// pulled in over the square, so it is never cut off nor drawn over the
// scroll bars or outside the area.
void draw_cursor_mark(ImDrawList& draw, const ImRect& square, ImRect visible,
                      const CursorMark& mark) {
    ImRect outer = square;
    outer.Expand(mark.reach());
    outer.ClipWithFull(visible);
    if (outer.GetWidth() <= 0.0f || outer.GetHeight() <= 0.0f) return;
    draw_frame(draw, outer, mark.line, IM_COL32(255, 255, 255, 255));
    outer.Expand(-mark.line);
    draw_frame(draw, outer, mark.band, ImGui::GetColorU32(ImGuiCol_NavHighlight));
    outer.Expand(-mark.band);
    draw_frame(draw, outer, mark.line, IM_COL32(0, 0, 0, 255));
}

// Brings the keyboard cursor up to date for this frame, before the canvas's
// item, so that Space in this frame paints where the mark is. The canvas
// takes the arrow keys from ImGui (which would move the focus to the row
// above) to move the cursor, and the area scrolls to keep it in view.
void update_cursor(CanvasCursor& cursor, const PixelEditor& editor, ImGuiID canvas, ImVec2 origin,
                   float side, const AppContext& app) {
    // The picture may have become smaller since.
    cursor.x = std::min(cursor.x, editor.width - 1);
    cursor.y = std::min(cursor.y, editor.height - 1);
    const ImGuiContext& g = *ImGui::GetCurrentContext();
    if (g.NavId != canvas) {
        cursor.focused = false;
        return;
    }
    const bool taken = !cursor.focused;
    if (taken) {
        cursor.focused = true;
        cursor.moved = false;
    }
    if (!cursor.moved) {
        if (const auto pixel = pixel_under_pointer(editor, origin, side)) {
            std::tie(cursor.x, cursor.y) = *pixel;
        }
    }
    const Arrow arrow = take_arrow_move(canvas);
    if (arrow != Arrow::None) cursor.moved = true;
    switch (arrow) {
    case Arrow::Left: cursor.x -= cursor.x > 0 ? 1 : 0; break;
    case Arrow::Right: cursor.x += cursor.x + 1 < editor.width ? 1 : 0; break;
    case Arrow::Up: cursor.y -= cursor.y > 0 ? 1 : 0; break;
    case Arrow::Down: cursor.y += cursor.y + 1 < editor.height ? 1 : 0; break;
    case Arrow::None: break;
    }
    // Scrolled into view when moved, and when the focus comes back from
    // elsewhere after the view was scrolled away (not on a click, which
    // must not scroll what was clicked).
    if (arrow != Arrow::None || (taken && !g.NavDisableHighlight)) {
        ImRect around = pixel_square(origin, cursor.x, cursor.y, side);
        around.Expand(cursor_mark(app).reach());
        ImGui::ScrollToRectEx(ImGui::GetCurrentWindow(), around,
                              ImGuiScrollFlags_KeepVisibleEdgeX | ImGuiScrollFlags_KeepVisibleEdgeY |
                                  ImGuiScrollFlags_NoScrollParent);
    }
}

// The canvas as one item that senses clicks and takes keyboard focus, as an
// invisible button does, but with the cursor's pixel as the rectangle that
// keyboard navigation keeps in view: Tab onto the canvas scrolls to the
// cursor, not to the canvas's top-left corner.
bool canvas_item(ImGuiID id, ImVec2 size, const ImRect& cursor) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    if (window->SkipItems) return false;
    const ImVec2 at = window->DC.CursorPos;
    const ImRect bb(at, {at.x + size.x, at.y + size.y});
    ImGui::ItemSize(size);
    if (!ImGui::ItemAdd(bb, id, &cursor)) return false;
    report_item_rect(id, bb);
    bool hovered = false;
    bool held = false;
    const bool pressed = ImGui::ButtonBehavior(bb, id, &hovered, &held);
    label_item(id, "canvas");
    return pressed;
}

// What the area scrolls over: the canvas, and with the grid on the closing
// lines past its right and bottom edges.
ImVec2 content_size(ImVec2 canvas, const PixelEditor& editor, const AppContext& app) {
    const float extra = editor.show_grid ? line_width(app) : 0.0f;
    return {canvas.x + extra, canvas.y + extra};
}

}  // namespace

void show_canvas_view(PixelEditor& editor, AppContext& app) {
    ImGui::Checkbox("Show Grid", &editor.show_grid);
    ImGui::SameLine();
    if (ImGui::Button("\xF0\x9F\x8E\xA8 Fill")) editor.fill_mode = !editor.fill_mode;

    const float side = editor.pixel_size * app.scale;
    const ImVec2 canvas_size{static_cast<float>(editor.width) * side,
                             static_cast<float>(editor.height) * side};
    const ImVec2 content = content_size(canvas_size, editor, app);
    ImGuiStorage& panel = *ImGui::GetStateStorage();
    const DragKeys keys = drag_keys();
    scroll_before_area(app);
    ImGui::SetNextWindowContentSize(content);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {0.0f, 0.0f});
    ImGui::BeginChild("canvas_scroll",
                      scroll_area_size(content, ImGui::GetContentRegionAvail(),
                                       pt(app, kMinScrollArea)),
                      ImGuiChildFlags_None,
                      // Flattened: Tab reaches the canvas itself, as one
                      // more item of the panel.
                      ImGuiWindowFlags_HorizontalScrollbar | ImGuiWindowFlags_NavFlattened);
    ImGui::PopStyleVar();

    const ImVec2 min = ImGui::GetCursorScreenPos();
    const ImVec2 max{min.x + canvas_size.x, min.y + canvas_size.y};
    const ImGuiID canvas_id = ImGui::GetID("canvas");
    CanvasCursor& cursor = app.canvas_cursor;
    update_cursor(cursor, editor, canvas_id, min, side, app);
    const ImRect cursor_square = pixel_square(min, cursor.x, cursor.y, side);
    const bool activated =
        canvas_item(canvas_id, ImMax(canvas_size, ImVec2(1, 1)), cursor_square);
    const float farthest = farthest_since_press(*ImGui::GetStateStorage(), ImGui::GetID("farthest"));
    remember_canvas(panel, keys);
    const ImGuiIO& io = ImGui::GetIO();
    // A press of the pointer puts the cursor back under it, as taking the
    // focus does.
    if (ImGui::IsItemActivated() && io.MouseClicked[ImGuiMouseButton_Left]) cursor.moved = false;
    const CanvasRect canvas_rect{min.x / app.scale, min.y / app.scale, max.x / app.scale,
                                 max.y / app.scale};
    if (activated && io.MouseReleased[ImGuiMouseButton_Left]) {
        // Released over the canvas: a click only if it did not drag.
        if (is_mouse_click(app, farthest)) {
            std::optional<Point> pointer;
            if (ImGui::IsMousePosValid()) {
                pointer = Point{io.MousePos.x / app.scale, io.MousePos.y / app.scale};
            }
            handle_canvas_click(editor, canvas_rect, pointer);
        }
    } else if (activated) {
        // From the keyboard: the cursor's pixel, as a click on its middle.
        const Point middle{
            canvas_rect.left + (static_cast<float>(cursor.x) + 0.5f) * editor.pixel_size,
            canvas_rect.top + (static_cast<float>(cursor.y) + 0.5f) * editor.pixel_size};
        handle_canvas_click(editor, canvas_rect, middle);
    }

    ImDrawList& draw = *ImGui::GetWindowDrawList();
    if (!editor.show_resize_dialog) draw_squares(draw, editor, min, side);
    if (editor.show_grid) draw_grid(draw, editor, min, side, line_width(app));
    // The focus mark, when ImGui would draw one: around the cursor's pixel.
    const ImGuiContext& g = *ImGui::GetCurrentContext();
    if (g.NavId == canvas_id && !g.NavDisableHighlight &&
        !ImGui::GetCurrentWindow()->DC.NavHideHighlightOneFrame) {
        ImRect visible(min, max);
        visible.ClipWith(ImGui::GetCurrentWindow()->InnerClipRect);
        draw_cursor_mark(draw, cursor_square, visible, cursor_mark(app));
    }
    ImGui::EndChild();
}
