#include <algorithm>
#include <cmath>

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
void drag_to_scroll(const AppContext& app) {
    ImGuiStorage* storage = ImGui::GetStateStorage();
    const ImGuiID scroll_x_key = ImGui::GetID("drag_scroll_x");
    const ImGuiID scroll_y_key = ImGui::GetID("drag_scroll_y");
    if (ImGui::IsItemActivated()) {
        storage->SetFloat(scroll_x_key, ImGui::GetScrollX());
        storage->SetFloat(scroll_y_key, ImGui::GetScrollY());
    }
    if (ImGui::IsItemActive() &&
        ImGui::IsMouseDragging(ImGuiMouseButton_Left, pt(app, kClickDistance))) {
        const ImVec2 delta = ImGui::GetMouseDragDelta(ImGuiMouseButton_Left);
        ImGui::SetScrollX(storage->GetFloat(scroll_x_key) - delta.x);
        ImGui::SetScrollY(storage->GetFloat(scroll_y_key) - delta.y);
    }
}

// Where the border before column (or row) `index` lies: on a whole pixel, so
// that squares and lines are solid at any display scale. Neighbouring
// squares share their rounded border, so they neither gap nor overlap.
float pixel_edge(float origin, std::uint64_t index, float side) {
    return std::round(origin + static_cast<float>(index) * side);
}

void draw_squares(ImDrawList& draw, const PixelEditor& editor, ImVec2 origin, float side) {
    // Only the squares inside the clip rectangle; the others would be hidden.
    const ImVec4 clip = draw._ClipRectStack.back();
    const auto first = [side](float from) {
        return static_cast<std::uint64_t>(ImMax(0.0f, std::floor(from / side)));
    };
    const std::uint64_t rows = std::min<std::uint64_t>(editor.height, editor.pixels.size());
    const std::uint64_t y_end = std::min<std::uint64_t>(rows, first(clip.w - origin.y) + 1);
    for (std::uint64_t y = first(clip.y - origin.y); y < y_end; ++y) {
        const auto& row = editor.pixels[y];
        const std::uint64_t columns = std::min<std::uint64_t>(editor.width, row.size());
        const std::uint64_t x_end = std::min<std::uint64_t>(columns, first(clip.z - origin.x) + 1);
        const float top = pixel_edge(origin.y, y, side);
        const float bottom = pixel_edge(origin.y, y + 1, side);
        for (std::uint64_t x = first(clip.x - origin.x); x < x_end; ++x) {
            const Rgb c = row[x];
            draw.AddRectFilled({pixel_edge(origin.x, x, side), top},
                               {pixel_edge(origin.x, x + 1, side), bottom},
                               IM_COL32(c.r, c.g, c.b, 255));
        }
    }
}

// Lines as filled rectangles of whole pixels: ImGui's AddLine adds half a
// pixel and feathers its edges, which greys a line at fractional scales.
// Each line covers the border it marks, moved inwards at the canvas's edges
// so that all of it lies on the canvas.
void draw_grid(ImDrawList& draw, const PixelEditor& editor, ImVec2 origin, float side,
               float thickness) {
    const ImU32 black = IM_COL32(0, 0, 0, 255);
    const float left = pixel_edge(origin.x, 0, side);
    const float top = pixel_edge(origin.y, 0, side);
    const float right = pixel_edge(origin.x, editor.width, side);
    const float bottom = pixel_edge(origin.y, editor.height, side);
    const auto line_start = [thickness](float border, float low, float high) {
        return ImClamp(border - std::floor(thickness / 2.0f), low, ImMax(low, high - thickness));
    };
    for (std::uint64_t i = 0; i <= editor.width; ++i) {
        const float x = line_start(pixel_edge(origin.x, i, side), left, right);
        draw.AddRectFilled({x, top}, {x + thickness, bottom}, black);
    }
    for (std::uint64_t j = 0; j <= editor.height; ++j) {
        const float y = line_start(pixel_edge(origin.y, j, side), top, bottom);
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

}  // namespace

void show_canvas_view(PixelEditor& editor, AppContext& app) {
    ImGui::Checkbox("Show Grid", &editor.show_grid);
    ImGui::SameLine();
    if (ImGui::Button("\xF0\x9F\x8E\xA8 Fill")) editor.fill_mode = !editor.fill_mode;

    const float side = editor.pixel_size * app.scale;
    const ImVec2 canvas_size{static_cast<float>(editor.width) * side,
                             static_cast<float>(editor.height) * side};
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {0.0f, 0.0f});
    ImGui::BeginChild("canvas_scroll",
                      scroll_area_size(canvas_size, ImGui::GetContentRegionAvail(),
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
    drag_to_scroll(app);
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
