// GNOME for the end-to-end tests: gnome-shell started by the tests
// themselves, headless with one virtual monitor, on buses of its own, with
// Xwayland and GNOME's X settings daemon beside it. The tests reach it as a
// user's tools do, over D-Bus: input through mutter's remote desktop (which
// needs a screen-cast stream, and so PipeWire), screenshots through the
// shell, the monitor's scale through mutter's display configuration, and
// what the shell knows of the windows through its Eval method, which a small
// test extension opens.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gio/gio.h>

#include "e2e/e2e_harness.h"

namespace e2e {

// A window as the shell sees it.
struct GnomeWindow {
    std::string title;
    std::string parent;  // the title of the window it is a dialog of
    bool focused = false;
    int stacking = 0;  // higher is above
    // In the stage's coordinates, which are the monitor's device pixels:
    // mutter scales windows itself (it has no fractional scaling here).
    Rect frame;   // with the title bar
    Rect client;  // without the title bar mutter draws round X windows
    std::string kind;  // "wayland" or "x11"
};

class GnomeShell {
public:
    // The virtual monitor, in device pixels.
    static constexpr int kWidth = 3840;
    static constexpr int kHeight = 2160;

    GnomeShell();
    ~GnomeShell();
    GnomeShell(const GnomeShell&) = delete;
    GnomeShell& operator=(const GnomeShell&) = delete;

    // False, with the reason in error(), when something did not start.
    bool ready() const { return ready_; }
    const std::string& error() const { return error_; }

    std::filesystem::path socket() const { return runtime_dir_ / "pindle-gnome"; }
    // DISPLAY and XAUTHORITY of the shell's Xwayland.
    std::vector<std::string> x11_env() const;
    // What the shell wrote on its standard error.
    std::filesystem::path log() const { return dir_.path() / "gnome-shell.log"; }

    int scale() const { return scale_; }
    // Changes the monitor's scale for now, as the display settings do, and
    // waits until GNOME's X settings daemon has told X clients (Xft.dpi).
    // The input session, which mutter ends at any change of monitors, is
    // opened again.
    bool set_scale(int scale);
    // Xft.dpi in the X server's resource database, 0 if unset.
    int x_dpi();

    // Runs JavaScript in the shell and returns its value as JSON.
    std::optional<std::string> eval(const std::string& script);
    // The windows the shell manages, bottom to top.
    std::vector<GnomeWindow> windows();

    // The given part of the monitor, in device pixels, without the pointer.
    std::optional<Image> screenshot(const Rect& area);

    // Input, as a remote desktop client sends it; positions in device
    // pixels of the monitor, keys as evdev codes.
    bool move(double x, double y);
    bool button(bool pressed);
    bool click();
    // Presses the keys in order, then releases them in reverse: a chord.
    bool keys(const std::vector<int>& codes);
    // Types text through key symbols (Latin-1).
    bool type(const std::string& text);

private:
    bool start_process(const std::string& name, const std::vector<std::string>& argv,
                       const std::vector<std::string>& env);
    bool connect_bus();
    bool start_shell();
    bool start_input();
    void stop_input();
    std::optional<std::string> monitor_connector(std::string* mode_id, unsigned* serial);
    GVariant* call(const char* name, const char* path, const char* interface, const char* method,
                   GVariant* arguments, const char* reply_type);
    bool notify(const char* method, GVariant* arguments);

    TempDir dir_;
    std::filesystem::path runtime_dir_;
    std::filesystem::path home_;
    std::vector<std::string> env_;
    std::vector<pid_t> pids_;  // in the order started
    GDBusConnection* bus_ = nullptr;
    std::string x_display_;
    std::filesystem::path x_authority_;
    std::string input_session_;
    std::string stream_;
    int scale_ = 1;
    int shots_ = 0;
    bool ready_ = false;
    std::string error_;
};

// Standard error of a program run with WAYLAND_DEBUG without the lines
// libwayland wrote: what the program itself printed.
std::string without_wayland_debug(const std::string& log);

}  // namespace e2e
