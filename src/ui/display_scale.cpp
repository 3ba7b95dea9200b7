#include <imgui.h>

#include "ui/app.h"

float usable_scale(float scale) { return scale > 0.0f ? scale : 1.0f; }

void apply_display_scale(AppContext& app, float scale) {
    app.scale = usable_scale(scale);
    // ScaleAllSizes multiplies the sizes it finds, so scaling the style in
    // use would compound every change: start from ImGui's default each time.
    ImGuiStyle style;
    style.ScaleAllSizes(app.scale);
    ImGui::GetStyle() = style;
    if (app.rebuild_fonts) app.rebuild_fonts(app.scale);
}
