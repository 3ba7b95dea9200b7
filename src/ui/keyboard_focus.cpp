// Keyboard focus across the window's parts, on top of ImGui's own
// navigation: Tab and Shift+Tab go on from the last item of one part to the
// first of the next (and back), and Alt or F10 go to the menu bar and back.
// The swatch grids and the canvas take the arrow keys for moves of their own
// (take_arrow_move). Everything else (arrows between other controls, Space,
// Enter, Escape, Ctrl+Tab) is ImGui's.
#include <cstddef>
#include <optional>

#include <imgui.h>
#include <imgui_internal.h>

#include "ui/app.h"

namespace {

std::size_t index_of(Part part) { return static_cast<std::size_t>(part); }

// The part that holds `window` (a child window, such as the canvas's scroll
// area, belongs to its part), or none: a menu, a popup, Ctrl+Tab's list.
std::optional<std::size_t> part_of(const KeyboardFocus& keys, const ImGuiWindow* window) {
    if (window == nullptr) return std::nullopt;
    for (std::size_t i = 0; i < keys.windows.size(); ++i) {
        if (keys.windows[i] != nullptr && keys.windows[i] == window->RootWindow) return i;
    }
    return std::nullopt;
}

bool focus_in_menus(const KeyboardFocus& keys, const ImGuiContext& g) {
    const ImGuiWindow* nav = g.NavWindow;
    if (nav == nullptr) return false;
    if ((nav->Flags & ImGuiWindowFlags_ChildMenu) != 0) return true;
    return part_of(keys, nav) == index_of(Part::MenuBar) && g.NavLayer == ImGuiNavLayer_Menu;
}

// F10, or Alt released with nothing else typed or held since it went down
// (ImGui's own rule for its menu-layer toggle, which reaches only a menu bar
// of the focused window itself).
bool menu_key_pressed(const KeyboardFocus& keys, const ImGuiContext& g) {
    const ImGuiIO& io = g.IO;
    if (ImGui::IsKeyPressed(ImGuiKey_F10, false) && io.KeyMods == ImGuiMod_None) return true;
    return keys.alt_alone && ImGui::IsKeyReleased(ImGuiMod_Alt) &&
           io.InputQueueCharacters.empty() && !io.KeyCtrl && !io.KeyShift && !io.KeySuper &&
           g.ActiveId == 0;
}

// The part after `from` in direction `dir` that has something to focus,
// going round; `from` itself when it is the only one.
std::size_t next_part(const KeyboardFocus& keys, std::size_t from, int dir) {
    const std::size_t count = keys.windows.size();
    std::size_t next = from;
    for (std::size_t step = 1; step <= count; ++step) {
        next = dir > 0 ? (next + 1) % count : (next + count - 1) % count;
        const ImGuiWindow* window = keys.windows[next];
        if (window != nullptr && window->DC.NavLayersActiveMaskNext != 0) return next;
    }
    return from;
}

}  // namespace

void keyboard_frame_start(AppContext& app) {
    KeyboardFocus& keys = app.keyboard;
    ImGuiContext& g = *ImGui::GetCurrentContext();
    // The windows of the last frame: this frame's are not declared yet.
    ImGuiWindow* bar = keys.windows[index_of(Part::MenuBar)];
    if (bar != nullptr && menu_key_pressed(keys, g)) {
        if (keys.in_menus) {
            // Back to where the user was: the window under the bar in focus
            // order. Any open menu closes.
            ImGui::FocusTopMostWindowUnderOne(bar, nullptr, nullptr,
                                              ImGuiFocusRequestFlags_RestoreFocusedChild);
            if (g.NavWindow != nullptr && g.NavId == 0) ImGui::NavInitWindow(g.NavWindow, false);
        } else {
            // Its first menu, once the bar is laid out.
            ImGui::FocusWindow(bar);
            g.NavLayer = ImGuiNavLayer_Menu;
            ImGui::NavInitWindow(bar, true);
        }
        ImGui::NavRestoreHighlightAfterMove();
    }
    keys.windows.fill(nullptr);
}

void keyboard_part_begun(AppContext& app, Part part) {
    KeyboardFocus& keys = app.keyboard;
    ImGuiWindow* window = ImGui::GetCurrentWindow();
    keys.windows[index_of(part)] = window;
    if (keys.entering_dir == 0 || keys.entering != part) return;

    // ImGui's own Tab request, started from no item: forward it stops at
    // the part's first item, backward it runs on to the last. The result
    // takes effect at the next frame's start, as for any Tab.
    ImGuiContext& g = *ImGui::GetCurrentContext();
    const int dir = keys.entering_dir;
    keys.entering_dir = 0;
    keys.entered = true;
    ImGui::FocusWindow(window);
    const ImGuiNavLayer layer = part == Part::MenuBar ? ImGuiNavLayer_Menu : ImGuiNavLayer_Main;
    ImGui::SetNavID(0, layer, window->NavRootFocusScopeId, ImRect());
    ImGui::NavMoveRequestSubmit(
        ImGuiDir_None, dir > 0 ? ImGuiDir_Down : ImGuiDir_Up,
        ImGuiNavMoveFlags_IsTabbing | ImGuiNavMoveFlags_Activate,
        ImGuiScrollFlags_KeepVisibleEdgeX | ImGuiScrollFlags_KeepVisibleEdgeY);
    g.NavTabbingDir = dir;
    g.NavTabbingCounter = dir > 0 ? 1 : 0;
    if (app.request_redraw) app.request_redraw();
}

void keyboard_frame_end(AppContext& app) {
    KeyboardFocus& keys = app.keyboard;
    ImGuiContext& g = *ImGui::GetCurrentContext();
    keys.alt_alone = g.NavWindowingToggleLayer;
    keys.in_menus = focus_in_menus(keys, g);
    // A part that was to be entered but is gone (the dialog closed) is not
    // waited for.
    keys.entering_dir = 0;
    const bool entered = keys.entered;
    keys.entered = false;

    // A Tab request of ImGui's that found nothing after the focused item
    // (forward) or is still looking for one before it (backward) would go
    // round to the other end of the same window.
    const bool tabbing = g.NavMoveSubmitted &&
                         (g.NavMoveFlags & ImGuiNavMoveFlags_IsTabbing) != 0 &&
                         (g.NavMoveFlags & ImGuiNavMoveFlags_FocusApi) == 0;
    if (entered || !tabbing) return;
    const int dir = g.NavTabbingDir;
    const std::optional<std::size_t> from = part_of(keys, g.NavWindow);
    if (!from || dir == 0) return;
    if (g.NavId == 0) {
        // A window focused with no item in it (as the dialog is when a menu
        // closes over it): backward ImGui finds the last item by itself,
        // forward it finds nothing, so the window is entered afresh.
        if (dir < 0) return;
        keys.entering = static_cast<Part>(*from);
    } else {
        const bool ran_off = dir > 0 ? g.NavMoveResultLocal.ID == 0 : g.NavMoveScoringItems;
        if (!ran_off) return;
        keys.entering = static_cast<Part>(next_part(keys, *from, dir));
    }
    ImGui::NavMoveRequestCancel();
    keys.entering_dir = dir;
    if (app.request_redraw) app.request_redraw();
}

Arrow take_arrow_move(unsigned int id) {
    ImGuiContext& g = *ImGui::GetCurrentContext();
    // Tab, Page Up and Down, Home and End and the focus calls ask for moves
    // too; they stay ImGui's.
    constexpr ImGuiNavMoveFlags kNotAnArrow =
        ImGuiNavMoveFlags_IsTabbing | ImGuiNavMoveFlags_FocusApi | ImGuiNavMoveFlags_IsPageMove |
        ImGuiNavMoveFlags_ScrollToEdgeY | ImGuiNavMoveFlags_Forwarded;
    if (id == 0 || g.NavId != id || !g.NavMoveSubmitted || (g.NavMoveFlags & kNotAnArrow) != 0) {
        return Arrow::None;
    }
    Arrow arrow = Arrow::None;
    switch (g.NavMoveDir) {
    case ImGuiDir_Left: arrow = Arrow::Left; break;
    case ImGuiDir_Right: arrow = Arrow::Right; break;
    case ImGuiDir_Up: arrow = Arrow::Up; break;
    case ImGuiDir_Down: arrow = Arrow::Down; break;
    default: return Arrow::None;
    }
    ImGui::NavMoveRequestCancel();
    // As after any move of ImGui's, also one that goes nowhere: the mark
    // shows, also after the pointer took the focus.
    ImGui::NavRestoreHighlightAfterMove();
    return arrow;
}
