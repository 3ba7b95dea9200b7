#include "ui/app.h"

#include <cmath>
#include <optional>

#include <imgui.h>
#include <imgui_internal.h>

#include "files/icons.h"
#include "files/palette_file.h"
#include "files/png_export.h"
#include "platform/save_dialog.h"

namespace {

constexpr ImGuiWindowFlags kPanelFlags =
    ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoCollapse |
    ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoScrollbar |
    ImGuiWindowFlags_NoScrollWithMouse | ImGuiWindowFlags_NoBringToFrontOnFocus;

void load_data_files(PixelEditor& editor, AppContext& app) {
    // Set first, so loading is tried once whatever happens below.
    editor.initialized = true;
    editor.palettes = load_palettes().palettes;
    if (app.textures != nullptr) load_icons(*app.textures, editor);
}

// The area below the top panel, where the other panels go.
struct WorkArea {
    ImVec2 pos;
    ImVec2 size;
};

WorkArea show_top_panel(PixelEditor& editor, AppContext& app) {
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    float height = 0.0f;
    if (ImGui::BeginMainMenuBar()) {
        keyboard_part_begun(app, Part::MenuBar);
        show_menu_bar(editor, app);
        const ImGuiWindow* bar = ImGui::GetCurrentWindow();
        height = bar->Size.y;
        // The separator below the menus, inside the bar: anything drawn
        // behind the bar would be covered by its background.
        ImGui::GetWindowDrawList()->AddRectFilled(
            {bar->Pos.x, bar->Pos.y + height - line_width(app)},
            {bar->Pos.x + bar->Size.x, bar->Pos.y + height},
            ImGui::GetColorU32(ImGuiCol_Separator));
        ImGui::EndMainMenuBar();
    }
    // ImGui moves the viewport's work area below the menu bar only from the
    // next frame on; the first frame must already be laid out right.
    return {{viewport->Pos.x, viewport->Pos.y + height},
            {viewport->Size.x, ImMax(viewport->Size.y - height, 0.0f)}};
}

enum class Edge { Left, Right };

// How wide the strip along a side panel's inner edge is that takes drags.
constexpr float kEdgeGrip = 4.0f;

// Begins a panel window at exactly this rectangle. ImGui's minimum window
// size is lifted, so that a panel squeezed by a small window never grows
// over its neighbours.
void begin_panel(const char* name, ImVec2 pos, ImVec2 size) {
    ImGui::SetNextWindowPos(pos);
    ImGui::SetNextWindowSize(size);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowMinSize, {0.0f, 0.0f});
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    ImGui::Begin(name, nullptr, kPanelFlags | ImGuiWindowFlags_NoResize);
    ImGui::PopStyleVar(3);
}

// The width a side panel asks for, in whole pixels: the user's width,
// widened to its content, never below the minimum. The content's width went
// through a division by the scale: a trace of rounding must not add a pixel.
float wanted_width(const SidePanel& panel, const AppContext& app) {
    const float user = std::round(pt(app, ImMax(panel.width, kSidePanelMinWidth)));
    return ImMax(user, std::ceil(pt(app, panel.content_width) - 0.01f));
}

// The strip along the inner edge that the user drags to resize the panel.
// Declared before the content, so that content squeezed over it does not
// take the drag. `room` is the most the panel may have, in pixels.
void inner_edge(Edge edge, SidePanel& panel, float room, const AppContext& app) {
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    const float grip = ImMin(pt(app, kEdgeGrip), window->Size.x);
    const float left = edge == Edge::Left ? window->Pos.x + window->Size.x - grip : window->Pos.x;
    const ImRect strip({left, window->Pos.y}, {left + grip, window->Pos.y + window->Size.y});
    const ImGuiID id = window->GetID("##inner_edge");
    ImGui::PushClipRect(window->Rect().Min, window->Rect().Max, false);
    ImGui::ItemAdd(strip, id, nullptr, ImGuiItemFlags_NoNav);
    bool hovered = false;
    bool held = false;
    ImGui::ButtonBehavior(strip, id, &hovered, &held);
    if (hovered || held) ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeEW);
    if (held) {
        // Where the strip's left side now is: the pointer less where on the
        // strip it was pressed.
        const float strip_left =
            ImGui::GetIO().MousePos.x - ImGui::GetCurrentContext()->ActiveIdClickOffset.x;
        const float width = edge == Edge::Left ? strip_left + grip - window->Pos.x
                                               : window->Pos.x + window->Size.x - strip_left;
        const float narrowest = pt(app, kSidePanelMinWidth);
        panel.width = ImClamp(width, narrowest, ImMax(room, narrowest)) / app.scale;
    }
    const float line_left = edge == Edge::Left ? window->Pos.x + window->Size.x - line_width(app)
                                               : window->Pos.x;
    ImGui::GetWindowDrawList()->AddRectFilled(
        {line_left, window->Pos.y}, {line_left + line_width(app), window->Pos.y + window->Size.y},
        ImGui::GetColorU32(ImGuiCol_Separator));
    ImGui::PopClipRect();
}

void show_side_panel(Edge edge, Part part, const char* name, ImVec2 pos, ImVec2 size,
                     float room, SidePanel& panel, PixelEditor& editor, AppContext& app,
                     void (*contents)(PixelEditor&, AppContext&)) {
    begin_panel(name, pos, size);
    keyboard_part_begun(app, part);
    inner_edge(edge, panel, room, app);
    contents(editor, app);
    // The content's width does not depend on the panel's: it is what the
    // panel needs, whether or not it has it now.
    const ImGuiWindow* window = ImGui::GetCurrentWindow();
    panel.content_width =
        (window->DC.CursorMaxPos.x - window->Pos.x + window->WindowPadding.x) / app.scale;
    ImGui::End();
}

}  // namespace

PanelWidths fit_panels(float work_width, float left_wanted, float right_wanted) {
    const float left = ImClamp(left_wanted, 0.0f, ImMax(work_width, 0.0f));
    const float right = ImClamp(right_wanted, 0.0f, ImMax(work_width - left, 0.0f));
    return {left, right, ImMax(work_width - left - right, 0.0f)};
}

void update(PixelEditor& editor, AppContext& app) {
    if (!editor.initialized) load_data_files(editor, app);
    keyboard_frame_start(app);

    const WorkArea area = show_top_panel(editor, app);
    const PanelWidths widths = fit_panels(area.size.x, wanted_width(app.left_panel, app),
                                          wanted_width(app.right_panel, app));
    // A panel without room is not drawn at all, so it takes no clicks.
    if (area.size.y > 0.0f) {
        if (widths.left > 0.0f) {
            show_side_panel(Edge::Left, Part::LeftPanel, kLeftPanelName, area.pos,
                            {widths.left, area.size.y}, area.size.x, app.left_panel, editor, app,
                            show_palette_section);
        }
        if (widths.right > 0.0f) {
            show_side_panel(Edge::Right, Part::RightPanel, kRightPanelName,
                            {area.pos.x + area.size.x - widths.right, area.pos.y},
                            {widths.right, area.size.y}, area.size.x - widths.left,
                            app.right_panel, editor, app, show_tool_rows);
        }
        if (widths.centre > 0.0f) {
            begin_panel(kCentralPanelName, {area.pos.x + widths.left, area.pos.y},
                        {widths.centre, area.size.y});
            keyboard_part_begun(app, Part::CentralPanel);
            show_canvas_view(editor, app);
            ImGui::End();
        }
    }
    if (editor.show_resize_dialog) show_resize_dialog(editor, app);
    keyboard_frame_end(app);
}

void after_present(PixelEditor& editor, AppContext& app) {
    if (!app.save_requested) return;
    app.save_requested = false;
    app.saving = true;
    if (app.save_dialog != nullptr) save_png(editor, *app.save_dialog);
    if (app.take_window_input) app.take_window_input();
    app.saving = false;
    // The editor takes no input while the dialog is open: whatever reached
    // the window meanwhile is dropped. Every button and key then counts as
    // released, through ImGui's own events so that widgets see the release
    // (the dialog also swallowed the release of the click that opened it).
    // Where the pointer is is no input but where the next click lands, so
    // it is kept. A lost focus is dropped too: ImGui would forget the
    // pointer's position with it, and a click made without moving the
    // pointer first would then land nowhere.
    ImGuiIO& io = ImGui::GetIO();
    std::optional<ImVec2> pointer;
    for (const ImGuiInputEvent& event : ImGui::GetCurrentContext()->InputEventsQueue) {
        if (event.Type == ImGuiInputEventType_MousePos) {
            pointer = ImVec2(event.MousePos.PosX, event.MousePos.PosY);
        }
    }
    io.ClearEventsQueue();
    if (pointer) io.AddMousePosEvent(pointer->x, pointer->y);
    for (int button = 0; button < ImGuiMouseButton_COUNT; ++button) {
        io.AddMouseButtonEvent(button, false);
    }
    for (int key = ImGuiKey_NamedKey_BEGIN; key < ImGuiKey_GamepadStart; ++key) {
        if (ImGui::IsKeyDown(static_cast<ImGuiKey>(key))) {
            io.AddKeyEvent(static_cast<ImGuiKey>(key), false);
        }
    }
}

bool should_draw(int framebuffer_width, int framebuffer_height) {
    return framebuffer_width > 0 && framebuffer_height > 0;
}
