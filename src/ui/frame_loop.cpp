#include "ui/frame_loop.h"

#include <algorithm>

#include <imgui.h>
#include <imgui_internal.h>

namespace {

// ImGui's timers are compared after they have advanced; waking this much late
// makes sure the due time has passed.
constexpr double kWakeMargin = 0.005;

// Ctrl+Tab's window list appears this long after the keys, and the
// highlight of the chosen window fades in over the second span after the
// first (ImGui's NAV_WINDOWING_* constants, private to imgui.cpp).
constexpr double kWindowingListDelay = 0.15;
constexpr double kWindowingHighlightDelay = 0.20;
constexpr double kWindowingHighlightFade = 0.05;

template <class T>
void append(std::vector<unsigned char>& out, const T& value) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(&value);
    out.insert(out.end(), bytes, bytes + sizeof value);
}

template <class T>
void append_all(std::vector<unsigned char>& out, const ImVector<T>& values) {
    append(out, values.Size);
    const auto* bytes = reinterpret_cast<const unsigned char*>(values.Data);
    out.insert(out.end(), bytes, bytes + sizeof(T) * static_cast<std::size_t>(values.Size));
}

// Everything that decides what a frame shows, field by field so that no
// padding takes part.
void flatten(const ImDrawData& data, std::vector<unsigned char>& out) {
    out.clear();
    append(out, data.DisplayPos);
    append(out, data.DisplaySize);
    append(out, data.FramebufferScale);
    append(out, data.CmdLists.Size);
    for (const ImDrawList* list : data.CmdLists) {
        append(out, list->CmdBuffer.Size);
        for (const ImDrawCmd& cmd : list->CmdBuffer) {
            append(out, cmd.ClipRect);
            append(out, cmd.TextureId);
            append(out, cmd.VtxOffset);
            append(out, cmd.IdxOffset);
            append(out, cmd.ElemCount);
            append(out, cmd.UserCallback);
            append(out, cmd.UserCallbackData);
        }
        append_all(out, list->VtxBuffer);
        append_all(out, list->IdxBuffer);
    }
}

// ImGui shows some things only in a later frame on its own: a new window is
// measured while hidden, a scroll asked for is applied at the next Begin.
bool imgui_settling(const ImGuiContext& g) {
    for (const ImGuiWindow* window : g.Windows) {
        if (!window->Active) continue;
        if (window->HiddenFramesCanSkipItems > 0 || window->HiddenFramesCannotSkipItems > 0 ||
            window->HiddenFramesForRenderOnly > 0 || window->AutoFitFramesX > 0 ||
            window->AutoFitFramesY > 0 || window->ScrollTarget.x < FLT_MAX ||
            window->ScrollTarget.y < FLT_MAX) {
            return true;
        }
    }
    return false;
}

// Keyboard keys that ImGui repeats while held: not modifiers, not gamepad
// buttons, not the mouse buttons (which ImGui keeps among its keys too).
bool repeats(int key) {
    return key >= ImGuiKey_NamedKey_BEGIN && key < ImGuiKey_GamepadStart &&
           !(key >= ImGuiKey_LeftCtrl && key <= ImGuiKey_RightSuper);
}

void show(FrameLoop& loop, const FrameSteps& steps) {
    steps.present();
    loop.present_next = false;
    ++loop.presented;
}

}  // namespace

void configure_frame_loop(ImGuiIO& io) {
    // A blinking cursor would need a frame every half second.
    io.ConfigInputTextCursorBlink = false;
}

void loop_pass(FrameLoop& loop, const FrameSteps& steps, bool woke) {
    const ImGuiContext& g = *ImGui::GetCurrentContext();
    if (woke || !g.InputEventsQueue.empty()) {
        loop.frames_left = std::max(loop.frames_left, kFramesAfterInput);
        loop.settling = 0;
    }
    if (loop.frames_left <= 0 || !steps.can_draw()) {
        // Nothing to do, or nothing to draw into: sleep until the next event.
        loop.frames_left = 0;
        loop.wait = kSleepUntilInput;
        return;
    }

    steps.build();
    --loop.frames_left;
    ++loop.settling;
    flatten(*ImGui::GetDrawData(), loop.this_frame);
    const bool changed = loop.this_frame != loop.last_frame;
    std::swap(loop.last_frame, loop.this_frame);
    if (loop.present_next || changed) show(loop, steps);
    steps.after_present();

    if ((changed || imgui_settling(g)) && loop.settling < kMaxSettlingFrames) {
        loop.frames_left = std::max(loop.frames_left, 1);
    }
    // Input ImGui left for the next frame is taken in whatever has settled.
    if (!g.InputEventsQueue.empty()) loop.frames_left = std::max(loop.frames_left, 1);
    loop.wait = loop.frames_left > 0 ? 0.0 : next_timed_change(g);
}

void request_frames(FrameLoop& loop, int count) {
    loop.frames_left = std::max(loop.frames_left, count);
    loop.settling = 0;
    loop.wait = 0.0;
}

void present_now(FrameLoop& loop, const FrameSteps& steps) {
    if (!steps.can_draw()) return;
    steps.build();
    flatten(*ImGui::GetDrawData(), loop.last_frame);
    show(loop, steps);
    steps.after_present();
}

double next_timed_change(const ImGuiContext& g) {
    double wait = kSleepUntilInput;
    const auto consider = [&wait](double remaining) {
        if (remaining > 0.0 && (wait < 0.0 || remaining < wait)) wait = remaining;
    };
    // An item asked this frame whether it has been hovered long enough (a
    // tooltip): the pointer must rest, then the delay run out.
    if (g.HoverItemDelayId != 0) {
        consider(g.Style.HoverStationaryDelay - g.MouseStationaryTimer);
        consider(g.Style.HoverDelayShort - g.HoverItemDelayTimer);
        consider(g.Style.HoverDelayNormal - g.HoverItemDelayTimer);
    }
    // Ctrl held after Ctrl+Tab: the list and the highlight come by the clock.
    if (g.NavWindowingTarget != nullptr) {
        consider(kWindowingListDelay - g.NavWindowingTimer);
        consider(kWindowingHighlightDelay - g.NavWindowingTimer);
        consider(kWindowingHighlightDelay + kWindowingHighlightFade - g.NavWindowingTimer);
    }
    // A held key repeats by ImGui's clock, not by the system's repeat events.
    for (int key = ImGuiKey_NamedKey_BEGIN; key < ImGuiKey_NamedKey_END; ++key) {
        if (repeats(key) && g.IO.KeysData[key - ImGuiKey_KeysData_OFFSET].Down) {
            consider(g.IO.KeyRepeatRate);
            break;
        }
    }
    return wait < 0.0 ? wait : wait + kWakeMargin;
}
