#include <imgui.h>

#include "ui/app.h"

void apply_display_scale(AppContext& app, float scale) {
    // GLFW reports 0 where it cannot tell.
    app.scale = scale > 0.0f ? scale : 1.0f;
    // ScaleAllSizes multiplies the sizes it finds, so scaling the style in
    // use would compound every change: start from ImGui's default each time.
    ImGuiStyle style;
    style.ScaleAllSizes(app.scale);
    ImGui::GetStyle() = style;
    if (app.rebuild_fonts) app.rebuild_fonts(app.scale);
}
