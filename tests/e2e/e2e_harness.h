// End-to-end harness: the real program under an X server of its own (Xvfb),
// driven with xdotool and watched through Xlib screenshots. Every wait polls
// with a generous deadline, so a slow or busy machine only makes tests slower.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

// `strings` as the null-ended array of C strings that execve takes; the
// strings must outlive it.
inline std::vector<char*> exec_strings(const std::vector<std::string>& strings) {
    std::vector<char*> list;
    for (const std::string& s : strings) list.push_back(const_cast<char*>(s.c_str()));
    list.push_back(nullptr);
    return list;
}

// Xlib's own declaration, repeated so that its macros (None, Bool, Status)
// stay out of the tests.
typedef struct _XDisplay Display;

namespace e2e {

using XWindow = unsigned long;  // Xlib's Window

using Milliseconds = std::chrono::milliseconds;

// Long enough for a cold start of the GL stack on a loaded 2-core machine.
inline constexpr Milliseconds kTimeout{30'000};

struct Color {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
    bool operator==(const Color&) const = default;
};
std::ostream& operator<<(std::ostream& out, Color color);

inline constexpr Color kWhite{255, 255, 255};
inline constexpr Color kBlack{0, 0, 0};

struct Rect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool operator==(const Rect&) const = default;

    int right() const { return x + width; }  // one past the last column
    int bottom() const { return y + height; }
    int centre_x() const { return x + width / 2; }
    int centre_y() const { return y + height / 2; }
};
std::ostream& operator<<(std::ostream& out, const Rect& rect);

struct Image {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;  // 3 bytes per pixel, rows from the top

    Color at(int x, int y) const;
};

// Writes an 8-bit RGB PNG; returns false if the file could not be written.
bool write_png(const Image& image, const std::filesystem::path& path);

// A PNG file as stored, and its pixels converted to 8-bit RGB.
struct PngFile {
    int bit_depth = 0;
    int color_type = 0;  // 2: truecolour without alpha
    int interlace = 0;   // 0: not interlaced
    Image image;
};
// Nothing, with the reason in `error`, when the file cannot be read or decoded.
std::optional<PngFile> read_png(const std::filesystem::path& path, std::string& error);
// A PNG file's pixels as 8-bit RGBA (alpha as stored, 255 where it has
// none), rows from the top; nothing, with the reason, as read_png.
std::optional<std::vector<std::uint8_t>> read_png_rgba(const std::filesystem::path& path,
                                                       std::string& error);

// The first block of pure white at least `min_side` pixels wide and high, as
// the largest white rectangle growing from its top-left corner.
std::optional<Rect> find_white_block(const Image& image, int min_side);

// Bounding boxes of the 4-connected areas inside `within` whose pixels are
// each within `tolerance` of `color` in every channel, keeping those at least
// `min_width` x `min_height`; ordered by top edge, then left edge. A button's
// label does not split its area: the background runs round it.
std::vector<Rect> find_areas(const Image& image, const Rect& within, Color color, int tolerance,
                             int min_width = 1, int min_height = 1);

// Light text (every channel at least 128) inside `within`: its lines, top to
// bottom, each split into words left to right at gaps wider than `max_gap`.
std::vector<std::vector<Rect>> find_text(const Image& image, const Rect& within, int max_gap);

// Groups `areas` into rows whose vertical centres lie within `slack` of the
// row's first area; rows top to bottom, each left to right.
std::vector<std::vector<Rect>> rows_of(std::vector<Rect> areas, int slack);

// Calls `done` every `interval` until it returns true or `timeout` passes.
bool poll_until(const std::function<bool()>& done, Milliseconds timeout = kTimeout,
                Milliseconds interval = Milliseconds{20});

// The environment every program the tests start gets: the given home (and
// the XDG folders in it) and runtime folder, settings kept in memory, no
// accessibility bus, a UTF-8 locale, and nothing of the test's own
// environment but PATH.
std::vector<std::string> base_env(const std::filesystem::path& home,
                                  const std::filesystem::path& runtime_dir);

// Runs a helper tool (xdotool, xrdb) on `display`; kills it after `timeout`.
// Returns its exit status, or nothing if it had to be killed.
std::optional<int> run_tool(const std::vector<std::string>& argv, const std::string& display,
                            Milliseconds timeout = kTimeout);

// Every file and folder below `root`, one sorted line each, with the size and
// modification time of files, so that any write shows up in a comparison.
std::vector<std::string> list_tree(const std::filesystem::path& root);

// A fresh folder under the system's temporary folder, removed on destruction
// unless keep() was called.
class TempDir {
public:
    explicit TempDir(const std::string& prefix);
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    void keep() { keep_ = true; }

private:
    std::filesystem::path path_;
    bool keep_ = false;
};

class XServer {
public:
    enum class Scale { Normal, Percent125, Percent150, Percent200 };
    // Starts Xvfb on a free display (chosen by Xvfb itself) with one
    // 1600 x 1000 screen. Percent125 and Percent150 announce 120 and 144 dpi
    // through Xft.dpi and make the screen 2400 x 1500; Percent200 announces
    // 192 dpi on a 3200 x 2000 screen.
    explicit XServer(Scale scale = Scale::Normal);
    ~XServer();
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;

    const std::string& display_name() const { return display_name_; }  // ":N"
    Display* connection() const { return display_; }
    XWindow root() const;
    Image screenshot(const Rect& area) const;

private:
    TempDir dir_;
    pid_t pid_ = -1;
    std::string display_name_;
    Display* display_ = nullptr;
};

// The real program, started in a sandbox of its own: a fresh working folder
// (with or without a copy of the data folder), a fresh empty HOME and runtime
// folder, and its stdout and stderr captured to files.
// "nobody": the tests run as root in CI, and root may write anywhere, so what
// depends on permissions runs as this user.
inline constexpr uid_t kUnprivilegedUser = 65534;
inline constexpr gid_t kUnprivilegedGroup = 65534;

// Makes `root` and everything below it the unprivileged user's.
void give_to_unprivileged_user(const std::filesystem::path& root);
// The command line that runs `program` as the unprivileged user.
// A key of the desktop entry as configured for this build, if it has it.
std::optional<std::string> desktop_key(const std::string& key);

std::vector<std::string> as_unprivileged_user(const std::string& program);

class App {
public:
    enum class Data { Copy, Missing };

    // Prepares the sandbox; the test may change it before start().
    explicit App(XServer& server, Data data = Data::Copy);
    // Kills the program if it still runs. After a failed test keeps the
    // sandbox and the last screenshot, and says where.
    ~App();
    App(const App&) = delete;
    App& operator=(const App&) = delete;

    // The sandbox's root: holds work_dir(), home(), the captured output and
    // whatever a test wants to keep next to them.
    const std::filesystem::path& sandbox() const { return root_.path(); }
    const std::filesystem::path& work_dir() const { return work_dir_; }
    const std::filesystem::path& home() const { return home_; }
    const std::filesystem::path& runtime_dir() const { return runtime_dir_; }
    std::filesystem::path data_dir() const { return work_dir_ / "data"; }

    // Further environment variables for the program, set before start().
    std::vector<std::string> extra_env;
    // What start() runs, in work_dir(): the program itself unless a test
    // changes it, for example to run it through a wrapper (setpriv) or a
    // launcher that ends by exec'ing the program, keeping its process.
    std::vector<std::string> command;

    void start();
    pid_t pid() const { return pid_; }
    bool running();

    // Waits for the program's visible top-level window; false if the program
    // ended or no window appeared in time.
    bool wait_for_window(Milliseconds timeout = kTimeout);
    // Waits until the first frames are on screen and the program idles,
    // seen as the white canvas; returns the canvas in window coordinates.
    std::optional<Rect> wait_for_canvas(Milliseconds timeout = kTimeout);

    XWindow window() const { return window_; }  // after wait_for_window()
    std::string window_title() const;    // _NET_WM_NAME
    std::string window_wm_name() const;  // WM_NAME
    Rect window_rect() const;            // client area in root coordinates

    // The window's client area; also remembered for the failure report.
    Image screenshot();
    Color pixel(int x, int y);  // window coordinates
    // Writes a fresh screenshot to sandbox()/screenshots/<name>.png and
    // returns it.
    Image save_screenshot(const std::string& name);

    // Resizes the window as a window manager would, and waits until the X
    // server has it at that size.
    void resize(int width, int height);

    // Input through the XTEST extension, as a user would; window coordinates.
    void move_pointer(int x, int y);
    void click(int x, int y);
    void type_text(const std::string& text);
    // One xdotool command line, sent at once, as a burst of input arrives;
    // positions in it are root coordinates (window_rect() gives the offset).
    void xdotool(const std::vector<std::string>& args);
    void key(const std::string& keys);  // xdotool key names, e.g. "ctrl+s"

    // Waits until the program has slept, burning no CPU, over several looks:
    // whatever the last input started has been done.
    bool wait_until_idle(Milliseconds timeout = kTimeout);

    // The program's other visible top-level windows, such as a save dialog:
    // managed windows only, not tooltips or pop-up menus.
    std::vector<XWindow> other_windows();
    // Waits for one other window and for its drawing to settle.
    std::optional<XWindow> wait_for_other_window(Milliseconds timeout = kTimeout);
    bool wait_until_no_other_window(Milliseconds timeout = kTimeout);
    std::string title_of(XWindow window) const;  // _NET_WM_NAME, or WM_NAME
    Rect rect_of(XWindow window) const;          // root coordinates
    // Keyboard input to another window, given the input focus first.
    void key_in(XWindow window, const std::string& keys);
    void type_in(XWindow window, const std::string& text);

    // Asks the window to close as a window manager would: WM_DELETE_WINDOW.
    void close();
    // The exit status (128 + signal number after a signal), or nothing if the
    // program still runs after `timeout`.
    std::optional<int> wait_for_exit(Milliseconds timeout = kTimeout);

    std::string out() const;
    std::string err() const;
    // Captured output and where the sandbox is, for failure messages.
    std::string report() const;

    // For a program run as the unprivileged user while the tests run as
    // root: the sandbox is opened to that user, and its home and runtime
    // folder become the user's. The working folder is the test's to give.
    void open_to_unprivileged_user();

    // utime + stime from /proc, in clock ticks; VmHWM in KiB.
    long cpu_ticks() const;
    long peak_resident_kib() const;

private:
    std::vector<std::string> stat_fields() const;
    void focus_and_run(XWindow window, const std::vector<std::string>& xdotool_argv);
    char process_state() const;  // R running, S sleeping, Z ended...

    XServer& server_;
    TempDir root_;
    std::filesystem::path work_dir_;
    std::filesystem::path home_;
    std::filesystem::path runtime_dir_;
    pid_t pid_ = -1;
    std::optional<int> exit_status_;
    XWindow window_ = 0;
    std::optional<Image> last_shot_;
};

// Puts the pointer over an empty part of the right panel, so no control is
// drawn hovered and no tooltip shows.
void park_pointer(App& app);

// The start most tests share: starts the program, waits for the canvas,
// parks the pointer and waits until the program idles. Returns the canvas
// in window coordinates; nothing if it did not appear or the program did
// not settle (app.report() tells what it printed).
std::optional<Rect> start_with_pointer_parked(App& app);

}  // namespace e2e
