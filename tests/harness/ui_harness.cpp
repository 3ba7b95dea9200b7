#include "harness/ui_harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <random>

#include "harness/test_paths.h"

namespace {

UiHarness* g_current = nullptr;

std::filesystem::path make_temp_dir() {
    static std::atomic<int> counter{0};
    std::random_device random;
    const auto base = std::filesystem::temp_directory_path();
    for (;;) {
        auto path = base / ("pindle-ui-" + std::to_string(random()) + "-" + std::to_string(counter++));
        if (std::filesystem::create_directory(path)) return path;
    }
}

}  // namespace

// ImGui's item hooks, recording what each frame lays out.
void ImGuiTestEngineHook_ItemAdd(ImGuiContext*, ImGuiID id, const ImRect& bb, const ImGuiLastItemData*) {
    if (g_current != nullptr) g_current->record_add(id, bb);
}
void ImGuiTestEngineHook_ItemInfo(ImGuiContext*, ImGuiID id, const char* label, ImGuiItemStatusFlags) {
    if (g_current != nullptr) g_current->record_label(id, label);
}
void ImGuiTestEngineHook_Log(ImGuiContext*, const char*, ...) {}
const char* ImGuiTestEngine_FindItemDebugLabel(ImGuiContext*, ImGuiID) { return nullptr; }

std::uintptr_t FakeTextureStore::upload(const std::string& name, const std::uint8_t* rgba, int width,
                                        int height) {
    uploads.push_back({name, width, height,
                       std::vector<std::uint8_t>(rgba, rgba + static_cast<std::size_t>(width * height * 4))});
    return uploads.size();
}

void FakeTextureStore::release(std::uintptr_t id) { released.push_back(id); }

UiHarness::UiHarness(Data data) {
    dir_ = make_temp_dir();
    if (data == Data::Copy) {
        std::filesystem::copy(std::filesystem::path(test_paths::kSourceDir) / "data", dir_ / "data",
                              std::filesystem::copy_options::recursive);
    }
    previous_dir_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_);

    context_ = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    io.DisplaySize = {static_cast<float>(kWindowWidth), static_cast<float>(kWindowHeight)};
    io.DeltaTime = 1.0f / 60.0f;
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
    configure_frame_loop(io);
    // Without mouse cursors ImGui turns off resizing windows from their edges.
    io.BackendFlags |= ImGuiBackendFlags_HasMouseCursors;
    unsigned char* pixels = nullptr;
    int width = 0;
    int height = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
    context_->TestEngineHookItems = true;

    app.textures = &textures;
    app.save_dialog = &dialog;
    app.request_redraw = [this] { request_frames(loop, kFramesAfterInput); };
    steps_.can_draw = [] {
        const ImVec2 size = ImGui::GetIO().DisplaySize;
        return should_draw(static_cast<int>(size.x), static_cast<int>(size.y));
    };
    steps_.build = [this] { build(); };
    steps_.present = [this] { presented_frames_.push_back(frames_built_); };
    steps_.after_present = [this] { after_present(editor, app); };
    // ImGui's own font at the size the program's text has at that scale.
    app.rebuild_fonts = [this](float scale) {
        font_scales.push_back(scale);
        ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
        atlas.Clear();
        ImFontConfig config;
        config.SizePixels = std::round(13.0f * scale);
        atlas.AddFontDefault(&config);
        unsigned char* texels = nullptr;
        int texels_wide = 0;
        int texels_high = 0;
        atlas.GetTexDataAsRGBA32(&texels, &texels_wide, &texels_high);
    };
    g_current = this;
}

void UiHarness::set_display_scale(float scale) {
    ImGui::GetIO().DisplaySize = {std::round(static_cast<float>(kWindowWidth) * scale),
                                  std::round(static_cast<float>(kWindowHeight) * scale)};
    apply_display_scale(app, scale);
}

UiHarness::~UiHarness() {
    g_current = nullptr;
    editor = PixelEditor{};
    ImGui::DestroyContext(context_);
    std::error_code ignored;
    std::filesystem::current_path(previous_dir_, ignored);
    std::filesystem::remove_all(dir_, ignored);
}

// A frame takes this long on the clock, as with vertical sync at 60 Hz.
constexpr double kFrameTime = 1.0 / 60.0;

void UiHarness::build() {
    clock += kFrameTime;
    ImGui::GetIO().DeltaTime = static_cast<float>(clock - last_build_);
    last_build_ = clock;
    ++frames_built_;
    recording_.clear();
    ImGui::NewFrame();
    update(editor, app);
    ImGui::Render();
    items_ = recording_;
}

void UiHarness::frame() {
    build();
    after_present(editor, app);
}

void UiHarness::run() {
    // Enough for any settling; a loop that never sleeps fails the test.
    for (int pass = 0; pass < 1000; ++pass) {
        bool woke = false;
        if (asleep()) {
            // Asleep: it wakes on new input, or when its time runs out.
            if (context_->InputEventsQueue.Size <= queued_when_asleep_ && !timer_due_) return;
            woke = true;
            timer_due_ = false;
        }
        loop_pass(loop, steps_, woke);
        sleep_started_ = clock;
        queued_when_asleep_ = context_->InputEventsQueue.Size;
    }
    ADD_FAILURE() << "the frame loop never went to sleep";
}

void UiHarness::advance(double seconds) {
    const double until = clock + seconds;
    run();
    while (loop.wait > 0.0 && sleep_started_ + loop.wait <= until) {
        clock = sleep_started_ + loop.wait;
        timer_due_ = true;
        run();
    }
    clock = std::max(clock, until);
}

void UiHarness::queue_move(ImVec2 position) { ImGui::GetIO().AddMousePosEvent(position.x, position.y); }
void UiHarness::queue_press() { ImGui::GetIO().AddMouseButtonEvent(ImGuiMouseButton_Left, true); }
void UiHarness::queue_release() { ImGui::GetIO().AddMouseButtonEvent(ImGuiMouseButton_Left, false); }

void UiHarness::set_display_size(ImVec2 size) {
    ImGui::GetIO().DisplaySize = size;
    // The window system reports a resize as an event of its own.
    request_frames(loop, kFramesAfterInput);
}

void UiHarness::frames(int count) {
    for (int i = 0; i < count; ++i) frame();
}

void UiHarness::record_add(ImGuiID id, const ImRect& rect) {
    // Reported again with its whole rectangle (the canvas, whose navigation
    // rectangle is its cursor's pixel).
    if (!recording_.empty() && recording_.back().id == id) {
        recording_.back().rect = rect;
        return;
    }
    const ImGuiWindow* window = ImGui::GetCurrentWindow();
    recording_.push_back({id, rect, "", window != nullptr ? window->Name : ""});
}

void UiHarness::record_label(ImGuiID id, const char* label) {
    if (label == nullptr || label[0] == '\0') return;
    for (auto it = recording_.rbegin(); it != recording_.rend(); ++it) {
        if (it->id == id) {
            it->label = label;
            return;
        }
    }
}

const RecordedItem* UiHarness::find(std::string_view label) const {
    for (const RecordedItem& item : items_) {
        if (item.label == label) return &item;
    }
    return nullptr;
}

const RecordedItem& UiHarness::get(std::string_view label) const {
    const RecordedItem* item = find(label);
    if (item == nullptr) {
        ADD_FAILURE() << "no item labelled \"" << label << "\" in the last frame";
        static const RecordedItem none;
        return none;
    }
    return *item;
}

void UiHarness::move_to(ImVec2 position) {
    queue_move(position);
    run();
}

void UiHarness::click_at(ImVec2 position) {
    move_to(position);
    queue_press();
    run();
    queue_release();
    run();
}

void UiHarness::double_click_at(ImVec2 position) {
    move_to(position);
    for (int i = 0; i < 2; ++i) {
        queue_press();
        run();
        queue_release();
        run();
    }
}

void UiHarness::click(std::string_view label) {
    if (find(label) == nullptr) frame();  // it may appear only once laid out
    click_at(get(label).center());
}

void UiHarness::drag(ImVec2 from, ImVec2 to) {
    move_to(from);
    queue_press();
    run();
    constexpr int kSteps = 8;
    for (int i = 1; i <= kSteps; ++i) {
        const float t = static_cast<float>(i) / kSteps;
        move_to({from.x + (to.x - from.x) * t, from.y + (to.y - from.y) * t});
    }
    queue_release();
    run();
}

void UiHarness::drag_path(const std::vector<ImVec2>& points) {
    move_to(points.front());
    queue_press();
    run();
    for (const ImVec2& point : points) move_to(point);
    queue_release();
    run();
}

void UiHarness::wheel(ImVec2 position, float dy) {
    move_to(position);
    ImGui::GetIO().AddMouseWheelEvent(0.0f, dy);
    run();
}

namespace {

// The modifiers of a chord in the order they go down, each as the GLFW
// backend reports it: ImGui's modifier state, then the left-hand key.
std::vector<ImGuiKey> modifier_keys(ImGuiKeyChord mods) {
    struct Modifier {
        ImGuiKey mod;
        ImGuiKey key;
    };
    constexpr Modifier kModifiers[] = {{ImGuiMod_Ctrl, ImGuiKey_LeftCtrl},
                                       {ImGuiMod_Shift, ImGuiKey_LeftShift},
                                       {ImGuiMod_Alt, ImGuiKey_LeftAlt},
                                       {ImGuiMod_Super, ImGuiKey_LeftSuper}};
    std::vector<ImGuiKey> keys;
    for (const Modifier& modifier : kModifiers) {
        if ((mods & modifier.mod) != 0) keys.insert(keys.end(), {modifier.mod, modifier.key});
    }
    return keys;
}

}  // namespace

void UiHarness::press_key(ImGuiKey key, ImGuiKeyChord mods) {
    const std::vector<ImGuiKey> held = modifier_keys(mods);
    for (const ImGuiKey mod : held) key_down(mod);
    key_down(key);
    key_up(key);
    for (auto it = held.rbegin(); it != held.rend(); ++it) key_up(*it);
}

void UiHarness::key_down(ImGuiKey key) {
    ImGui::GetIO().AddKeyEvent(key, true);
    run();
}

void UiHarness::key_up(ImGuiKey key) {
    ImGui::GetIO().AddKeyEvent(key, false);
    run();
}

const RecordedItem* UiHarness::focused() const {
    const ImGuiID id = context_->NavId;
    if (id == 0) return nullptr;
    for (const RecordedItem& item : items_) {
        if (item.id == id) return &item;
    }
    return nullptr;
}

bool UiHarness::focus_mark_drawn() const {
    const RecordedItem* item = focused();
    if (item == nullptr) return false;
    const ImDrawList* list = draw_list(item->window);
    if (list == nullptr) return false;
    // ImGui draws its mark a few pixels outside the item; the canvas's rings
    // the keyboard cursor's pixel, anywhere on it.
    ImRect outer = item->rect;
    outer.Expand(6.0f);
    ImRect inner = item->rect;
    inner.Expand(-3.0f);
    if (item->label == "canvas") inner = ImRect();
    const ImU32 mark = ImGui::GetColorU32(ImGuiCol_NavHighlight);
    for (const ImDrawVert& vertex : list->VtxBuffer) {
        if (vertex.col == mark && outer.Contains(vertex.pos) && !inner.Contains(vertex.pos)) {
            return true;
        }
    }
    return false;
}

void UiHarness::type_into(std::string_view label, std::string_view text) {
    ImGuiIO& io = ImGui::GetIO();
    // A click activates the number field for typing; select all, then type.
    click(label);
    io.AddKeyEvent(ImGuiMod_Ctrl, true);
    io.AddKeyEvent(ImGuiKey_A, true);
    run();
    io.AddKeyEvent(ImGuiKey_A, false);
    io.AddKeyEvent(ImGuiMod_Ctrl, false);
    run();
    for (char c : text) {
        io.AddInputCharacter(static_cast<unsigned char>(c));
        run();
    }
    press_key(ImGuiKey_Enter);
}

ImGuiWindow* UiHarness::window(std::string_view prefix) const {
    for (ImGuiWindow* w : context_->Windows) {
        if (std::string_view(w->Name).substr(0, prefix.size()) == prefix) return w;
    }
    return nullptr;
}

const ImDrawList* UiHarness::draw_list(std::string_view prefix) const {
    const ImDrawData* data = draw_data();
    if (data == nullptr) return nullptr;
    for (const ImDrawList* list : data->CmdLists) {
        if (list->_OwnerName != nullptr &&
            std::string_view(list->_OwnerName).substr(0, prefix.size()) == prefix) {
            return list;
        }
    }
    return nullptr;
}

int count_vertices(const ImDrawList& list, ImU32 color) {
    int count = 0;
    for (const ImDrawVert& vertex : list.VtxBuffer) count += vertex.col == color ? 1 : 0;
    return count;
}
