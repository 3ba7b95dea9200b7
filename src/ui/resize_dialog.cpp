#include <cstdint>
#include <iostream>

#include <imgui.h>
#include <imgui_internal.h>

#include "ui/app.h"

namespace {

// A whole-number slider from 1 to 128 with an editable number field after it.
// Whatever is dragged or typed is stored within the range.
void size_slider(const char* slider_id, const char* field_id, const char* caption,
                 std::uint64_t& value) {
    constexpr std::uint64_t low = 1;
    constexpr std::uint64_t high = kMaxPictureSide;
    std::uint64_t slider_value = value;
    if (ImGui::SliderScalar(slider_id, ImGuiDataType_U64, &slider_value, &low, &high, "%llu",
                            ImGuiSliderFlags_AlwaysClamp)) {
        value = slider_value;
    }
    ImGui::SameLine();
    // Parsed as signed, so "-5" is below the range rather than a huge number.
    long long typed = static_cast<long long>(value);
    ImGui::SetNextItemWidth(ImGui::CalcTextSize("0000").x + ImGui::GetStyle().FramePadding.x * 2);
    if (ImGui::InputScalar(field_id, ImGuiDataType_S64, &typed)) {
        value = static_cast<std::uint64_t>(ImClamp<long long>(typed, 1, static_cast<long long>(high)));
    }
    ImGui::SameLine();
    ImGui::TextUnformatted(caption);
}

}  // namespace

void show_resize_dialog(PixelEditor& editor, AppContext& app) {
    const ImGuiWindowFlags flags = ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoResize |
                                   ImGuiWindowFlags_AlwaysAutoResize |
                                   ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoSavedSettings |
                                   // Opening it leaves the menu that opened it open.
                                   ImGuiWindowFlags_NoFocusOnAppearing;
    ImGui::Begin("Resize Image", nullptr, flags);
    keyboard_part_begun(app, Part::ResizeDialog);
    ImGui::TextUnformatted("New Width:");
    size_slider("##width", "##width_value", "Width", editor.width);
    ImGui::TextUnformatted("New Height:");
    size_slider("##height", "##height_value", "Height", editor.height);
    if (ImGui::Button("Resize")) {
        resize_image(editor);
        std::cout << "w: " << editor.width << ", h " << editor.height << '\n' << std::flush;
        editor.show_resize_dialog = false;
        if (app.request_redraw) app.request_redraw();
    }
    ImGui::SameLine();
    if (ImGui::Button("Cancel")) editor.show_resize_dialog = false;
    ImGui::End();
}
