// Random input against the real per-frame update, checked after every frame.
//
// The seed comes from PINDLE_SOAK_SEED when it is set; every failure names
// it, so `PINDLE_SOAK_SEED=<seed> ui_tests --gtest_filter='Soak*'` replays the
// same run frame for frame.
#include <algorithm>
#include <array>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iostream>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "harness/ui_harness.h"

namespace {

// An upper limit as well as a target: step() stops running frames once it is reached, even in the
// middle of an action, so a run without failures ends on exactly this count.
constexpr int kFrames = 20000;
constexpr std::uint32_t kDefaultSeed = 1234567;
// Bounds the trail of actions that fail() prints, so a failure late in the run still shows only
// what led up to it.
constexpr std::size_t kActionsKept = 12;
const std::string& kCanvasArea = kCanvasScrollName;

using Picture = std::vector<std::vector<Rgb>>;

// An empty variable counts as unset. Base 0 lets strtoul read the prefix: 0x10 gives 16, 010 gives
// 8 and 10 gives 10. Text that starts with no number gives seed 0, not the default.
std::uint32_t soak_seed() {
    const char* text = std::getenv("PINDLE_SOAK_SEED");
    if (text == nullptr || *text == '\0') return kDefaultSeed;
    return static_cast<std::uint32_t>(std::strtoul(text, nullptr, 0));
}

// Save and resize lines would fill the test log thousands of times over.
class QuietConsole {
public:
    // Swaps the buffers of both streams and keeps the old ones. sink_ is declared before out_ and
    // err_, so it is already constructed when the streams start to point at it.
    QuietConsole() : out_(std::cout.rdbuf(&sink_)), err_(std::cerr.rdbuf(&sink_)) {}
    // The body runs before the members are destroyed, so both streams have left sink_ by the time
    // it goes away.
    ~QuietConsole() {
        std::cout.rdbuf(out_);
        std::cerr.rdbuf(err_);
    }
    // A copy would put the saved buffers back a second time, and at the wrong moment.
    QuietConsole(const QuietConsole&) = delete;
    QuietConsole& operator=(const QuietConsole&) = delete;

private:
    struct Sink : std::streambuf {
        // The sink has no put area, so each character written arrives here and is dropped. not_eof
        // turns even an end-of-file value into something else, because returning eof would tell
        // the stream that the write failed and set its error state.
        int overflow(int c) override { return traits_type::not_eof(c); }
    } sink_;
    std::streambuf* out_;
    std::streambuf* err_;
};

// Row by row as bytes: compared after every one of 20000 frames, where the
// element-wise comparison is a noticeable part of the sanitizer run.
bool same_picture(const Picture& a, const Picture& b) {
    // memcmp looks at raw bytes. A larger Rgb could carry padding, and two equal colours might
    // then compare as different.
    static_assert(sizeof(Rgb) == 3);
    if (a.size() != b.size()) return false;
    for (std::size_t y = 0; y < a.size(); ++y) {
        // The row lengths are compared first, so memcmp never reads past the shorter row.
        if (a[y].size() != b[y].size() ||
            std::memcmp(a[y].data(), b[y].data(), a[y].size() * sizeof(Rgb)) != 0) {
            return false;
        }
    }
    return true;
}

// Takes the picture by value and reverses the copy, so the caller's shadow stays as it was.
Picture flipped_left_right(Picture picture) {
    for (auto& row : picture) std::reverse(row.begin(), row.end());
    return picture;
}

Picture flipped_top_bottom(Picture picture) {
    std::reverse(picture.begin(), picture.end());
    return picture;
}

// True when each pixel either kept its value or now has `color`; an unchanged picture passes too.
// Both pictures must have the same size, since `before` is indexed with the bounds of `after`.
// check_frame() calls it only after its size comparison.
bool only_painted_with(const Picture& before, const Picture& after, Rgb color) {
    for (std::size_t y = 0; y < after.size(); ++y) {
        for (std::size_t x = 0; x < after[y].size(); ++x) {
            if (after[y][x] != before[y][x] && after[y][x] != color) return false;
        }
    }
    return true;
}

// Width and height from a PNG's header, or {0, 0} when it is not one.
std::pair<std::uint32_t, std::uint32_t> png_size(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    // A PNG starts with an 8-byte signature, then the 4-byte length and 4-byte type of the IHDR
    // chunk, so width sits at offset 16 and height at 20. 24 bytes are enough for both.
    std::array<unsigned char, 24> head{};
    // A missing file and one shorter than 24 bytes both end here, so a save that wrote nothing is
    // reported as a 0 x 0 picture.
    if (!file.read(reinterpret_cast<char*>(head.data()), head.size())) return {0, 0};
    // PNG stores its integers with the high byte first: the bytes 0, 0, 1, 44 make 1 * 256 + 44 =
    // 300. Widening each byte to 32 bits before the shift keeps the top byte out of the sign bit
    // of an int.
    const auto be32 = [&head](std::size_t at) {
        return std::uint32_t{head[at]} << 24 | std::uint32_t{head[at + 1]} << 16 |
               std::uint32_t{head[at + 2]} << 8 | std::uint32_t{head[at + 3]};
    };
    if (head[1] != 'P' || head[2] != 'N' || head[3] != 'G') return {0, 0};
    return {be32(16), be32(20)};
}

// Drives the editor through weighted random actions and checks it after each frame. Actions reach
// the UI only as ImGui input events, aimed at the items recorded in the last frame, and every
// frame goes through step(), which calls check_frame(). That compares the editor's picture with
// shadow_, the last one accepted, and sorts any difference into a resize, a flip or a paint;
// anything else is a failure and ends the run. All choices draw on the one generator random_, so
// an added or removed draw changes everything after it for the same seed.
class Soak {
public:
    Soak(UiHarness& ui, std::uint32_t seed) : ui_(ui), seed_(seed), random_(seed) {}

    // shadow_ must hold the starting picture before the first frame, or check_frame() would take
    // that picture itself for an unexplained change.
    void run(int frames) {
        limit_ = frames;
        shadow_ = ui_.editor.pixels;
        while (running()) random_action();
    }

    int frames() const { return frame_; }
    bool failed() const { return failed_; }

    // What the run reached, so a change that starves a path shows up.
    int paints = 0;
    int flips = 0;
    int resizes = 0;
    // Also counted in paints: these are the paints made in fill mode on a picture of the largest
    // size.
    int fills_at_128 = 0;
    int saves_written = 0;
    int saves_refused = 0;

private:
    // Checked by step() as well as by run(), so a failure or the frame limit takes effect inside
    // an action too.
    bool running() const { return frame_ < limit_ && !failed_; }

    // -- Random choices ------------------------------------------------------

    int pick(int count) { return std::uniform_int_distribution<int>(0, count - 1)(random_); }
    bool chance(double p) { return std::bernoulli_distribution(p)(random_); }
    // Needs low <= high, as the standard distribution requires.
    float uniform(float low, float high) {
        return std::uniform_real_distribution<float>(low, high)(random_);
    }
    // ImGui treats the Max edge of a rectangle as outside it, so the draw stops 0.01 short. For a
    // rectangle thinner than that, std::max lifts the upper bound back to Min, and the point lands
    // on Min instead of the range turning around.
    ImVec2 point_in(const ImRect& rect) {
        return {uniform(rect.Min.x, std::max(rect.Min.x, rect.Max.x - 0.01f)),
                uniform(rect.Min.y, std::max(rect.Min.y, rect.Max.y - 0.01f))};
    }
    ImVec2 anywhere() {
        // Now and then off the window, as a pointer dragged past its edge reports.
        if (chance(0.05)) {
            return {uniform(-40.0f, kWindowWidth + 40.0f), uniform(-40.0f, kWindowHeight + 40.0f)};
        }
        return point_in(ImRect(0.0f, 0.0f, kWindowWidth, kWindowHeight));
    }

    const RecordedItem* find(std::string_view label) const { return ui_.find(label); }
    // Returns the first label that was recorded, in the order given, for controls that can appear
    // under more than one name.
    const RecordedItem* find_any(std::initializer_list<std::string_view> labels) const {
        for (std::string_view label : labels) {
            if (const RecordedItem* item = find(label)) return item;
        }
        return nullptr;
    }
    // A random item of the last frame whose window name starts with `window`.
    const RecordedItem* random_item(std::string_view window = {},
                                    std::string_view label_prefix = {}) {
        std::vector<const RecordedItem*> found;
        for (const RecordedItem& item : ui_.items()) {
            // An item without area has no point that a click could hit.
            if (item.rect.GetWidth() <= 0.0f || item.rect.GetHeight() <= 0.0f) continue;
            // rfind with position 0 can match only at the start, which makes it a prefix test. An
            // empty prefix matches everything, so random_item() without arguments draws from all
            // windows.
            if (item.window.rfind(window, 0) != 0) continue;
            if (item.label.rfind(label_prefix, 0) != 0) continue;
            found.push_back(&item);
        }
        if (found.empty()) return nullptr;
        // The pointer refers to an item of the last frame. Callers take its label and a point from
        // it before they run the next frame, and look it up again afterwards.
        return found[static_cast<std::size_t>(pick(static_cast<int>(found.size())))];
    }
    // Where the canvas can be seen: its rectangle within its scroll area.
    std::optional<ImRect> visible_canvas() const {
        const RecordedItem* canvas = find("canvas");
        const ImGuiWindow* area = ui_.window(kCanvasArea);
        if (canvas == nullptr || area == nullptr) return std::nullopt;
        ImRect rect = canvas->rect;
        // ClipWithFull clamps both corners, so a canvas scrolled wholly out of view ends up with
        // no width or height and is caught by the next check.
        rect.ClipWithFull(area->InnerClipRect);
        if (rect.GetWidth() <= 0.0f || rect.GetHeight() <= 0.0f) return std::nullopt;
        return rect;
    }

    // Called before the action's input goes in, so when a frame fails, the action that caused it
    // is already the last line of the trail.
    void note(std::string action) {
        recent_.push_back("frame " + std::to_string(frame_) + ": " + std::move(action));
        if (recent_.size() > kActionsKept) recent_.pop_front();
    }

    // -- Input, one frame at a time ------------------------------------------

    void step() {
        // Once the run is over this does nothing, so the rest of an action plays out without
        // frames and the frame count can't pass limit_. Code that expects its input to have been
        // processed must ask running() first, as save() does.
        if (!running()) return;
        // Read before the frame because Resize closes the dialog within it; check_frame() needs
        // the state from before and after to recognise a resize.
        dialog_was_open_ = ui_.editor.show_resize_dialog;
        ui_.frame();
        ++frame_;
        check_frame();
    }
    void move(ImVec2 p) {
        ImGui::GetIO().AddMousePosEvent(p.x, p.y);
        step();
    }
    void button(bool down, ImGuiMouseButton which = ImGuiMouseButton_Left) {
        ImGui::GetIO().AddMouseButtonEvent(which, down);
        step();
    }
    // Press and release get a frame each, so a click takes two frames and the UI acts on the
    // release in the second.
    void click_at(ImVec2 p, ImGuiMouseButton which = ImGuiMouseButton_Left) {
        // The press goes in with the move: ImGui sees both in one frame.
        ImGui::GetIO().AddMousePosEvent(p.x, p.y);
        button(true, which);
        button(false, which);
    }
    // False means that the last frame recorded no such item, and then no frame is run. True says
    // only that the click was sent, not that it had an effect: another window may lie on top.
    bool click(std::string_view label) {
        const RecordedItem* item = find(label);
        if (item == nullptr) return false;
        click_at(point_in(item->rect));
        return true;
    }
    // Presses at `from`, moves in equal parts and releases at `to`. With moves = 4, t runs through
    // 0.25, 0.5, 0.75 and 1, so the last move lands on `to` before the button goes up in a frame
    // of its own.
    void drag(ImVec2 from, ImVec2 to, int moves) {
        ImGui::GetIO().AddMousePosEvent(from.x, from.y);
        button(true);
        for (int i = 1; i <= moves; ++i) {
            const float t = static_cast<float>(i) / static_cast<float>(moves);
            move({from.x + (to.x - from.x) * t, from.y + (to.y - from.y) * t});
        }
        button(false);
    }
    void key(ImGuiKey k, bool ctrl = false, bool shift = false) {
        ImGuiIO& io = ImGui::GetIO();
        // The modifiers go down before the key and come up after it, so the key is seen as a
        // shortcut. Press and release fall in separate frames, and nothing stays held for the next
        // action.
        if (ctrl) io.AddKeyEvent(ImGuiMod_Ctrl, true);
        if (shift) io.AddKeyEvent(ImGuiMod_Shift, true);
        io.AddKeyEvent(k, true);
        step();
        io.AddKeyEvent(k, false);
        if (ctrl) io.AddKeyEvent(ImGuiMod_Ctrl, false);
        if (shift) io.AddKeyEvent(ImGuiMod_Shift, false);
        step();
    }
    void type(std::string_view text) {
        for (char c : text) {
            // The cast keeps a char above 127 from turning negative and becoming a huge code
            // point.
            ImGui::GetIO().AddInputCharacter(static_cast<unsigned char>(c));
            step();
        }
    }

    // -- Actions ---------------------------------------------------------------

    void random_action() {
        struct Action {
            int weight;
            void (Soak::*run)();
        };
        // The weights add up to 90, so click_canvas with its 12 comes up in 12 of 90 draws. A new
        // action needs only a row here, but it shifts the choices that every seed leads to.
        static constexpr Action actions[] = {
            {6, &Soak::move_somewhere},        {4, &Soak::click_somewhere},
            {12, &Soak::click_canvas},         {10, &Soak::click_recorded_item},
            {6, &Soak::drag_something},        {4, &Soak::turn_wheel},
            {6, &Soak::press_keys},            {3, &Soak::walk_focus_and_activate},
            {6, &Soak::use_menu},              {6, &Soak::use_resize_dialog},
            {1, &Soak::fill_at_128},           {5, &Soak::pick_colour},
            {1, &Soak::add_to_palette},        {6, &Soak::zoom},
            {3, &Soak::flip},                  {3, &Soak::set_mirror},
            {3, &Soak::toggle_fill},           {2, &Soak::toggle_grid},
            {1, &Soak::save},                  {1, &Soak::leave_window},
            {1, &Soak::other_button},
        };
        static const int total = [] {
            int sum = 0;
            for (const Action& action : actions) sum += action.weight;
            return sum;
        }();
        // Walks the table, taking off each weight it passes. A roll of 11 leaves 5 after
        // move_somewhere and 1 after click_somewhere, which is below 12, so click_canvas runs;
        // rolls 10 to 21 all end there.
        int roll = pick(total);
        for (const Action& action : actions) {
            if (roll < action.weight) {
                (this->*action.run)();
                return;
            }
            roll -= action.weight;
        }
    }

    void move_somewhere() {
        note("move");
        // pick(3) gives 0 to 2 and the loop counts down through 0, so there are one to three
        // moves. The other loops of this form also run at least once.
        for (int i = pick(3); i >= 0; --i) move(anywhere());
    }

    void click_somewhere() {
        const ImVec2 p = anywhere();
        note("click at " + std::to_string(p.x) + ", " + std::to_string(p.y));
        click_at(p);
    }

    void click_canvas() {
        const auto canvas = visible_canvas();
        if (!canvas) return click_somewhere();
        const ImVec2 p = point_in(*canvas);
        note("click canvas at " + std::to_string(p.x) + ", " + std::to_string(p.y));
        // A move of its own first gives the canvas a frame of hovering before the press; otherwise
        // both arrive together.
        if (chance(0.2)) move(p);
        click_at(p);
        if (chance(0.1)) click_at(p);  // a double click paints twice
    }

    void click_recorded_item() {
        const RecordedItem* item = random_item();
        if (item == nullptr) return click_somewhere();
        note("click item \"" + item->label + "\" in " + item->window);
        click_at(point_in(item->rect));
    }

    void drag_something() {
        const int moves = 1 + pick(4);
        // Half of the sure cases are panel edges, 1 and 2 out of five. A case whose target can't
        // be found breaks out to the plain drag below, so the action always drags something.
        switch (pick(5)) {
        case 0:
            if (const auto canvas = visible_canvas()) {
                note("drag on canvas");
                return drag(point_in(*canvas), anywhere(), moves);
            }
            break;
        case 1:
        case 2: {
            // The inner edges of the side panels; kept to the outer third so
            // the canvas keeps some room.
            const bool left = chance(0.5);
            const ImGuiWindow* panel = ui_.window(left ? kLeftPanelName : kRightPanelName);
            if (panel == nullptr) break;
            const float edge = left ? panel->Pos.x + panel->Size.x - 1.0f : panel->Pos.x;
            // Up to 3 pixels to either side of the edge, so some drags grab it and others may just
            // miss.
            const ImVec2 from{edge + uniform(-3.0f, 3.0f), uniform(40.0f, kWindowHeight - 10.0f)};
            const float to_x = left ? uniform(0.0f, kWindowWidth / 3.0f)
                                    : uniform(kWindowWidth * 2.0f / 3.0f, kWindowWidth);
            note(std::string("drag the edge of the ") + (left ? "left" : "right") + " panel");
            return drag(from, {to_x, from.y + uniform(-20.0f, 20.0f)}, moves);
        }
        case 3:
            if (const RecordedItem* item = random_item()) {
                note("drag from item \"" + item->label + "\"");
                return drag(point_in(item->rect), anywhere(), moves);
            }
            break;
        default:
            break;
        }
        note("drag anywhere");
        drag(anywhere(), anywhere(), moves);
    }

    void turn_wheel() {
        const auto canvas = visible_canvas();
        // Without a visible canvas, chance() isn't called and the wheel turns at any point of the
        // window.
        const ImVec2 p = canvas && chance(0.7) ? point_in(*canvas) : anywhere();
        // Whole notches from -3 to 3. One time in five they are scaled to fractions, such as 3 *
        // 0.3 = 0.9, as a touchpad sends them. 0 is possible too and leaves only the move.
        const float dy = static_cast<float>(pick(7) - 3) * (chance(0.2) ? 0.3f : 1.0f);
        const float dx = chance(0.3) ? static_cast<float>(pick(5) - 2) : 0.0f;
        note("wheel " + std::to_string(dx) + ", " + std::to_string(dy));
        ImGuiIO& io = ImGui::GetIO();
        io.AddMousePosEvent(p.x, p.y);
        io.AddMouseWheelEvent(dx, dy);
        step();
        // By default ImGui spreads queued input over frames, and a wheel event queued behind a
        // mouse move waits for the next one. The second step lets it arrive within this action.
        step();
    }

    void press_keys() {
        static constexpr ImGuiKey keys[] = {
            ImGuiKey_Tab,       ImGuiKey_Space,      ImGuiKey_Enter,     ImGuiKey_KeypadEnter,
            ImGuiKey_Escape,    ImGuiKey_LeftArrow,  ImGuiKey_RightArrow, ImGuiKey_UpArrow,
            ImGuiKey_DownArrow, ImGuiKey_Backspace,  ImGuiKey_Delete,    ImGuiKey_Home,
            ImGuiKey_End,       ImGuiKey_PageUp,     ImGuiKey_PageDown,  ImGuiKey_A,
            ImGuiKey_F10,
        };
        for (int i = pick(3); i >= 0; --i) {
            const ImGuiKey k = keys[pick(static_cast<int>(std::size(keys)))];
            const bool ctrl = chance(0.1);
            const bool shift = chance(0.1);
            note(std::string("key ") + ImGui::GetKeyName(k) + (ctrl ? " +ctrl" : "") +
                 (shift ? " +shift" : ""));
            key(k, ctrl, shift);
            // Sends a character whether or not a text field has the focus: a digit that extends a
            // number, or a minus that can spoil it.
            if (chance(0.3)) type(chance(0.5) ? "7" : "-");
        }
    }

    // Tab or arrows re-enable the keyboard focus after the mouse took it.
    void walk_focus_and_activate() {
        note("walk the focus and activate");
        for (int i = pick(6); i >= 0; --i) {
            static constexpr ImGuiKey walk[] = {ImGuiKey_Tab, ImGuiKey_DownArrow,
                                                ImGuiKey_RightArrow,
                                                ImGuiKey_UpArrow, ImGuiKey_LeftArrow};
            // Shift turns Tab around, so the walk sometimes goes backwards.
            key(walk[pick(5)], false, chance(0.2));
        }
        key(chance(0.5) ? ImGuiKey_Space : ImGuiKey_Enter);
    }

    void open_menu(const char* title) {
        // The title may be absent from the last frame's items; one more frame gives it a chance to
        // be recorded.
        if (find(title) == nullptr) step();
        click(title);
        step();  // a popup's first frame only measures it
    }

    void use_menu() {
        static constexpr const char* titles[] = {"File", "Edit", "image", "View"};
        const char* title = titles[pick(4)];
        note(std::string("menu ") + title);
        open_menu(title);
        if (chance(0.1)) return key(ImGuiKey_Escape);
        // ImGui names the windows of open menus with this prefix, so the draw covers only entries
        // of menus that are open now.
        const RecordedItem* entry = random_item("##Menu_");
        if (entry == nullptr) return;
        if (entry->label == "Save") return;  // saved below, with a chosen answer
        note("menu entry \"" + entry->label + "\"");
        click_at(point_in(entry->rect));
        if (chance(0.5)) key(ImGuiKey_Escape);
    }

    // Returns whether the dialog is open, and leaves an already open one with the values edited so
    // far. It goes through the menu like a user and never sets the flag itself.
    bool open_resize_dialog() {
        if (!ui_.editor.show_resize_dialog) {
            open_menu("image");
            if (!click("Resize Image")) return false;
            key(ImGuiKey_Escape);
        }
        bring_dialog_into_view();
        return ui_.editor.show_resize_dialog;
    }

    // Random drags can push the dialog half off the window, with its buttons
    // out of reach; a user would drag it back by its title.
    void bring_dialog_into_view() {
        const ImGuiWindow* dialog = ui_.window("Resize Image");
        // A window that wasn't drawn in the last frame keeps its old position, so only an active
        // one is worth dragging.
        if (dialog == nullptr || !dialog->Active) return;
        const ImRect display(0.0f, 0.0f, kWindowWidth, kWindowHeight);
        const ImRect rect = dialog->Rect();
        if (display.Contains(rect)) return;
        ImRect title = dialog->TitleBarRect();
        title.ClipWithFull(display);
        // Too little of the title bar is left inside the window to grab.
        if (title.GetWidth() < 2.0f || title.GetHeight() < 2.0f) return;
        const ImVec2 from = point_in(title);
        // The window follows the pointer, so the target is the new corner plus the offset of the
        // grab. With the left edge at 900 and the grab at 950, a new left edge of 300 needs the
        // pointer at 350.
        const ImVec2 to{uniform(0.0f, kWindowWidth - rect.GetWidth()) + from.x - rect.Min.x,
                        uniform(40.0f, kWindowHeight - rect.GetHeight()) + from.y - rect.Min.y};
        note("drag the dialog back into view");
        drag(from, to, 2);
    }

    // Ends with Tab, Escape (which takes the edit back) or Enter; `confirm`
    // always ends with Enter.
    void type_into(const char* field, std::string_view text, bool confirm = false) {
        if (!click(field)) return;
        // Ctrl+A selects the old value so that the text replaces it. Without it, one time in five,
        // the text goes in at the cursor and mixes with what is there.
        if (confirm || chance(0.8)) key(ImGuiKey_A, true);
        type(text);
        if (confirm) return key(ImGuiKey_Enter);
        switch (pick(4)) {
        case 0: return key(ImGuiKey_Tab);
        case 1: return key(ImGuiKey_Escape);
        default: return key(ImGuiKey_Enter);
        }
    }

    // Half of the draws are plain sizes from 1 to 128. The others probe the parsing and clamping
    // of the fields: zero, a negative, a lone minus, a minus between digits and a number too long
    // for any integer type.
    std::string random_size_text() {
        static constexpr const char* sizes[] = {"500", "0",    "-5",
                                                "128", "1",    "-",
                                                "12-3", "99999999999999999999"};
        if (chance(0.5)) return sizes[pick(static_cast<int>(std::size(sizes)))];
        return std::to_string(1 + pick(128));
    }

    void use_resize_dialog() {
        note("resize dialog");
        if (!open_resize_dialog()) return;
        for (int i = pick(3); i >= 0; --i) {
            const bool width = chance(0.5);
            if (chance(0.5)) {
                const RecordedItem* slider = find(width ? "##width" : "##height");
                if (slider == nullptr) continue;
                ImRect track = slider->rect;
                // Letting go beyond an end asks the slider for a value past its limit;
                // check_frame() then verifies that width and height stayed in range.
                track.Expand({10.0f, 0.0f});  // past both ends too
                note(std::string("drag the ") + (width ? "width" : "height") + " slider");
                drag(point_in(slider->rect), point_in(track), 1 + pick(3));
            } else {
                const std::string text = random_size_text();
                note(std::string("type ") + text + " into the " + (width ? "width" : "height"));
                type_into(width ? "##width_value" : "##height_value", text);
            }
        }
        // Two in five each for Cancel and Resize; the fifth leaves the dialog to whatever action
        // comes next.
        switch (pick(5)) {
        case 0:
        case 1:
            note("Cancel");
            click("Cancel");
            break;
        case 2:
        case 3:
            note("Resize");
            click("Resize");
            break;
        default:
            break;  // left open: the canvas goes on with the edited size
        }
    }

    // Random sizes would seldom make both sides 128 at once, so this action types them in, and the
    // test's fills_at_128 count depends on it. It confirms with Enter because Escape would take
    // the edits back.
    void fill_at_128() {
        note("fill at 128 x 128");
        if (!open_resize_dialog()) return;
        type_into("##width_value", "128", true);
        type_into("##height_value", "128", true);
        click("Resize");
        if (chance(0.15)) click("Actual Pixels");
        // The button toggles, so it is clicked only while fill mode is off.
        if (!ui_.editor.fill_mode) click("\xF0\x9F\x8E\xA8 Fill");
        for (int i = pick(4); i >= 0; --i) {
            // A new colour before each fill, because filling with the colour already there changes
            // nothing and check_frame() wouldn't count it.
            if (const RecordedItem* swatch = random_item(kLeftPanelName, "##swatch")) {
                click_at(point_in(swatch->rect));
            }
            if (const auto canvas = visible_canvas()) click_at(point_in(*canvas));
        }
    }

    void pick_colour() {
        if (chance(0.6)) {
            // With no swatch recorded this falls through to the picker below.
            if (const RecordedItem* swatch = random_item(kLeftPanelName, "##swatch")) {
                note("swatch " + swatch->label);
                return click_at(point_in(swatch->rect));
            }
        }
        note("colour picker");
        if (!click("##current_color")) return;
        // Gives the popup another frame, so that its items are there to draw from.
        step();
        for (int i = pick(3); i >= 0; --i) {
            // Drawn afresh on each pass, since a click can change or close the popup.
            const RecordedItem* item = random_item("##Popup");
            if (item == nullptr) break;
            note("picker item \"" + item->label + "\"");
            if (chance(0.5)) {
                click_at(point_in(item->rect));
            } else {
                drag(point_in(item->rect), point_in(item->rect), 1 + pick(2));
            }
        }
        if (chance(0.5)) key(ImGuiKey_Escape);
    }

    void add_to_palette() {
        note("Add to Palette");
        click("Add to Palette");
    }

    // Zooming in climbs faster than zooming out, and "Actual Pixels" is rare,
    // so the run sees every zoom: at the smallest ones a 128 x 128 picture is
    // 16384 squares a frame, which the sanitizer run pays dearly for.
    void zoom() {
        const int roll = pick(20);
        // Rolls 0 to 11 zoom in, 12 to 18 zoom out and 19 resets: 60, 35 and 5 percent. With 1 to
        // 6 clicks in against 1 to 3 out, that averages 0.6 * 3.5 = 2.1 clicks in and 0.35 * 2 =
        // 0.7 out per call.
        const int which = roll < 12 ? 0 : roll < 19 ? 1 : 2;
        note(which == 0 ? "zoom in" : which == 1 ? "zoom out" : "Actual Pixels");
        if (which == 2) {
            click("Actual Pixels");
            return;
        }
        for (int i = pick(which == 0 ? 6 : 3); i >= 0; --i) {
            // The label is looked up before every click, because it can change between the two
            // names while the loop runs.
            if (which == 0) click(find("zoom_in") ? "zoom_in" : "Zoom In");
            if (which == 1) click(find("zoom_out") ? "zoom_out" : "Zoom out");
        }
    }

    void flip() {
        const bool horizontal = chance(0.5);
        note(horizontal ? "flip horizontally" : "flip vertically");
        const RecordedItem* button =
            horizontal ? find_any({"flip_horizontal", "Flip Horizontally"})
                       : find_any({"flip_vertical", "Flip Vertically"});
        if (button != nullptr) click_at(point_in(button->rect));
    }

    void set_mirror() {
        static constexpr const char* modes[] = {"No Mirror", "Mirror Horizontally",
                                                "Mirror Vertically", "Mirror Both"};
        const char* mode = modes[pick(4)];
        note(mode);
        click(mode);
    }

    void toggle_fill() {
        note("Fill");
        click("\xF0\x9F\x8E\xA8 Fill");
    }

    void toggle_grid() {
        note("Show Grid");
        // The canvas row's box; the View menu's is reached through the menus.
        for (const RecordedItem& item : ui_.items()) {
            if (item.label == "Show Grid" && item.window.rfind(kCentralPanelName, 0) == 0) {
                // Returns at once: the click runs frames, and the loop must not go on over items
                // that may have been replaced.
                return click_at(point_in(item.rect));
            }
        }
    }

    void save() {
        const auto folder = ui_.working_directory();
        // Takes turns instead of drawing, so three calls cover a written PNG, a refused .bmp and a
        // cancelled dialog: calls 0, 3 and 6 write, 1, 4 and 7 are refused, 2, 5 and 8 are
        // cancelled.
        const int kind = saves_asked_ % 3;
        const std::string name =
            kind == 1 ? "picture.bmp" : "picture-" + std::to_string(saves_asked_) + ".png";
        const std::filesystem::path target = folder / name;
        // Counted before the menu opens, so a call that never finds Save still moves on to the
        // next kind.
        ++saves_asked_;
        // The answer has to be in place before the click, since the dialog is asked during a frame
        // that the click runs.
        if (kind == 2) {
            ui_.dialog.answer.reset();
        } else {
            ui_.dialog.answer = target.string();
        }
        note("File > Save, " + (kind == 2 ? std::string("cancelled") : target.filename().string()));
        open_menu("File");
        const int asked = ui_.dialog.asked;
        // If the run ended during the click, the frame with the release may not have happened, so
        // there is nothing to check.
        if (!click("Save") || !running()) return;
        if (ui_.dialog.asked != asked + 1) {
            return fail("Save did not ask for a path exactly once");
        }
        if (kind == 0) {
            const auto [w, h] = png_size(target);
            if (w != ui_.editor.width || h != ui_.editor.height) {
                return fail("the saved file is " + std::to_string(w) + " x " + std::to_string(h) +
                            ", the picture " + std::to_string(ui_.editor.width) + " x " +
                            std::to_string(ui_.editor.height));
            }
            ++saves_written;
            // Keeps the saved pictures from piling up over a long run.
            std::filesystem::remove(target);
        } else if (kind == 1) {
            // The .bmp name is the same each time, which works because the file must never come
            // into being.
            if (std::filesystem::exists(target)) return fail("a .bmp path was written");
            ++saves_refused;
        }
    }

    void leave_window() {
        note("pointer leaves the window");
        // ImGui's own value for having no mouse position, unlike the points just past the edge
        // that anywhere() returns.
        ImGui::GetIO().AddMousePosEvent(-FLT_MAX, -FLT_MAX);
        step();
        // A focused canvas activated from the keyboard has no pointer position.
        if (chance(0.5)) key(chance(0.5) ? ImGuiKey_Space : ImGuiKey_Enter);
    }

    void other_button() {
        const ImVec2 p = anywhere();
        note("right or middle click");
        click_at(p, chance(0.7) ? ImGuiMouseButton_Right : ImGuiMouseButton_Middle);
    }

    // -- Checks ----------------------------------------------------------------

    void fail(const std::string& what) {
        // Ends the run through running(). ADD_FAILURE only records the failure and doesn't return,
        // so callers write `return fail(...)` to leave their own function.
        failed_ = true;
        std::string trail;
        for (const std::string& action : recent_) trail += "\n  " + action;
        ADD_FAILURE() << what << "\n  at frame " << frame_ << " with PINDLE_SOAK_SEED=" << seed_
                      << "\n  last actions:" << trail;
    }

    // Reads ImGui's internal navigation state, which names the item being activated, held or
    // pressed from the keyboard in the current frame. Any of the three can explain a changed
    // picture.
    static bool keyboard_activation() {
        const ImGuiContext& g = *ImGui::GetCurrentContext();
        return g.NavActivateId != 0 || g.NavActivateDownId != 0 || g.NavActivatePressedId != 0;
    }

    // Runs from the cheap rules to the costly ones. The shape comes first, because the comparisons
    // below rely on at least one row and on equal row lengths; after that, a change must have a
    // cause and match one of the known kinds.
    void check_frame() {
        const PixelEditor& e = ui_.editor;
        const std::size_t rows = e.pixels.size();
        // Row 0 may be read only if there is one; an empty picture gets 0 columns and fails the
        // check below.
        const std::size_t columns = rows == 0 ? 0 : e.pixels[0].size();
        if (rows < 1 || rows > kMaxPictureSide || columns < 1 || columns > kMaxPictureSide) {
            return fail("the stored picture is " + std::to_string(columns) + " x " +
                        std::to_string(rows));
        }
        for (std::size_t y = 0; y < rows; ++y) {
            if (e.pixels[y].size() != columns) {
                return fail("row " + std::to_string(y) + " holds " +
                            std::to_string(e.pixels[y].size()) + " pixels, row 0 " +
                            std::to_string(columns));
            }
        }
        if (e.width < 1 || e.width > kMaxPictureSide || e.height < 1 ||
            e.height > kMaxPictureSide) {
            return fail("width x height is " + std::to_string(e.width) + " x " +
                        std::to_string(e.height));
        }
        // Written as a negated range so that NaN, for which every comparison is false, fails too.
        // The floor test demands whole pixels: 8.5 is refused, 8 passes.
        if (!(e.pixel_size >= kMinPixelSize && e.pixel_size <= kMaxPixelSize) ||
            e.pixel_size != std::floor(e.pixel_size)) {
            return fail("pixel_size is " + std::to_string(e.pixel_size));
        }

        // Most of the work ends here when nothing changed. A flip of a symmetric picture or a
        // paint in the same colour also returns here and isn't counted.
        if (same_picture(e.pixels, shadow_)) return;
        // Every change of the picture comes from a click or a keyboard
        // activation: the canvas, a flip button or Resize.
        if (!ImGui::GetIO().MouseReleased[ImGuiMouseButton_Left] && !keyboard_activation()) {
            return fail("the picture changed in a frame without a click or activation");
        }
        if (rows != shadow_.size() || columns != shadow_[0].size()) {
            // Resize is recognised by the dialog having been open before the frame and closed
            // after it.
            if (!dialog_was_open_ || e.show_resize_dialog) {
                return fail("the stored size changed without Resize");
            }
            if (rows != e.height || columns != e.width) {
                return fail("Resize stored " + std::to_string(columns) + " x " +
                            std::to_string(rows) + " for " + std::to_string(e.width) + " x " +
                            std::to_string(e.height));
            }
            ++resizes;
        } else if (same_picture(e.pixels, flipped_left_right(shadow_)) ||
                   same_picture(e.pixels, flipped_top_bottom(shadow_))) {
            ++flips;
        } else if (only_painted_with(shadow_, e.pixels, e.current_color)) {
            ++paints;
            if (e.fill_mode && rows == kMaxPictureSide && columns == kMaxPictureSide) {
                ++fills_at_128;
            }
        } else {
            return fail("the picture changed in a way no click explains");
        }
        // Reached only after a change was explained, so shadow_ moves from one accepted picture to
        // the next.
        shadow_ = e.pixels;
    }

    UiHarness& ui_;
    // Kept only for the failure message; the generator can't give its seed back.
    std::uint32_t seed_;
    std::mt19937 random_;
    int limit_ = 0;
    int frame_ = 0;
    bool failed_ = false;
    bool dialog_was_open_ = false;
    int saves_asked_ = 0;
    Picture shadow_;
    std::deque<std::string> recent_;
};

}  // namespace

TEST(Soak, TwentyThousandFramesOfRandomInputKeepThePictureSound) {
    const std::uint32_t seed = soak_seed();
    // Printed before the run, so a crash report carries it too.
    std::cerr << "soak seed " << seed << " (set PINDLE_SOAK_SEED to replay)\n";
    SCOPED_TRACE("PINDLE_SOAK_SEED=" + std::to_string(seed));

    UiHarness ui;
    Soak soak(ui, seed);
    {
        // The inner scope puts the streams back before the summary is printed.
        QuietConsole quiet;
        soak.run(kFrames);
    }
    // fail() has already recorded the failure, and a run cut short would only add misleading ones
    // from the counts below.
    if (soak.failed()) return;
    EXPECT_EQ(soak.frames(), kFrames);
    // A run that never reaches these paths would prove little.
    EXPECT_GT(soak.paints, 0);
    EXPECT_GT(soak.flips, 0);
    EXPECT_GT(soak.resizes, 0);
    EXPECT_GT(soak.fills_at_128, 0);
    EXPECT_GT(soak.saves_written, 0);
    EXPECT_GT(soak.saves_refused, 0);
    std::cerr << "soak: " << soak.paints << " paints and fills (" << soak.fills_at_128
              << " fills at 128 x 128), " << soak.flips << " flips, " << soak.resizes
              << " resizes, " << soak.saves_written << " saves\n";
}
