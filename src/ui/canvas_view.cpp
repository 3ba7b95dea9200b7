#include <algorithm>
#include <cmath>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "ui/app.h"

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

// ImGui draws no focus mark for an invisible button, and one around the
// canvas would lie outside the scroll area: it goes just inside the visible
// part of the canvas, over the picture.
void draw_focus_mark(ImGuiID canvas, ImVec2 min, ImVec2 max) {
    constexpr float kMarkDistance = 4.0f;  // how far outside ImGui draws its mark
    ImRect visible(min, max);
    visible.ClipWith(ImGui::GetCurrentWindow()->ClipRect);
    visible.Expand(-kMarkDistance);
    ImGui::RenderNavHighlight(visible, canvas, ImGuiNavHighlightFlags_TypeDefault |
                                                   ImGuiNavHighlightFlags_NoRounding);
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
    const bool activated = ImGui::InvisibleButton("canvas", ImMax(canvas_size, ImVec2(1, 1)));
    const ImGuiID canvas_id = ImGui::GetItemID();
    const float farthest = farthest_since_press(*ImGui::GetStateStorage(), ImGui::GetID("farthest"));
    remember_canvas(panel, keys);
    if (activated) {
        const ImGuiIO& io = ImGui::GetIO();
        // Released over the canvas: a click only if it did not drag. Any other
        // activation comes from the keyboard and clicks where the pointer is.
        if (!io.MouseReleased[ImGuiMouseButton_Left] || is_mouse_click(app, farthest)) {
            std::optional<Point> pointer;
            if (ImGui::IsMousePosValid()) {
                pointer = Point{io.MousePos.x / app.scale, io.MousePos.y / app.scale};
            }
            handle_canvas_click(
                editor, {min.x / app.scale, min.y / app.scale, max.x / app.scale, max.y / app.scale},
                pointer);
        }
    }

    ImDrawList& draw = *ImGui::GetWindowDrawList();
    if (!editor.show_resize_dialog) draw_squares(draw, editor, min, side);
    if (editor.show_grid) draw_grid(draw, editor, min, side, line_width(app));
    draw_focus_mark(canvas_id, min, max);
    ImGui::EndChild();
}
