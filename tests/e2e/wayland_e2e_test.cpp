// The program on Wayland with no X server at all: under weston's headless
// backend (software rendering, no XWayland) it starts with only
// WAYLAND_DISPLAY set, names itself to the compositor, draws into buffers of
// the output's device pixels, and shows there what it shows on X11 at the
// same display scale. The compositor's own screenshot is what is compared.
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/e2e_harness.h"
#include "e2e/e2e_screen.h"
#include "e2e/wayland_session.h"

namespace {

namespace fs = std::filesystem;
using namespace e2e;

// weston with its headless backend and desktop shell, one output of
// 1600 x 1000 logical units at an integer `scale`; its screenshot interface
// needs the debug protocol, which only the tests' clients reach. It renders
// with OpenGL (Mesa's software renderer here): its pixman renderer blends a
// translucent colour of the window a few levels lighter.
class Weston {
public:
    explicit Weston(int scale) : dir_("pindle-weston-") {
        runtime_dir_ = dir_.path() / "runtime";
        fs::create_directory(runtime_dir_);
        fs::permissions(runtime_dir_, fs::perms::owner_all, fs::perm_options::replace);
        fs::create_directory(dir_.path() / "home");
        std::vector<std::string> env = base_env(dir_.path() / "home", runtime_dir_);
        pid_ = spawn_in_group({"weston", "--backend=headless-backend.so", "--use-gl", "--debug",
                               "--socket=" + std::string(kSocket), "--width=1600",
                               "--height=1000", "--scale=" + std::to_string(scale),
                               "--idle-time=0"},
                              env, dir_.path(), dir_.path() / "weston.log",
                              dir_.path() / "weston.log");
        const bool up = poll_until([&] { return fs::exists(socket()); });
        if (!up) ADD_FAILURE() << "weston did not start:\n" << read_text(dir_.path() / "weston.log");
    }
    ~Weston() {
        stop_group(pid_);
        if (::testing::Test::HasFailure()) dir_.keep();
    }
    Weston(const Weston&) = delete;
    Weston& operator=(const Weston&) = delete;

    // An absolute WAYLAND_DISPLAY: clients need no runtime folder of weston's.
    fs::path socket() const { return runtime_dir_ / kSocket; }

    // The whole output as weston itself composes it, in device pixels.
    std::optional<Image> screenshot() {
        const fs::path shots = dir_.path() / "shots";
        fs::remove_all(shots);
        fs::create_directory(shots);
        std::vector<std::string> env = base_env(dir_.path() / "home", runtime_dir_);
        env.push_back("WAYLAND_DISPLAY=" + socket().string());
        const pid_t pid = spawn_in_group({"weston-screenshooter"}, env, shots,
                                         shots / "out.txt", shots / "err.txt");
        int status = 0;
        waitpid(pid, &status, 0);
        for (const auto& entry : fs::directory_iterator(shots)) {
            if (entry.path().extension() != ".png") continue;
            std::string error;
            std::optional<PngFile> png = read_png(entry.path(), error);
            if (png) return png->image;
        }
        return std::nullopt;
    }

private:
    static constexpr const char* kSocket = "pindle-test";
    TempDir dir_;
    fs::path runtime_dir_;
    pid_t pid_ = -1;
};

// The window's content in a screenshot: where the X11 client area, matched
// by the canvas's white block, lies.
std::optional<Rect> place_of(const Image& shot, const Image& x11, const Rect& x11_canvas) {
    const std::optional<Rect> canvas = find_white_block(shot, 100);
    if (!canvas || canvas->width != x11_canvas.width || canvas->height != x11_canvas.height) {
        return std::nullopt;
    }
    const Rect place{canvas->x - x11_canvas.x, canvas->y - x11_canvas.y, x11.width, x11.height};
    if (place.x < 0 || place.y < 0 || place.right() > shot.width || place.bottom() > shot.height) {
        return std::nullopt;
    }
    return place;
}

// Pixels of `area` (in x11's coordinates) that differ between the two.
int differences(const Image& shot, const Rect& place, const Image& x11, const Rect& area) {
    int count = 0;
    for (int y = area.y; y < area.bottom(); ++y) {
        for (int x = area.x; x < area.right(); ++x) {
            if (shot.at(place.x + x, place.y + y) != x11.at(x, y)) ++count;
        }
    }
    return count;
}

// Where KWin's screenshot of the window shows the window's content: the
// canvas's offset from where X11 has it. KWin's screenshot of a window
// "without its decoration" is cut from the screen at the window's size in
// device pixels; when a decoration plugin (Breeze) frames the window at a
// fractional scale it starts one device pixel higher, the decoration's last
// row at its top and the content one pixel lower, its last row cut off.
std::optional<std::pair<int, int>> content_offset(const Image& shot, const Rect& x11_canvas) {
    const std::optional<Rect> canvas = find_white_block(shot, 100);
    if (!canvas || canvas->width != x11_canvas.width || canvas->height != x11_canvas.height) {
        return std::nullopt;
    }
    return std::pair{canvas->x - x11_canvas.x, canvas->y - x11_canvas.y};
}

// Pixels of X11's window that differ from the window's content in `shot`
// at `offset`, of those that the shot holds.
int content_differences(const Image& shot, std::pair<int, int> offset, const Image& x11) {
    int count = 0;
    for (int y = std::max(0, -offset.second); y < std::min(x11.height, shot.height - offset.second); ++y) {
        for (int x = std::max(0, -offset.first); x < std::min(x11.width, shot.width - offset.first);
             ++x) {
            if (shot.at(x + offset.first, y + offset.second) != x11.at(x, y)) ++count;
        }
    }
    return count;
}

struct Case {
    const char* name;
    int weston_scale;
    XServer::Scale x11_scale;
};

TEST(WaylandE2E, StartsWithoutXAndDrawsWhatX11ShowsAtTheSameScale) {
    const Case cases[] = {
        {"100 %", 1, XServer::Scale::Normal},
        {"200 %", 2, XServer::Scale::Percent200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The same program on X11 at the same scale, for the reference.
        Image x11;
        Rect x11_canvas;
        {
            XServer server(c.x11_scale);
            App app(server);
            const std::optional<Rect> canvas = start_with_pointer_parked(app);
            ASSERT_TRUE(canvas) << app.report();
            x11 = app.save_screenshot("x11");
            x11_canvas = *canvas;
        }
        const int scale = c.weston_scale;
        EXPECT_EQ(x11.width, 1280 * scale);
        EXPECT_EQ(x11.height, 720 * scale);

        Weston weston(scale);
        WaylandApp app(weston.socket());
        // Drawn at the output's scale: a buffer of the window's device
        // pixels, handed over with the output's scale (or, with the
        // fractional-scale protocol, a viewport of the window's size).
        const std::regex full_buffer("create_buffer\\(new id wl_buffer@[0-9]+, 0, " +
                                     std::to_string(1280 * scale) + ", " +
                                     std::to_string(720 * scale) + ",");
        ASSERT_TRUE(poll_until([&] {
            const std::string log = app.log();
            return !app.running() || (std::regex_search(log, full_buffer) &&
                                      log.find("set_app_id(") != std::string::npos);
        })) << "no buffer of " << 1280 * scale << " x " << 720 * scale << " pixels";
        ASSERT_TRUE(app.running()) << app.log().substr(0, 4000);
        const std::string log = app.log();
        EXPECT_NE(log.find("set_title(\"Pindle - Pixel Editor\")"), std::string::npos);
        EXPECT_NE(log.find("set_app_id(\"" PINDLE_APP_ID "\")"), std::string::npos);
        if (scale != 1) {
            EXPECT_NE(log.find("set_buffer_scale(" + std::to_string(scale) + ")"),
                      std::string::npos);
        }

        // What the compositor shows, once the program has settled: the
        // canvas where X11 has it in the window, as many device pixels wide
        // and high, and the whole window the same as on X11 to the level.
        std::optional<Image> shot;
        std::optional<Rect> place;
        int diff = -1;
        poll_until(
            [&] {
                shot = weston.screenshot();
                if (!shot) return false;
                place = place_of(*shot, x11, x11_canvas);
                if (!place) return false;
                diff = differences(*shot, *place, x11, {0, 0, x11.width, x11.height});
                return diff == 0;
            },
            kTimeout, Milliseconds{500});
        if (shot) write_png(*shot, app.sandbox() / "weston.png");
        write_png(x11, app.sandbox() / "x11.png");
        ASSERT_TRUE(place) << "the canvas (" << x11_canvas << " on X11) is not in weston's "
                           << "screenshot (" << (shot ? shot->width : 0) << " pixels wide)";
        EXPECT_EQ(diff, 0) << "pixels that differ from X11's window at " << *place;
    }
}


// At 150 % on a compositor with the fractional-scale protocol: a buffer of
// 1.5 device pixels per unit shown through a viewport of the window's
// logical size, and the very pixels X11 shows at 144 dpi.
TEST(WaylandE2E, FractionalScaleDrawsWhatX11ShowsAt150Percent) {
    Image x11;
    Rect x11_canvas;
    {
        XServer server(XServer::Scale::Percent150);
        App app(server);
        const std::optional<Rect> canvas = start_with_pointer_parked(app);
        ASSERT_TRUE(canvas) << app.report();
        x11 = app.save_screenshot("x11");
        x11_canvas = *canvas;
    }
    ASSERT_EQ(x11.width, 1920);
    ASSERT_EQ(x11.height, 1080);

    KWin kwin({.scale = 1.5});
    ASSERT_TRUE(kwin.ready());
    std::string why;
    if (!kwin.takes_screenshots(why)) GTEST_SKIP() << why;
    WaylandApp app(kwin.socket());
    ASSERT_TRUE(poll_until([&] {
        const std::string log = app.log();
        return !app.running() ||
               (log.find("create_buffer(new id wl_buffer@") != std::string::npos &&
                std::regex_search(log, std::regex("create_buffer\\(new id wl_buffer@[0-9]+, 0, "
                                                  "1920, 1080,")));
    })) << "no buffer of 1920 x 1080 pixels";
    ASSERT_TRUE(app.running()) << app.log().substr(0, 4000);
    const std::string log = app.log();
    EXPECT_NE(log.find("preferred_scale(180)"), std::string::npos);  // 1.5 in 120ths
    EXPECT_NE(log.find("set_destination(1280, 720)"), std::string::npos);
    EXPECT_NE(log.find("set_app_id(\"" PINDLE_APP_ID "\")"), std::string::npos);

    // The window's content, wherever the screenshot has it (see
    // content_offset), the same as on X11 to the level: all of it but at
    // most a row or column that a decoration pushed out.
    std::optional<Image> shot;
    std::optional<std::pair<int, int>> offset;
    int diff = -1;
    poll_until(
        [&] {
            shot = kwin.window_screenshot();
            if (!shot || shot->width != x11.width || shot->height != x11.height) return false;
            offset = content_offset(*shot, x11_canvas);
            if (!offset) return false;
            diff = content_differences(*shot, *offset, x11);
            return diff == 0;
        },
        kTimeout, Milliseconds{500});
    write_png(x11, app.sandbox() / "x11.png");
    ASSERT_TRUE(shot) << "no screenshot from KWin";
    write_png(*shot, app.sandbox() / "kwin.png");
    ASSERT_EQ(shot->width, 1920);
    ASSERT_EQ(shot->height, 1080);
    ASSERT_TRUE(offset) << "the canvas (" << x11_canvas << " on X11) is not in KWin's screenshot";
    EXPECT_LE(std::abs(offset->first), 1) << "the content lies this far right of the window's place";
    EXPECT_LE(std::abs(offset->second), 1) << "the content lies this far below the window's place";
    EXPECT_EQ(diff, 0) << "pixels that differ from X11's window, the content " << offset->first
                       << ", " << offset->second << " pixels from the window's place";
}

// Runs `script` (KWin's JavaScript) with `w` the program's window, and
// returns what KWin logged while it ran; nothing when it did not run to its
// end.
std::optional<std::string> run_on_window(KWin& kwin, const std::string& script) {
    return kwin.run_script(
        "const w = allWindows().find(\n"
        "    c => c.caption == 'Pindle - Pixel Editor');\n" +
        script);
}

// The sizes of the buffers taller than a title bar that the program made
// and handed to the compositor (attached) after the first `from` bytes of
// its log, in order.
std::vector<std::pair<int, int>> main_buffers(const std::string& log, std::size_t from) {
    static const std::regex made(
        "create_buffer\\(new id wl_buffer@([0-9]+), 0, ([0-9]+), ([0-9]+),");
    static const std::regex attached("\\.attach\\(wl_buffer@([0-9]+),");
    std::map<std::string, std::pair<int, int>> sizes;
    std::vector<std::pair<int, int>> shown;
    std::istringstream lines(log.substr(from));
    for (std::string line; std::getline(lines, line);) {
        std::smatch match;
        if (std::regex_search(line, match, made)) {
            const int height = std::stoi(match[3]);
            if (height > 100) sizes[match[1]] = {std::stoi(match[2]), height};
        } else if (std::regex_search(line, match, attached)) {
            const auto size = sizes.find(match[1]);
            if (size != sizes.end()) {
                shown.push_back(size->second);
                sizes.erase(size);
            }
        }
    }
    return shown;
}

// Another program's window over the whole output, the editor's shown
// beneath it: a terminal of Weston's own, full-screen, whose shell is a
// `cat` that waits for good. It goes with its process group.
class FullScreenCover {
public:
    explicit FullScreenCover(const fs::path& socket) : dir_("pindle-wayland-cover-") {
        fs::create_directory(dir_.path() / "home");
        fs::create_directory(dir_.path() / "runtime");
        fs::permissions(dir_.path() / "runtime", fs::perms::owner_all, fs::perm_options::replace);
        std::vector<std::string> env = base_env(dir_.path() / "home", dir_.path() / "runtime");
        env.push_back("WAYLAND_DISPLAY=" + socket.string());
        pid_ = spawn_in_group({"weston-terminal", "--fullscreen", "--shell=/bin/cat"}, env,
                              dir_.path(), dir_.path() / "stdout.txt", dir_.path() / "stderr.txt");
    }
    ~FullScreenCover() {
        stop_group(pid_);
        if (::testing::Test::HasFailure()) dir_.keep();
    }
    FullScreenCover(const FullScreenCover&) = delete;
    FullScreenCover& operator=(const FullScreenCover&) = delete;

private:
    TempDir dir_;
    pid_t pid_ = -1;
};

// A window the compositor does not show gets no frame events. The program
// never waits for one (a swap that did would wait for good): hidden, it
// still takes a resize, draws it, takes the next, and ends at once when the
// desktop asks it to close.
TEST(WaylandE2E, AWindowNotShownKeepsTakingEventsAndClosesAtOnce) {
    if (!fs::exists("/usr/bin/kwin_wayland") || !on_path("dbus-run-session")) {
        GTEST_SKIP() << "KWin (kwin-wayland) or dbus-run-session is not installed";
    }
    if (!on_path("weston-terminal")) GTEST_SKIP() << "weston-terminal (weston) is not installed";
    struct Hiding {
        const char* name;
        bool covered;       // another program's full-screen window opens first
        const char* hide;   // a script on the window `w`
        const char* check;  // what the script prints once the window is hidden
    };
    const Hiding cases[] = {
        {"minimised", false, "w.minimized = true;", "print('hidden ' + w.minimized);"},
        {"on another desktop", false, "toSecondDesktop(w);",
         "print('hidden ' + onSecondDesktopOnly(w));"},
        {"covered by another program's full-screen window", true,
         "const cover = allWindows().find(c => c.fullScreen && c !== w);\n"
         "activate(cover);",
         "const a = cover.frameGeometry;\n"
         "const b = w.frameGeometry;\n"
         "print('hidden ' + (cover.stackingOrder > w.stackingOrder && !w.minimized &&\n"
         "    a.x <= b.x && a.y <= b.y && a.x + a.width >= b.x + b.width &&\n"
         "    a.y + a.height >= b.y + b.height));"},
    };
    for (const Hiding& c : cases) {
        SCOPED_TRACE(c.name);
        KWin kwin;
        ASSERT_TRUE(kwin.ready());
        WaylandApp app(kwin.socket());
        ASSERT_TRUE(poll_until([&] {
            return !app.running() || !main_buffers(app.log(), 0).empty();
        })) << "no buffer from the program";
        ASSERT_TRUE(app.running()) << app.log().substr(0, 4000);
        ASSERT_TRUE(poll_until([&] {
            const std::optional<std::string> found =
                run_on_window(kwin, "print('managed ' + (w !== undefined));");
            return found && found->find("js: managed true") != std::string::npos;
        })) << "KWin does not manage the program's window";
        std::optional<FullScreenCover> cover;
        if (c.covered) {
            cover.emplace(kwin.socket());
            ASSERT_TRUE(poll_until([&] {
                const std::optional<std::string> found = run_on_window(
                    kwin, "print('cover ' + allWindows().some(\n"
                          "    c => c.fullScreen && c !== w));");
                return found && found->find("js: cover true") != std::string::npos;
            })) << "KWin shows no full-screen window of weston-terminal";
        }

        const std::optional<std::string> hidden =
            run_on_window(kwin, std::string(c.hide) + "\n" + c.check);
        ASSERT_TRUE(hidden) << "the script that hides the window did not run";
        ASSERT_NE(hidden->find("js: hidden true"), std::string::npos) << "the window is still shown";

        // Two sizes in turn, each drawn and handed to the compositor (the
        // window's content: decorations, KWin's or the program's own, have
        // buffers of their own, but no taller than a title bar). A swap that
        // waited for a frame event would stop the program at the second.
        std::pair<int, int> last = main_buffers(app.log(), 0).back();
        for (const int width : {1001, 1103}) {
            const std::size_t from = app.log().size();
            ASSERT_TRUE(run_on_window(kwin,
                                      "w.frameGeometry = {x: w.frameGeometry.x, "
                                      "y: w.frameGeometry.y, width: " +
                                          std::to_string(width) + ", height: 700};"));
            std::vector<std::pair<int, int>> drawn;
            EXPECT_TRUE(poll_until([&] {
                drawn = main_buffers(app.log(), from);
                return !drawn.empty() && drawn.back() != last;
            })) << "nothing shown at " << width << " units wide while hidden";
            if (!drawn.empty()) last = drawn.back();
        }

        // Ended by itself: KWin would end a program that does not answer
        // its ping after a close request.
        const std::size_t from = app.log().size();
        ASSERT_TRUE(run_on_window(kwin, "w.closeWindow();"));
        EXPECT_TRUE(poll_until([&] { return !app.running(); }))
            << "the program did not end when asked to close";
        const std::regex close_request("xdg_toplevel@[0-9]+\\.close\\(\\)");
        EXPECT_TRUE(std::regex_search(app.log().substr(from), close_request))
            << "the program never took the close request";
    }
}

}  // namespace
