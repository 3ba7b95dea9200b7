// Gives widgets that ImGui does not label for its item hooks (image and colour
// buttons, the canvas) a readable label, and the canvas its whole rectangle,
// so the headless tests can find them.
#pragma once

#include <imgui.h>
#include <imgui_internal.h>

inline void label_item(ImGuiID id, const char* label) {
    ImGuiContext& g = *ImGui::GetCurrentContext();
    if (g.TestEngineHookItems) ImGuiTestEngineHook_ItemInfo(&g, id, label, 0);
}

inline void label_last_item(const char* label) { label_item(ImGui::GetItemID(), label); }

// The item hooks see an item's navigation rectangle; an item whose
// navigation rectangle is only part of it reports its whole rectangle too.
inline void report_item_rect(ImGuiID id, const ImRect& rect) {
    ImGuiContext& g = *ImGui::GetCurrentContext();
    if (g.TestEngineHookItems) ImGuiTestEngineHook_ItemAdd(&g, id, rect, &g.LastItemData);
}
