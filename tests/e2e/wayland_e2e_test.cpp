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

#include <gio/gio.h>
#include <gio/gunixfdlist.h>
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
    std::vector<char*> args = exec_strings(argv);
    std::vector<char*> vars = exec_strings(env);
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
    // Here too, so that stop() finds the group whichever side runs first.
    setpgid(pid, pid);
    return pid;
}

// Ends the process and everything it started (its process group: a
// session bus and its compositor, say).
void stop(pid_t pid) {
    if (pid <= 0) return;
    kill(-pid, SIGTERM);
    for (int i = 0; i < 100; ++i) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) return;
        std::this_thread::sleep_for(Milliseconds{20});
    }
    kill(-pid, SIGKILL);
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
        pid_ = spawn({"weston", "--backend=headless-backend.so", "--use-gl", "--debug",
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
    explicit WaylandApp(const fs::path& socket) : dir_("pindle-wayland-app-") {
        fs::create_directory(dir_.path() / "work");
        fs::create_directory(dir_.path() / "home");
        fs::create_directory(dir_.path() / "runtime");
        fs::permissions(dir_.path() / "runtime", fs::perms::owner_all, fs::perm_options::replace);
        fs::copy(fs::path(PINDLE_SOURCE_DIR) / "data", dir_.path() / "work" / "data",
                 fs::copy_options::recursive);
        std::vector<std::string> env = base_env(dir_.path() / "home", dir_.path() / "runtime");
        env.push_back("WAYLAND_DISPLAY=" + socket.string());
        env.push_back("WAYLAND_DEBUG=client");
        env.push_back("XDG_SESSION_TYPE=wayland");
        pid_ = spawn({PINDLE_EXE}, env, dir_.path() / "work", dir_.path() / "stdout.txt",
                     dir_.path() / "stderr.txt");
    }
    ~WaylandApp() {
        stop(pid_);
        // PINDLE_E2E_KEEP keeps the screenshots of a passing run too.
        if (::testing::Test::HasFailure() || std::getenv("PINDLE_E2E_KEEP") != nullptr) {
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


// KWin's virtual backend at a fractional scale, which speaks
// wp_fractional_scale_v1. The installed binary carries file capabilities
// that keep it from starting here; a copy carries none. It runs under a
// session bus of its own, where its screenshot interface answers.
class KWin {
public:
    explicit KWin(double scale) : dir_("pindle-kwin-") {
        runtime_dir_ = dir_.path() / "runtime";
        fs::create_directory(runtime_dir_);
        fs::permissions(runtime_dir_, fs::perms::owner_all, fs::perm_options::replace);
        fs::create_directory(dir_.path() / "home");
        fs::copy_file("/usr/bin/kwin_wayland", dir_.path() / "kwin_wayland");
        std::vector<std::string> env = base_env(dir_.path() / "home", runtime_dir_);
        env.push_back("QT_QPA_PLATFORM=offscreen");
        env.push_back("KWIN_SCREENSHOT_NO_PERMISSION_CHECKS=1");
        std::ostringstream scale_text;
        scale_text << scale;
        const fs::path bus_file = dir_.path() / "bus";
        pid_ = spawn({"dbus-run-session", "--", "sh", "-c",
                      "echo \"$DBUS_SESSION_BUS_ADDRESS\" > \"$0\"; exec \"$1\" --virtual "
                      "--width 1920 --height 1200 --scale \"$2\" --socket pindle-test",
                      bus_file.string(), (dir_.path() / "kwin_wayland").string(),
                      scale_text.str()},
                     env, dir_.path(), dir_.path() / "kwin.log", dir_.path() / "kwin.log");
        const bool up = poll_until([&] {
            return fs::exists(socket()) && fs::exists(bus_file) && fs::file_size(bus_file) > 1;
        });
        if (!up) ADD_FAILURE() << "kwin did not start:\n" << read_text(dir_.path() / "kwin.log");
        bus_ = read_text(bus_file);
        while (!bus_.empty() && bus_.back() == '\n') bus_.pop_back();
    }
    ~KWin() {
        // dbus-run-session ends its bus when kwin, its child, has ended.
        stop(pid_);
        if (::testing::Test::HasFailure()) dir_.keep();
    }
    KWin(const KWin&) = delete;
    KWin& operator=(const KWin&) = delete;

    fs::path socket() const { return runtime_dir_ / "pindle-test"; }

    // The active window's content, without KWin's frame, in device pixels.
    std::optional<Image> window_screenshot() {
        GError* error = nullptr;
        GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
            bus_.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        if (bus == nullptr) {
            g_clear_error(&error);
            return std::nullopt;
        }
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0) {
            g_object_unref(bus);
            return std::nullopt;
        }
        GUnixFDList* fd_list = g_unix_fd_list_new_from_array(&fds[1], 1);  // takes fds[1]
        GVariantBuilder options;
        g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&options, "{sv}", "include-decoration", g_variant_new_boolean(FALSE));
        g_variant_builder_add(&options, "{sv}", "include-cursor", g_variant_new_boolean(FALSE));
        g_variant_builder_add(&options, "{sv}", "native-resolution", g_variant_new_boolean(TRUE));
        GVariant* reply = g_dbus_connection_call_with_unix_fd_list_sync(
            bus, "org.kde.KWin", "/org/kde/KWin/ScreenShot2", "org.kde.KWin.ScreenShot2",
            "CaptureActiveWindow", g_variant_new("(a{sv}h)", &options, 0),
            G_VARIANT_TYPE("(a{sv})"), G_DBUS_CALL_FLAGS_NONE, 10000, fd_list, nullptr, nullptr,
            &error);
        g_object_unref(fd_list);
        std::string data;
        char buffer[65536];
        ssize_t got = 0;
        while (reply != nullptr && (got = read(fds[0], buffer, sizeof buffer)) > 0) {
            data.append(buffer, static_cast<std::size_t>(got));
        }
        close(fds[0]);
        g_object_unref(bus);
        if (reply == nullptr) {
            std::cerr << "CaptureActiveWindow: " << error->message << '\n';
            g_clear_error(&error);
            return std::nullopt;
        }
        GVariant* results = g_variant_get_child_value(reply, 0);
        guint width = 0;
        guint height = 0;
        guint stride = 0;
        guint format = 0;
        g_variant_lookup(results, "width", "u", &width);
        g_variant_lookup(results, "height", "u", &height);
        g_variant_lookup(results, "stride", "u", &stride);
        g_variant_lookup(results, "format", "u", &format);
        g_variant_unref(results);
        g_variant_unref(reply);
        // QImage's 32-bit formats: 4 RGB32, 5 ARGB32, 6 premultiplied ARGB32,
        // each one word per pixel, 0xAARRGGBB.
        if (format < 4 || format > 6 || data.size() < std::size_t{stride} * height) {
            std::cerr << "CaptureActiveWindow: format " << format << ", " << data.size()
                      << " bytes\n";
            return std::nullopt;
        }
        Image image;
        image.width = static_cast<int>(width);
        image.height = static_cast<int>(height);
        image.rgb.reserve(std::size_t{width} * height * 3);
        for (guint y = 0; y < height; ++y) {
            for (guint x = 0; x < width; ++x) {
                const auto* pixel =
                    reinterpret_cast<const std::uint8_t*>(data.data()) + y * stride + x * 4;
                image.rgb.push_back(pixel[2]);  // little-endian 0xAARRGGBB
                image.rgb.push_back(pixel[1]);
                image.rgb.push_back(pixel[0]);
            }
        }
        return image;
    }

private:
    TempDir dir_;
    fs::path runtime_dir_;
    std::string bus_;
    pid_t pid_ = -1;
};

// At 150 % on a compositor with the fractional-scale protocol: a buffer of
// 1.5 device pixels per unit shown through a viewport of the window's
// logical size, and the very pixels X11 shows at 144 dpi.
TEST(WaylandE2E, FractionalScaleDrawsWhatX11ShowsAt150Percent) {
    Image x11;
    {
        XServer server(XServer::Scale::Percent150);
        App app(server);
        ASSERT_TRUE(start_with_pointer_parked(app)) << app.report();
        x11 = app.save_screenshot("x11");
    }
    ASSERT_EQ(x11.width, 1920);
    ASSERT_EQ(x11.height, 1080);

    KWin kwin(1.5);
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

    std::optional<Image> shot;
    int diff = -1;
    poll_until(
        [&] {
            shot = kwin.window_screenshot();
            if (!shot || shot->width != x11.width || shot->height != x11.height) return false;
            diff = differences(*shot, {0, 0, x11.width, x11.height}, x11,
                               {0, 0, x11.width, x11.height});
            return diff == 0;
        },
        kTimeout, Milliseconds{500});
    write_png(x11, app.sandbox() / "x11.png");
    ASSERT_TRUE(shot) << "no screenshot from KWin";
    write_png(*shot, app.sandbox() / "kwin.png");
    ASSERT_EQ(shot->width, 1920);
    ASSERT_EQ(shot->height, 1080);
    EXPECT_EQ(diff, 0) << "pixels that differ from X11's window";
}

}  // namespace
