#include "ui/frame_loop.h"

#include <algorithm>
#include <cstring>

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

// The bytes of a frame, written once into a buffer or compared with what the
// buffer holds. Most frames match the screen, so comparing in place, without
// a second copy, and stopping at the first difference is the common path.
class FrameBytes {
public:
    enum class Mode { Write, Compare };
    FrameBytes(std::vector<unsigned char>& bytes, Mode mode) : bytes_(bytes), mode_(mode) {
        if (mode_ == Mode::Write) bytes_.clear();
    }

    void add(const void* data, std::size_t size) {
        const auto* from = static_cast<const unsigned char*>(data);
        if (mode_ == Mode::Write) {
            bytes_.insert(bytes_.end(), from, from + size);
            return;
        }
        if (!same_) return;
        same_ = size <= bytes_.size() - position_ &&
                std::memcmp(bytes_.data() + position_, from, size) == 0;
        position_ += size;
    }
    template <class T>
    void add(const T& value) {
        add(&value, sizeof value);
    }
    template <class T>
    void add_all(const ImVector<T>& values) {
        add(values.Size);
        add(values.Data, sizeof(T) * static_cast<std::size_t>(values.Size));
    }

    bool same() const { return same_ && position_ == bytes_.size(); }
    bool done() const { return !same_; }

private:
    std::vector<unsigned char>& bytes_;
    Mode mode_;
    std::size_t position_ = 0;
    bool same_ = true;
};

// Everything that decides what a frame shows, field by field so that no
// padding takes part.
void visit(const ImDrawData& data, FrameBytes& out) {
    out.add(data.DisplayPos);
    out.add(data.DisplaySize);
    out.add(data.FramebufferScale);
    out.add(data.CmdLists.Size);
    for (const ImDrawList* list : data.CmdLists) {
        if (out.done()) return;
        out.add(list->CmdBuffer.Size);
        for (const ImDrawCmd& cmd : list->CmdBuffer) {
            out.add(cmd.ClipRect);
            out.add(cmd.TextureId);
            out.add(cmd.VtxOffset);
            out.add(cmd.IdxOffset);
            out.add(cmd.ElemCount);
            out.add(cmd.UserCallback);
            out.add(cmd.UserCallbackData);
        }
        out.add_all(list->VtxBuffer);
        out.add_all(list->IdxBuffer);
    }
}

void flatten(const ImDrawData& data, std::vector<unsigned char>& out) {
    FrameBytes bytes(out, FrameBytes::Mode::Write);
    visit(data, bytes);
}

bool matches(const ImDrawData& data, std::vector<unsigned char>& flat) {
    FrameBytes bytes(flat, FrameBytes::Mode::Compare);
    visit(data, bytes);
    return bytes.same();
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
    const ImDrawData& frame = *ImGui::GetDrawData();
    const bool changed = !matches(frame, loop.last_frame);
    if (changed) flatten(frame, loop.last_frame);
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
