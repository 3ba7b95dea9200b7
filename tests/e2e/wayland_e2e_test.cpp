// The program on Wayland with no X server at all: under weston's headless
// backend (software rendering, no XWayland) it starts with only
// WAYLAND_DISPLAY set, names itself to the compositor, draws into buffers of
// the output's device pixels, and shows there what it shows on X11 at the
// same display scale. The compositor's own screenshot is what is compared.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/e2e_harness.h"
#include "e2e/e2e_screen.h"

namespace {

namespace fs = std::filesystem;
using namespace e2e;

std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs `argv` in `work_dir` with exactly `env`, its output to the two files.
pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env,
            const fs::path& work_dir, const fs::path& out, const fs::path& err) {
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    std::vector<char*> vars;
    for (const std::string& var : env) vars.push_back(const_cast<char*>(var.c_str()));
    vars.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        const int out_fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err_fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out_fd < 0 || err_fd < 0 || dup2(out_fd, 1) < 0 || dup2(err_fd, 2) < 0 ||
            chdir(work_dir.c_str()) != 0) {
            _exit(127);
        }
        setpgid(0, 0);
        execvpe(args[0], args.data(), vars.data());
        _exit(127);
    }
    return pid;
}

void stop(pid_t pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    for (int i = 0; i < 100; ++i) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) return;
        std::this_thread::sleep_for(Milliseconds{20});
    }
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

std::vector<std::string> base_env(const fs::path& home, const fs::path& runtime_dir) {
    std::vector<std::string> env = {
        "HOME=" + home.string(),
        "XDG_CONFIG_HOME=" + (home / ".config").string(),
        "XDG_CACHE_HOME=" + (home / ".cache").string(),
        "XDG_DATA_HOME=" + (home / ".local" / "share").string(),
        "XDG_RUNTIME_DIR=" + runtime_dir.string(),
        "GSETTINGS_BACKEND=memory",
        "NO_AT_BRIDGE=1",
        "LANG=C.UTF-8",
    };
    if (const char* path = std::getenv("PATH")) env.push_back(std::string("PATH=") + path);
    return env;
}

// weston with its headless backend and desktop shell, one output of
// `width` x `height` logical units at an integer `scale`; its screenshot
// interface needs the debug protocol, which only the tests' clients reach.
class Weston {
public:
    explicit Weston(int scale) : dir_("pindle-weston-") {
        runtime_dir_ = dir_.path() / "runtime";
        fs::create_directory(runtime_dir_);
        fs::permissions(runtime_dir_, fs::perms::owner_all, fs::perm_options::replace);
        fs::create_directory(dir_.path() / "home");
        std::vector<std::string> env = base_env(dir_.path() / "home", runtime_dir_);
        pid_ = spawn({"weston", "--backend=headless-backend.so", "--use-pixman", "--debug",
                      "--socket=" + std::string(kSocket), "--width=1600", "--height=1000",
                      "--scale=" + std::to_string(scale), "--idle-time=0"},
                     env, dir_.path(), dir_.path() / "weston.log", dir_.path() / "weston.log");
        const bool up = poll_until([&] { return fs::exists(socket()); });
        if (!up) ADD_FAILURE() << "weston did not start:\n" << read_text(dir_.path() / "weston.log");
    }
    ~Weston() {
        stop(pid_);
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
        const pid_t pid = spawn({"weston-screenshooter"}, env, shots, shots / "out.txt",
                                shots / "err.txt");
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

// The program on the compositor, with no DISPLAY, logging every Wayland
// request and event (WAYLAND_DEBUG) on its standard error.
class WaylandApp {
public:
    explicit WaylandApp(const Weston& weston) : dir_("pindle-wayland-app-") {
        fs::create_directory(dir_.path() / "work");
        fs::create_directory(dir_.path() / "home");
        fs::create_directory(dir_.path() / "runtime");
        fs::permissions(dir_.path() / "runtime", fs::perms::owner_all, fs::perm_options::replace);
        fs::copy(fs::path(PINDLE_SOURCE_DIR) / "data", dir_.path() / "work" / "data",
                 fs::copy_options::recursive);
        std::vector<std::string> env = base_env(dir_.path() / "home", dir_.path() / "runtime");
        env.push_back("WAYLAND_DISPLAY=" + weston.socket().string());
        env.push_back("WAYLAND_DEBUG=client");
        env.push_back("XDG_SESSION_TYPE=wayland");
        pid_ = spawn({PINDLE_EXE}, env, dir_.path() / "work", dir_.path() / "stdout.txt",
                     dir_.path() / "stderr.txt");
    }
    ~WaylandApp() {
        stop(pid_);
        if (::testing::Test::HasFailure()) {
            dir_.keep();
            std::cerr << "kept for inspection: " << dir_.path() << '\n';
        }
    }
    WaylandApp(const WaylandApp&) = delete;
    WaylandApp& operator=(const WaylandApp&) = delete;

    const fs::path& sandbox() const { return dir_.path(); }
    std::string log() const { return read_text(dir_.path() / "stderr.txt"); }
    bool running() {
        int status = 0;
        return waitpid(pid_, &status, WNOHANG) == 0;
    }

private:
    TempDir dir_;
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
            app.start();
            const std::optional<Rect> canvas = app.wait_for_canvas();
            ASSERT_TRUE(canvas) << app.report();
            park_pointer(app);
            ASSERT_TRUE(app.wait_until_idle()) << app.report();
            x11 = app.save_screenshot("x11");
            x11_canvas = *canvas;
        }
        const int scale = c.weston_scale;
        EXPECT_EQ(x11.width, 1280 * scale);
        EXPECT_EQ(x11.height, 720 * scale);

        Weston weston(scale);
        WaylandApp app(weston);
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
        // and high, with the same pixels. (Translucent colours, such as the
        // panels' and buttons', come out lighter under weston than under
        // Xvfb, so the rest of the window is not compared yet.)
        std::optional<Image> shot;
        std::optional<Rect> place;
        int diff = -1;
        poll_until(
            [&] {
                shot = weston.screenshot();
                if (!shot) return false;
                place = place_of(*shot, x11, x11_canvas);
                if (!place) return false;
                diff = differences(*shot, *place, x11, x11_canvas);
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

}  // namespace
