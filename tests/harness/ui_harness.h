// Headless user-interface harness: an ImGui context with no window and no GL,
// driving the program's real update. Items are recorded through ImGui's item
// hooks, so tests can find widgets by label and click, drag and type.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <imgui.h>
#include <imgui_internal.h>

#include "editor/pixel_editor.h"
#include "platform/save_dialog.h"
#include "ui/app.h"
#include "ui/frame_loop.h"

// The start of the name ImGui gives the canvas's scroll area (a child
// window of the central panel).
inline const std::string kCanvasScrollName = std::string(kCentralPanelName) + "/canvas_scroll";

struct RecordedItem {
    ImGuiID id = 0;
    ImRect rect;
    std::string label;
    std::string window;  // name of the window that holds it
    ImVec2 center() const { return rect.GetCenter(); }
};

class FakeTextureStore : public TextureStore {
public:
    struct Upload {
        std::string name;
        int width = 0;
        int height = 0;
        std::vector<std::uint8_t> rgba;
    };
    std::uintptr_t upload(const std::string& name, const std::uint8_t* rgba, int width,
                          int height) override;
    void release(std::uintptr_t id) override;

    std::vector<Upload> uploads;
    std::vector<std::uintptr_t> released;
};

class FakeSaveDialog : public SaveDialog {
public:
    std::optional<std::filesystem::path> choose_png_path() override {
        ++asked;
        if (while_open) while_open();
        return answer;
    }
    std::optional<std::filesystem::path> answer;
    // Runs while the dialog is "open", as the system's dialog runs its own
    // loop.
    std::function<void()> while_open;
    int asked = 0;
};

class UiHarness {
public:
    enum class Data { Copy, None };
    // Runs in a fresh temporary working directory; with Data::Copy it holds a
    // copy of the program's data/ folder.
    explicit UiHarness(Data data = Data::Copy);
    ~UiHarness();
    UiHarness(const UiHarness&) = delete;
    UiHarness& operator=(const UiHarness&) = delete;

    PixelEditor editor;
    FakeTextureStore textures;
    FakeSaveDialog dialog;
    AppContext app;

    const std::filesystem::path& working_directory() const { return dir_; }

    // A move to a display of another scale, as GLFW reports it: the window
    // keeps its size in points, and the program takes the new scale.
    void set_display_scale(float scale);
    // The scales the fonts were rebuilt for, in order.
    std::vector<float> font_scales;

    // The program's own frame loop, run on a clock the test sets. Input is
    // queued as the window system delivers it, several events at once when
    // they arrive while the loop is busy or asleep; run() then lets the loop
    // do what it would: frames until the interface has settled, presenting
    // only those that change what is on screen.
    FrameLoop loop;
    double clock = 0.0;
    void run();
    // Time passes with no input; the loop wakes when it asked to.
    void advance(double seconds);
    bool asleep() const { return loop.wait != 0.0; }
    // Frames built and presented so far.
    long frames_built() const { return frames_built_; }
    long frames_presented() const { return loop.presented; }
    // The numbers (counted by frames_built) of the frames presented.
    const std::vector<long>& presented_frames() const { return presented_frames_; }

    void queue_move(ImVec2 position);
    void queue_press();
    void queue_release();

    // One frame straight away, whatever the loop would do: update, render,
    // then the after-present work.
    void frame();
    void frames(int count);

    // Items recorded during the last frame.
    const std::vector<RecordedItem>& items() const { return items_; }
    const RecordedItem* find(std::string_view label) const;
    const RecordedItem& get(std::string_view label) const;  // fails the test if absent
    bool has(std::string_view label) const { return find(label) != nullptr; }

    void move_to(ImVec2 position);
    void click(std::string_view label);
    void click_at(ImVec2 position);
    void double_click_at(ImVec2 position);
    void drag(ImVec2 from, ImVec2 to);
    // Press at the first point, move through the others, release at the last.
    void drag_path(const std::vector<ImVec2>& points);
    void wheel(ImVec2 position, float dy);
    // A key pressed and released, with `mods` (ImGuiMod_Ctrl, ImGuiMod_Shift, ...)
    // held around it, as the window system reports them: the modifiers go
    // down before the key and up after it.
    void press_key(ImGuiKey key, ImGuiKeyChord mods = ImGuiMod_None);
    // One key (or modifier, ImGuiMod_Ctrl ...) going down or up, taken in by
    // the loop at once.
    void key_down(ImGuiKey key);
    void key_up(ImGuiKey key);
    // The item that has keyboard focus, among those recorded in the last
    // frame, or null.
    const RecordedItem* focused() const;
    // Whether the last frame drew the focus mark: ImGui's navigation
    // highlight colour along the focused item's edge (for the canvas, around
    // its keyboard cursor's pixel). A hovered button takes the same colour: a
    // test that looks for no mark keeps the pointer off it.
    bool focus_mark_drawn() const;
    // Activates the number field with the given label, replaces its text and
    // presses Enter.
    void type_into(std::string_view label, std::string_view text);

    ImDrawData* draw_data() const { return ImGui::GetDrawData(); }
    // The draw list of the first window whose name starts with `prefix`.
    const ImDrawList* draw_list(std::string_view prefix) const;
    ImGuiWindow* window(std::string_view prefix) const;

    // The framebuffer's size in pixels; 0 x 0 while minimised.
    void set_display_size(ImVec2 size);

    // Called by the item hooks.
    void record_add(ImGuiID id, const ImRect& rect);
    void record_label(ImGuiID id, const char* label);

private:
    void build();

    ImGuiContext* context_ = nullptr;
    FrameSteps steps_;
    double last_build_ = 0.0;
    double sleep_started_ = 0.0;
    bool timer_due_ = false;
    int queued_when_asleep_ = 0;
    long frames_built_ = 0;
    std::vector<long> presented_frames_;
    std::filesystem::path dir_;
    std::filesystem::path previous_dir_;
    std::vector<RecordedItem> items_;
    std::vector<RecordedItem> recording_;
};

// Counts the vertices of `list` that carry exactly `color`.
int count_vertices(const ImDrawList& list, ImU32 color);
