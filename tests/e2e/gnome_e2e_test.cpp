// The program on GNOME, the desktop most people run: gnome-shell started
// once for all these tests, the program on it natively (Wayland) and under
// its Xwayland, driven by remote-desktop input and watched through the
// shell's screenshots and its own view of the windows. Clicks paint the
// square under the pointer at scale 1 and 2, the save dialog stays the
// editor's child, a scale change under Xwayland is followed as a start at
// that scale would be, and nothing is printed on standard error.
#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/e2e_harness.h"
#include "e2e/gnome_session.h"
#include "e2e/wayland_session.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

constexpr const char* kEditorTitle = "Pindle - Pixel Editor";
constexpr const char* kDialogTitle = "Save Image";
constexpr int kPictureSide = 32;

// evdev key codes.
constexpr int kKeyEscape = 1;
constexpr int kKeyEnter = 28;
constexpr int kKeyCtrl = 29;
constexpr int kKeyA = 30;
constexpr int kKeyShift = 42;
constexpr int kKeyF10 = 68;
constexpr int kKeyDown = 108;

GnomeShell* g_shell = nullptr;

const GnomeWindow* window_titled(const std::vector<GnomeWindow>& windows,
                                 const std::string& title) {
    for (const GnomeWindow& window : windows) {
        if (window.title.rfind(title, 0) == 0) return &window;
    }
    return nullptr;
}

std::string describe(const std::vector<GnomeWindow>& windows) {
    std::ostringstream text;
    for (const GnomeWindow& w : windows) {
        text << "\n  [" << w.title << "] " << w.kind << ", stacking " << w.stacking
             << (w.focused ? ", focused" : "") << ", frame " << w.frame << ", client "
             << w.client << (w.parent.empty() ? "" : ", dialog of [" + w.parent + "]");
    }
    return text.str();
}

using Block = std::pair<int, int>;
using BlockSet = std::set<Block>;

std::string describe(const BlockSet& blocks) {
    std::ostringstream out;
    for (const Block& b : blocks) out << " (" << b.first << ", " << b.second << ")";
    return blocks.empty() ? " none" : out.str();
}

// The program on the shell, natively or under Xwayland, and where its
// window and canvas are once it has settled.
class Editor {
public:
    explicit Editor(bool xwayland)
        : app_(xwayland ? std::make_unique<WaylandApp>(g_shell->x11_env())
                        : std::make_unique<WaylandApp>(g_shell->socket())) {}

    WaylandApp& app() { return *app_; }
    // The client area in the monitor's device pixels; the canvas in it.
    const Rect& client() const { return client_; }
    const Rect& frame() const { return frame_; }  // with the title bar
    const Rect& canvas() const { return canvas_; }
    int side() const { return side_; }

    // Waits for the window, and for its canvas to show the same twice in a
    // row, then for the program to rest. False, with the reason, if it does
    // not, or if the canvas is not made of whole squares where it should
    // be. The last screenshot is kept in the sandbox.
    bool settle(std::string& why, bool whole_squares = true) {
        std::optional<Rect> last_client;
        std::optional<Rect> last_canvas;
        std::optional<Image> shot;
        int same = 0;
        std::vector<GnomeWindow> windows;
        poll_until(
            [&] {
                if (!app_->running()) return true;
                windows = g_shell->windows();
                const GnomeWindow* editor = window_titled(windows, kEditorTitle);
                if (editor == nullptr || !editor->focused) return false;
                shot = g_shell->screenshot(editor->client);
                const std::optional<Rect> canvas = shot ? find_white_block(*shot, 100) : std::nullopt;
                same = canvas && canvas == last_canvas && editor->client == last_client ? same + 1
                                                                                        : 0;
                last_canvas = canvas;
                last_client = editor->client;
                frame_ = editor->frame;
                return same >= 2;
            },
            kTimeout, Milliseconds{200});
        if (shot) write_png(*shot, app_->sandbox() / "settled.png");
        if (!app_->running() || same < 2 || !app_->wait_until_idle()) {
            why = "no settled canvas on screen" + describe(windows) + "\n" +
                  errors().substr(0, 3000);
            return false;
        }
        client_ = *last_client;
        canvas_ = *last_canvas;
        side_ = canvas_.height / kPictureSide;
        if (whole_squares &&
            (side_ * kPictureSide != canvas_.height || side_ * kPictureSide != canvas_.width)) {
            std::ostringstream out;
            out << "the canvas " << canvas_ << " is not " << kPictureSide << " whole squares";
            why = out.str();
            return false;
        }
        return true;
    }

    // The middle of device pixel (`x`, `y`) of the window.
    bool move_to(int x, int y) { return g_shell->move(client_.x + x + 0.5, client_.y + y + 0.5); }

    // The picture pixels shown black, once the screen shows `expected` (or
    // the time is up): sampled at the centre of each square.
    BlockSet wait_for_painted(const BlockSet& expected) {
        BlockSet painted;
        poll_until(
            [&] {
                // The canvas alone: the smaller the picture, the sooner the
                // shell has it.
                const std::optional<Image> shot = g_shell->screenshot(
                    {client_.x + canvas_.x, client_.y + canvas_.y, canvas_.width, canvas_.height});
                if (!shot) return false;
                painted.clear();
                for (int y = 0; y < kPictureSide; ++y) {
                    for (int x = 0; x < kPictureSide; ++x) {
                        const int px = x * side_ + side_ / 2;
                        const int py = y * side_ + side_ / 2;
                        if (px < shot->width && py < shot->height && shot->at(px, py) == kBlack) {
                            painted.insert({x, y});
                        }
                    }
                }
                return painted == expected || !app_->running();
            },
            kTimeout, Milliseconds{200});
        return painted;
    }

    // Taps Shift until the program (on Wayland) hears it, so that no key of
    // a test goes out before the keyboard has reached the window.
    bool wait_for_keyboard() {
        for (int attempt = 0; attempt < 10; ++attempt) {
            const std::size_t from = app_->log().size();
            if (!g_shell->keys({kKeyShift})) return false;
            const bool heard = poll_until(
                [&] {
                    const std::string log = app_->log();
                    return log.find(".key(", std::min(from, log.size())) != std::string::npos;
                },
                Milliseconds{2000});
            if (heard) return true;
        }
        return false;
    }

    // What the program printed on standard error, without libwayland's
    // log of the protocol.
    std::string errors() const { return without_wayland_debug(app_->log()); }

private:
    std::unique_ptr<WaylandApp> app_;
    Rect client_;
    Rect frame_;
    Rect canvas_;
    int side_ = 0;
};

// Puts the pointer where no window is: the monitor's bottom-left corner.
bool park_pointer() { return g_shell->move(4.5, GnomeShell::kHeight - 4.5); }

class GnomeE2E : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (fs::exists("/usr/bin/gnome-shell") && on_path("pipewire") && on_path("wireplumber") &&
            on_path("dbus-daemon") && on_path("xrdb") && fs::exists("/usr/libexec/gsd-xsettings")) {
            g_shell = new GnomeShell();
        }
    }
    static void TearDownTestSuite() {
        delete g_shell;
        g_shell = nullptr;
    }
    void SetUp() override {
        if (g_shell == nullptr) {
            GTEST_SKIP() << "GNOME (gnome-shell, PipeWire, WirePlumber, xrdb) is not installed";
        }
        ASSERT_TRUE(g_shell->ready()) << g_shell->error();
        ASSERT_TRUE(park_pointer()) << g_shell->error();
    }
};

// Clicks on the first and on the last device pixel of squares, across the
// canvas's corners, each paint the square under the pointer: natively and
// under Xwayland, at scale 1 and 2.
TEST_F(GnomeE2E, ClicksPaintTheSquareUnderThePointer) {
    struct Case {
        const char* name;
        int scale;
        bool xwayland;
    };
    const Case cases[] = {
        {"native at 1", 1, false},
        {"Xwayland at 1", 1, true},
        {"native at 2", 2, false},
        {"Xwayland at 2", 2, true},
    };
    // Which device pixel of a square's row or column the pointer is on.
    enum class Edge { First, Last };
    struct Click {
        const char* name;
        int column;
        int row;
        Edge x;
        Edge y;
    };
    const Click clicks[] = {
        {"first pixel of (0, 0)", 0, 0, Edge::First, Edge::First},
        {"last pixel of (31, 31)", 31, 31, Edge::Last, Edge::Last},
        {"top-right pixel of (31, 0)", 31, 0, Edge::Last, Edge::First},
        {"bottom-left pixel of (0, 31)", 0, 31, Edge::First, Edge::Last},
        {"last pixel of (12, 20)", 12, 20, Edge::Last, Edge::Last},
        {"first pixel of (13, 21)", 13, 21, Edge::First, Edge::First},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(g_shell->set_scale(c.scale)) << g_shell->error();
        ASSERT_TRUE(park_pointer()) << g_shell->error();
        Editor editor(c.xwayland);
        std::string why;
        ASSERT_TRUE(editor.settle(why)) << why;
        EXPECT_EQ(editor.side() % c.scale, 0) << "squares of " << editor.side() << " pixels";
        BlockSet expected;
        for (const Click& click : clicks) {
            SCOPED_TRACE(click.name);
            const int x = editor.canvas().x + click.column * editor.side() +
                          (click.x == Edge::Last ? editor.side() - 1 : 0);
            const int y = editor.canvas().y + click.row * editor.side() +
                          (click.y == Edge::Last ? editor.side() - 1 : 0);
            ASSERT_TRUE(editor.move_to(x, y)) << g_shell->error();
            ASSERT_TRUE(g_shell->click()) << g_shell->error();
            expected.insert({click.column, click.row});
            const BlockSet painted = editor.wait_for_painted(expected);
            ASSERT_TRUE(editor.app().running()) << editor.errors();
            EXPECT_EQ(painted, expected) << "painted:" << describe(painted)
                                         << "\nexpected:" << describe(expected);
        }
        ASSERT_TRUE(park_pointer()) << g_shell->error();
        EXPECT_TRUE(editor.app().wait_until_idle());
        EXPECT_EQ(editor.errors(), "");
        EXPECT_EQ(editor.app().out(), "");
    }
}

// A point of `editor` that `dialog` leaves free: the middle of the widest
// strip beside it.
std::optional<std::pair<int, int>> free_point(const Rect& editor, const Rect& dialog) {
    struct Strip {
        int width;
        int x;
        int y;
    };
    const Strip strips[] = {
        {dialog.x - editor.x, (editor.x + dialog.x) / 2, editor.centre_y()},
        {editor.right() - dialog.right(), (dialog.right() + editor.right()) / 2, editor.centre_y()},
        {dialog.y - editor.y, editor.centre_x(), (editor.y + dialog.y) / 2},
        {editor.bottom() - dialog.bottom(), editor.centre_x(),
         (dialog.bottom() + editor.bottom()) / 2},
    };
    const Strip* best = nullptr;
    for (const Strip& strip : strips) {
        if (strip.width >= 4 && (best == nullptr || strip.width > best->width)) best = &strip;
    }
    if (best == nullptr) return std::nullopt;
    return std::make_pair(best->x, best->y);
}

// Natively on Wayland, the dialog that File > Save opens by keys is the
// editor's: the shell knows the editor as its parent, and a click on the
// editor leaves the dialog above it with the keyboard, so that a name typed
// next saves the picture.
TEST_F(GnomeE2E, TheSaveDialogIsTheEditorsChildAndKeepsTheKeys) {
    ASSERT_TRUE(g_shell->set_scale(1)) << g_shell->error();
    Editor editor(false);
    std::string why;
    ASSERT_TRUE(editor.settle(why)) << why;

    ASSERT_TRUE(editor.wait_for_keyboard()) << "no key reaches the editor";
    // File > Save by keys: F10, Enter, Down twice, Enter.
    for (const int key : {kKeyF10, kKeyEnter, kKeyDown, kKeyDown, kKeyEnter}) {
        ASSERT_TRUE(g_shell->keys({key})) << g_shell->error();
        ASSERT_TRUE(editor.app().wait_until_idle());
    }
    std::vector<GnomeWindow> windows;
    ASSERT_TRUE(poll_until(
        [&] {
            windows = g_shell->windows();
            const GnomeWindow* dialog = window_titled(windows, kDialogTitle);
            return dialog != nullptr && dialog->focused;
        },
        kTimeout, Milliseconds{200}))
        << "no focused save dialog" << describe(windows);
    // GTK lists the folder in the background.
    ASSERT_TRUE(editor.app().wait_until_idle());
    windows = g_shell->windows();
    const GnomeWindow* main_window = window_titled(windows, kEditorTitle);
    const GnomeWindow* dialog = window_titled(windows, kDialogTitle);
    ASSERT_TRUE(main_window != nullptr && dialog != nullptr) << describe(windows);
    EXPECT_EQ(dialog->parent, kEditorTitle) << describe(windows);
    EXPECT_EQ(dialog->kind, "wayland") << describe(windows);

    // A click on the part of the editor the dialog leaves free.
    const std::optional<std::pair<int, int>> point =
        free_point(main_window->frame, dialog->frame);
    ASSERT_TRUE(point) << "the dialog covers the whole editor" << describe(windows);
    ASSERT_TRUE(g_shell->move(point->first + 0.5, point->second + 0.5)) << g_shell->error();
    ASSERT_TRUE(g_shell->click()) << g_shell->error();
    ASSERT_TRUE(editor.app().wait_until_idle());
    windows = g_shell->windows();
    main_window = window_titled(windows, kEditorTitle);
    dialog = window_titled(windows, kDialogTitle);
    ASSERT_TRUE(main_window != nullptr && dialog != nullptr) << describe(windows);
    EXPECT_GT(dialog->stacking, main_window->stacking)
        << "the editor went above the dialog" << describe(windows);
    EXPECT_TRUE(dialog->focused) << "the dialog lost the keyboard" << describe(windows);

    // The keys go to the dialog: a whole path typed over the proposed name.
    const fs::path saved = editor.app().sandbox() / "from-gnome.png";
    ASSERT_TRUE(g_shell->keys({kKeyCtrl, kKeyA})) << g_shell->error();
    ASSERT_TRUE(g_shell->type(saved.string())) << g_shell->error();
    ASSERT_TRUE(editor.app().wait_until_idle());
    ASSERT_TRUE(g_shell->keys({kKeyEnter})) << g_shell->error();
    const std::string said = "Image saved to " + saved.string() + "\n";
    const bool written = poll_until([&] { return editor.app().out() == said; });
    if (!written) {
        // Out of the way of the next test.
        g_shell->keys({kKeyEscape});
    }
    EXPECT_TRUE(written) << "nothing saved as " << saved << ", out: " << editor.app().out()
                         << describe(g_shell->windows());
    std::string error;
    EXPECT_TRUE(!written || read_png(saved, error)) << error;
    EXPECT_TRUE(poll_until([&] { return window_titled(g_shell->windows(), kDialogTitle) == nullptr; }))
        << "the dialog stayed open" << describe(g_shell->windows());
    ASSERT_TRUE(editor.app().wait_until_idle());
    EXPECT_EQ(editor.errors(), "");
    EXPECT_EQ(editor.app().out(), written ? said : "");
}

// What a settled program under Xwayland shows in its client area.
struct Shown {
    Rect client;
    Rect frame;
    Image image;
};

std::optional<Shown> settled_content(Editor& editor, std::string& why) {
    // A program that kept its old scale is compared all the same.
    if (!editor.settle(why, false)) return std::nullopt;
    std::optional<Image> shot = g_shell->screenshot(editor.client());
    if (!shot) {
        why = g_shell->error();
        return std::nullopt;
    }
    return Shown{editor.client(), editor.frame(), *shot};
}

// Where two pictures first differ in the part both cover, if they do.
std::optional<std::pair<int, int>> first_difference(const Image& a, const Image& b) {
    for (int y = 0; y < std::min(a.height, b.height); ++y) {
        for (int x = 0; x < std::min(a.width, b.width); ++x) {
            if (a.at(x, y) != b.at(x, y)) return std::make_pair(x, y);
        }
    }
    return std::nullopt;
}

// Under Xwayland, a program started at scale 1 and then switched to 2 (as
// GNOME does it: Xft.dpi from 96 to 192) shows what a program started at 2
// shows, pixel for pixel, in a client area of the same size.
TEST_F(GnomeE2E, UnderXwaylandAScaleChangeIsFollowedAsAStartAtThatScale) {
    ASSERT_TRUE(g_shell->set_scale(1)) << g_shell->error();
    std::optional<Shown> switched;
    {
        Editor editor(true);
        std::string why;
        ASSERT_TRUE(editor.settle(why)) << why;
        const Rect at_one = editor.client();
        const Rect frame_at_one = editor.frame();
        ASSERT_TRUE(g_shell->set_scale(2)) << g_shell->error();
        ASSERT_TRUE(park_pointer()) << g_shell->error();
        ASSERT_TRUE(editor.app().wait_until_idle());
        switched = settled_content(editor, why);
        ASSERT_TRUE(switched) << why;
        write_png(switched->image, editor.app().sandbox() / "switched.png");
        const auto sizes = [&] {
            std::ostringstream text;
            text << "client " << at_one << " in frame " << frame_at_one << " at 1, client "
                 << switched->client << " in frame " << switched->frame << " at 2";
            return text.str();
        };
        EXPECT_EQ(switched->client.width, 2 * at_one.width) << sizes();
        EXPECT_EQ(switched->client.height, 2 * at_one.height) << sizes();
        EXPECT_EQ(editor.errors(), "");
        EXPECT_EQ(editor.app().out(), "");
    }
    Editor fresh(true);
    std::string why;
    const std::optional<Shown> started = settled_content(fresh, why);
    ASSERT_TRUE(started) << why;
    write_png(started->image, fresh.app().sandbox() / "started.png");
    // Whole: all of it on the monitor, at the size a start at 2 gives.
    const Rect monitor{0, 0, GnomeShell::kWidth, GnomeShell::kHeight};
    for (const Rect& client : {switched->client, started->client}) {
        EXPECT_GE(client.x, 0) << client;
        EXPECT_GE(client.y, 0) << client;
        EXPECT_LE(client.right(), monitor.right()) << client;
        EXPECT_LE(client.bottom(), monitor.bottom()) << client;
    }
    EXPECT_EQ(switched->client.width, started->client.width)
        << "switched " << switched->client << ", started at 2 " << started->client;
    EXPECT_EQ(switched->client.height, started->client.height)
        << "switched " << switched->client << ", started at 2 " << started->client;
    const std::optional<std::pair<int, int>> differs =
        first_difference(switched->image, started->image);
    EXPECT_FALSE(differs) << "first different pixel at (" << differs->first << ", "
                          << differs->second << "): " << switched->image.at(differs->first, differs->second)
                          << " switched, " << started->image.at(differs->first, differs->second)
                          << " started at 2";
    EXPECT_EQ(fresh.errors(), "");
    EXPECT_EQ(fresh.app().out(), "");
}

}  // namespace
}  // namespace e2e
