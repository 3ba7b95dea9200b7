// The Wayland side of the end-to-end tests: compositors started by the tests
// themselves with no X server (KWin's virtual backend, sway's headless one),
// the program on them logging every request and event it exchanges
// (WAYLAND_DEBUG=client), and the tests' own input device,
// e2e/wayland_input, driving the pointer and keyboard.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gio/gio.h>

#include "e2e/e2e_harness.h"

namespace e2e {

std::string read_text(const std::filesystem::path& path);

// Runs `argv` in `work_dir` with exactly `env`, its output to the two files,
// in a process group of its own.
pid_t spawn_in_group(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                     const std::filesystem::path& work_dir, const std::filesystem::path& out,
                     const std::filesystem::path& err);

// Ends the process and everything it started (its process group: a session
// bus and its compositor, say).
void stop_group(pid_t pid);

// Whether `program` is found on PATH.
bool on_path(const std::string& program);

// KWin's output: its size in logical units and its scale (fractional
// scales through wp_fractional_scale_v1).
struct KWinOutput {
    int width = 1920;
    int height = 1200;
    double scale = 1.0;
};

// A window as KWin sees it.
struct KWinWindow {
    int stacking = 0;  // higher is above
    bool active = false;
    Rect frame;        // logical global coordinates
    std::string app_id;
    std::string parent;  // the caption of the window it is a dialog of
    std::string caption;
};

// KWin's virtual backend with one output, which centres a new window. The
// installed binary carries file capabilities that keep it from starting
// here; a copy carries none. It runs under a session bus of its own, where
// its screenshot and scripting interfaces answer, with fake input allowed
// and the screen locker off. What its scripts print goes to its log under
// the category "js".
class KWin {
public:
    explicit KWin(KWinOutput output = {});
    ~KWin();
    KWin(const KWin&) = delete;
    KWin& operator=(const KWin&) = delete;

    // False, after a test failure, when KWin or its bus did not come up.
    bool ready() const { return bus_ != nullptr; }
    std::filesystem::path socket() const { return runtime_dir_ / "pindle-test"; }
    const KWinOutput& output() const { return output_; }
    // What KWin writes on its standard error.
    std::filesystem::path log() const { return dir_.path() / "kwin.log"; }

    // The active window's content, without KWin's frame, in device pixels.
    std::optional<Image> window_screenshot();

    // Whether window_screenshot() can work here, and if not why: KWin's
    // screenshot interface needs OpenGL compositing, and KWin 6's virtual
    // backend composites with OpenGL only on a DRM render node (a GPU's
    // /dev/dri/renderD*), else with QPainter; KWin 5.27's renders OpenGL in
    // software anywhere.
    bool takes_screenshots(std::string& why);

    // Runs `script` (KWin's JavaScript) once and returns what KWin logged
    // while it ran, which holds what it printed as lines "js: ..."; nothing
    // if it did not run to its end. KWin 6 renamed workspace.clientList()
    // and activeClient to windowList() and activeWindow and holds virtual
    // desktops as objects, not numbers; the script may use these, the same
    // on KWin 5.27 and 6:
    //   allWindows()            every window KWin manages
    //   activate(w)             makes `w` the active window
    //   toSecondDesktop(w)      puts `w` on a second desktop alone, made if
    //                           there is none
    //   onSecondDesktopOnly(w)  whether `w` is there alone while the first
    //                           desktop is shown
    std::optional<std::string> run_script(const std::string& script);

    // Every window KWin manages, as a script run now sees them.
    std::vector<KWinWindow> windows();

    // Gives the output another scale while it runs, as the display
    // settings do (kscreen-doctor); false if KWin did not take it.
    bool set_scale(double scale);

private:
    bool call_scripting(const char* method, GVariant* arguments);

    TempDir dir_;
    std::filesystem::path runtime_dir_;
    KWinOutput output_;
    GDBusConnection* bus_ = nullptr;
    pid_t pid_ = -1;
    int scripts_ = 0;
};

// sway's headless backend, one output of 1600 x 1000 logical units at a whole
// `scale`, drawing in software; every window floats at the output's top-left
// corner without a border. sway refuses to run as root: it runs as the
// unprivileged user, in a runtime folder of that user's.
class Sway {
public:
    static constexpr int kWidth = 1600;
    static constexpr int kHeight = 1000;

    explicit Sway(int scale);
    ~Sway();
    Sway(const Sway&) = delete;
    Sway& operator=(const Sway&) = delete;

    // Empty until sway has made its socket.
    const std::filesystem::path& socket() const { return socket_; }
    int scale() const { return scale_; }
    // Gives the output another whole scale while the windows stay, at the
    // same logical size (swaymsg); false if sway did not take it.
    bool set_scale(int scale);

    // The whole output in device pixels (grim). The pointer, which sway draws
    // into the output itself, is in it too.
    std::optional<Image> screenshot();

private:
    TempDir dir_;
    std::filesystem::path runtime_dir_;
    std::filesystem::path socket_;
    int scale_;
    pid_t pid_ = -1;
};

// The program on a compositor, with no DISPLAY, logging every Wayland
// request and event (WAYLAND_DEBUG) on its standard error.
class WaylandApp {
public:
    explicit WaylandApp(const std::filesystem::path& socket);
    // The program on an X server instead (a compositor's Xwayland, say),
    // which `display_env` names ("DISPLAY=...", "XAUTHORITY=..."): no Wayland
    // display and no Wayland log.
    explicit WaylandApp(const std::vector<std::string>& display_env);
    ~WaylandApp();
    WaylandApp(const WaylandApp&) = delete;
    WaylandApp& operator=(const WaylandApp&) = delete;

    const std::filesystem::path& sandbox() const { return dir_.path(); }
    // Its WAYLAND_DEBUG log, as read_wayland_debug() reads it.
    std::string log() const;
    // What it wrote on its standard output.
    std::string out() const;
    bool running();
    // Asleep, burning no CPU, over several looks: whatever the last input
    // started has been done.
    bool wait_until_idle();

private:
    void start(const std::vector<std::string>& display_env);

    TempDir dir_;
    pid_t pid_ = -1;
    bool ended_ = false;
};

// The tests' input device (e2e/wayland_input) on a compositor: one
// connection for as long as it lives, since in KWin the device goes when the
// connection does. Positions are the compositor's logical global ones.
class WaylandInput {
public:
    // `extent`: the output's logical size, which sway's absolute motion
    // needs; KWin takes none.
    WaylandInput(const std::filesystem::path& socket, std::optional<std::pair<int, int>> extent);
    ~WaylandInput();
    WaylandInput(const WaylandInput&) = delete;
    WaylandInput& operator=(const WaylandInput&) = delete;

    // False, with the reason in error(), when the client did not start.
    bool ready() const { return ready_; }
    // One command (see wayland_input.cpp); true once the compositor has
    // handled it.
    bool send(const std::string& command);
    bool move(double x, double y);
    // Closes the connection and waits for the client to end.
    void disconnect();
    const std::string& error() const { return error_; }

private:
    std::optional<std::string> read_line();

    pid_t pid_ = -1;
    int to_client_ = -1;
    int from_client_ = -1;
    std::string pending_;
    std::string error_;
    bool ready_ = false;
};

// A point of the window: surface-local logical coordinates.
struct Point {
    double x = 0.0;
    double y = 0.0;
};

// A WAYLAND_DEBUG log as the tests read it. libwayland before 1.23 names an
// object `wl_buffer@31`, from 1.23 on `wl_buffer#31` (and puts the event
// queue's name in braces before the message); every `interface#id` outside a
// quoted string becomes `interface@id`, one character for one, so that byte
// offsets into the log keep their meaning whichever libwayland wrote it.
std::string read_wayland_debug(std::string log);

// The pointer events the program received after the first `from` bytes of
// its log, as WAYLAND_DEBUG prints them.
struct PointerEvent {
    enum class Kind { Enter, Leave, Motion, Button };
    Kind kind;
    Point at;  // enter and motion
};
std::vector<PointerEvent> pointer_events(const std::string& log, std::size_t from = 0);

// The requests the program sent after the first `from` bytes of its log, a
// line each.
std::vector<std::string> requests(const std::string& log, std::size_t from = 0);

}  // namespace e2e
