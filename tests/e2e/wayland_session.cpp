/*
 * Starts a private compositor, the program under test and a client that plays the pointer as child
 * processes, and turns what they draw or print into data a test can check. The compositor comes
 * first: its constructor waits until its socket exists, and the program and the input client are
 * then given that socket's path. Each of the classes owns a process, and the compositors and the
 * program also own a temporary folder that outlives a failed test. Screenshots come back as plain
 * RGB images, while the program's stderr is reread as a growing protocol log, in which byte
 * offsets tell old lines from new ones.
 */
#include "e2e/wayland_session.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <regex>
#include <sstream>
#include <thread>

#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <gtest/gtest.h>

#include "harness/test_paths.h"

namespace e2e {

namespace fs = std::filesystem;

// A file that is missing or can't be read gives an empty string, not an error, so polling loops
// may read a log before it exists. Binary mode keeps the text's length equal to the bytes on disk.
std::string read_text(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Returns the child's pid, or -1 when fork() fails, which stop_group() ignores. The string arrays
// are built before the fork, so the child has little to do before it becomes the program. env
// replaces the whole environment, yet execvpe() looks the program up in this process's own PATH,
// not in the one in env.
pid_t spawn_in_group(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                     const fs::path& work_dir, const fs::path& out, const fs::path& err) {
    std::vector<char*> args = exec_strings(argv);
    std::vector<char*> vars = exec_strings(env);
    const pid_t pid = fork();
    if (pid == 0) {
        const int out_fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int err_fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (out_fd < 0 || err_fd < 0 || dup2(out_fd, 1) < 0 || dup2(err_fd, 2) < 0 ||
            chdir(work_dir.c_str()) != 0) {
            // _exit() skips the exit handlers and stream buffers copied from the test process,
            // which exit() would run and flush a second time. The caller sees a failed set-up
            // merely as exit status 127.
            _exit(127);
        }
        setpgid(0, 0);
        execvpe(args[0], args.data(), vars.data());
        _exit(127);
    }
    // Here too, so that stop_group() finds the group whichever side runs first.
    setpgid(pid, pid);
    return pid;
}

// Asks the group to end, gives its leader 100 looks 20 ms apart, about two seconds, and then kills
// the group. Just the leader is reaped, being the one direct child here. The pid must not have
// been reaped before, since the system may have given its number to another process.
void stop_group(pid_t pid) {
    // Without this, 0 would signal the test's own group, and -1 from a failed fork would turn into
    // process 1.
    if (pid <= 0) return;
    kill(-pid, SIGTERM);
    for (int i = 0; i < 100; ++i) {
        if (waitpid(pid, nullptr, WNOHANG) == pid) return;
        std::this_thread::sleep_for(Milliseconds{20});
    }
    kill(-pid, SIGKILL);
    waitpid(pid, nullptr, 0);
}

// An unset PATH finds nothing, and empty entries, which a shell would take for the current folder,
// are skipped.
bool on_path(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::istringstream folders(path != nullptr ? path : "");
    std::string folder;
    while (std::getline(folders, folder, ':')) {
        if (!folder.empty() && access((fs::path(folder) / program).c_str(), X_OK) == 0) return true;
    }
    return false;
}

// --- KWin -------------------------------------------------------------------

// The calls KWin::run_script() offers every script (see wayland_session.h).
constexpr const char* kKWinScriptPrelude = R"(
const kwin6 = typeof workspace.windowList === 'function';
function allWindows() {
    return kwin6 ? workspace.windowList() : workspace.clientList();
}
function activate(w) {
    if (kwin6) {
        workspace.activeWindow = w;
    } else {
        workspace.activeClient = w;
    }
}
function toSecondDesktop(w) {
    if (typeof workspace.desktops === 'number') {
        workspace.desktops = Math.max(workspace.desktops, 2);
        w.desktop = 2;
        return;
    }
    if (workspace.desktops.length < 2) workspace.createDesktop(1, 'Second');
    w.desktops = [workspace.desktops[1]];
}
function onSecondDesktopOnly(w) {
    if (typeof workspace.desktops === 'number') {
        return w.desktop == 2 && workspace.currentDesktop == 1;
    }
    return w.desktops.length == 1 && w.desktops[0].id == workspace.desktops[1].id &&
        workspace.currentDesktop.id == workspace.desktops[0].id;
}
)";

// When start-up fails, this records a test failure and returns, leaving an object without a bus
// connection. Methods that talk over the bus therefore have to look at bus_ before they use it.
KWin::KWin(KWinOutput output) : dir_("pindle-kwin-"), output_(output) {
    runtime_dir_ = dir_.path() / "runtime";
    fs::create_directory(runtime_dir_);
    // A runtime directory is expected to be open to its owner alone, whatever the umask left on
    // the new folder.
    fs::permissions(runtime_dir_, fs::perms::owner_all, fs::perm_options::replace);
    const fs::path home = dir_.path() / "home";
    fs::create_directories(home / ".config");
    // The locker would lock after five idle minutes, and then take the input.
    std::ofstream(home / ".config" / "kscreenlockerrc")
        << "[Daemon]\nAutolock=false\nLockOnResume=false\n";
    fs::copy_file("/usr/bin/kwin_wayland", dir_.path() / "kwin_wayland");
    std::vector<std::string> env = base_env(home, runtime_dir_);
    env.push_back("QT_QPA_PLATFORM=offscreen");
    env.push_back("KWIN_SCREENSHOT_NO_PERMISSION_CHECKS=1");
    // Offers org_kde_kwin_fake_input, which the tests' input device needs.
    env.push_back("KWIN_WAYLAND_NO_PERMISSION_CHECKS=1");
    // What scripts print goes to the log under the category "js".
    env.push_back("QT_LOGGING_RULES=js.debug=true");
    // A stream writes 1.5 as "1.5", where std::to_string() would give "1.500000".
    std::ostringstream scale_text;
    scale_text << output.scale;
    const fs::path bus_file = dir_.path() / "bus";
    // The first argument after the sh script becomes $0, so $0 is the bus file, $1 the
    // compositor's path and $2 to $4 the width, height and scale. Passing them this way spares
    // quoting them inside the script. The shell writes down the address of the bus made for this
    // run, and exec then puts the compositor in the shell's place, as the direct child of
    // dbus-run-session.
    pid_ = spawn_in_group({"dbus-run-session", "--", "sh", "-c",
                           "echo \"$DBUS_SESSION_BUS_ADDRESS\" > \"$0\"; exec \"$1\" --virtual "
                           "--width \"$2\" --height \"$3\" --scale \"$4\" --socket pindle-test",
                           bus_file.string(), (dir_.path() / "kwin_wayland").string(),
                           std::to_string(output.width), std::to_string(output.height),
                           scale_text.str()},
                          env, dir_.path(), dir_.path() / "kwin.out", log());
    // The redirection creates the bus file empty before echo fills it, and an empty address would
    // still leave a newline, one byte. So the file counts as written from two bytes on.
    const bool up = poll_until([&] {
        return fs::exists(socket()) && fs::exists(bus_file) && fs::file_size(bus_file) > 1;
    });
    if (!up) {
        ADD_FAILURE() << "kwin did not start:\n" << read_text(log());
        return;
    }
    std::string address = read_text(bus_file);
    while (!address.empty() && address.back() == '\n') address.pop_back();
    GError* error = nullptr;
    // This opens a connection of its own rather than GLib's shared session bus, which would belong
    // to the environment the tests run in. The message bus flag makes GLib register with the bus
    // daemon, without which calls to named services would not be routed.
    bus_ = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (bus_ == nullptr) {
        ADD_FAILURE() << "no connection to KWin's bus: " << error->message;
        g_clear_error(&error);
    }
}

KWin::~KWin() {
    if (bus_ != nullptr) g_object_unref(bus_);
    // dbus-run-session ends its bus when kwin, its child, has ended.
    stop_group(pid_);
    // keep() has to be called in this body, because dir_ is destroyed right after it. A failure
    // added by the constructor counts here too.
    if (::testing::Test::HasFailure()) {
        dir_.keep();
        std::cerr << "kept for inspection: " << dir_.path() << '\n';
    }
}

// Passes the write end of a pipe with the call; KWin sends raw pixels through it and describes
// their layout in the reply. The result is empty when there is no connection, the call fails or
// the pixel data is not in a known layout.
std::optional<Image> KWin::window_screenshot() {
    if (bus_ == nullptr) return std::nullopt;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
    GUnixFDList* fd_list = g_unix_fd_list_new_from_array(&fds[1], 1);  // takes fds[1]
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&options, "{sv}", "include-decoration", g_variant_new_boolean(FALSE));
    g_variant_builder_add(&options, "{sv}", "include-cursor", g_variant_new_boolean(FALSE));
    g_variant_builder_add(&options, "{sv}", "native-resolution", g_variant_new_boolean(TRUE));
    GError* error = nullptr;
    // The 0 for the "h" argument is an index into fd_list, not a descriptor. The call may take ten
    // seconds before it counts as failed.
    GVariant* reply = g_dbus_connection_call_with_unix_fd_list_sync(
        bus_, "org.kde.KWin", "/org/kde/KWin/ScreenShot2", "org.kde.KWin.ScreenShot2",
        "CaptureActiveWindow", g_variant_new("(a{sv}h)", &options, 0), G_VARIANT_TYPE("(a{sv})"),
        G_DBUS_CALL_FLAGS_NONE, 10000, fd_list, nullptr, nullptr, &error);
    // Dropping the list closes this process's write end. While it stayed open, the loop below
    // would never see the end of the pipe.
    g_object_unref(fd_list);
    std::string data;
    char buffer[65536];
    ssize_t got = 0;
    // The reply doesn't tell that all pixels have arrived, but end of file does. After a failed
    // call there is nothing to wait for, so the pipe isn't read.
    while (reply != nullptr && (got = read(fds[0], buffer, sizeof buffer)) > 0) {
        data.append(buffer, static_cast<std::size_t>(got));
    }
    close(fds[0]);
    if (reply == nullptr) {
        // No window yet is no news while a test waits for one.
        if (std::string(error->message).find("InvalidWindow") == std::string::npos) {
            std::cerr << "CaptureActiveWindow: " << error->message << '\n';
        }
        g_clear_error(&error);
        return std::nullopt;
    }
    GVariant* results = g_variant_get_child_value(reply, 0);
    guint width = 0;
    guint height = 0;
    guint stride = 0;
    guint format = 0;
    // A key missing from the reply leaves its variable at 0, and a format of 0 is turned down
    // below.
    g_variant_lookup(results, "width", "u", &width);
    g_variant_lookup(results, "height", "u", &height);
    g_variant_lookup(results, "stride", "u", &stride);
    g_variant_lookup(results, "format", "u", &format);
    g_variant_unref(results);
    g_variant_unref(reply);
    // QImage's 32-bit formats: 4 RGB32, 5 ARGB32, 6 premultiplied ARGB32,
    // each one word per pixel, 0xAARRGGBB.
    if (format < 4 || format > 6 || data.size() < std::size_t{stride} * height) {
        std::cerr << "CaptureActiveWindow: format " << format << ", " << data.size() << " bytes\n";
        return std::nullopt;
    }
    Image image;
    image.width = static_cast<int>(width);
    image.height = static_cast<int>(height);
    image.rgb.reserve(std::size_t{width} * height * 3);
    for (guint y = 0; y < height; ++y) {
        for (guint x = 0; x < width; ++x) {
            // Rows start at multiples of stride, so padding at their ends is passed over. With a
            // stride of 400, the pixel at x 3, y 2 starts at byte 2 * 400 + 3 * 4 = 812. Its
            // fourth byte, alpha, is dropped.
            const auto* pixel =
                reinterpret_cast<const std::uint8_t*>(data.data()) + y * stride + x * 4;
            image.rgb.push_back(pixel[2]);  // little-endian 0xAARRGGBB
            image.rgb.push_back(pixel[1]);
            image.rgb.push_back(pixel[0]);
        }
    }
    return image;
}

// Tells whether window_screenshot() can work, and puts the reason in why when it can't. Getting no
// compositing type at all is recorded as a test failure, while a renderer other than OpenGL is
// just reported, so that the caller decides what to make of it.
bool KWin::takes_screenshots(std::string& why) {
    if (bus_ == nullptr) {
        why = "KWin did not start";
        return false;
    }
    // "none" until KWin's compositor has started.
    std::string type;
    std::string error_text;
    // The outcome of the wait is not needed: type keeps the last answer, so a compositor still at
    // "none" when time runs out ends up in the message below.
    poll_until([&] {
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_sync(
            bus_, "org.kde.KWin", "/Compositor", "org.freedesktop.DBus.Properties", "Get",
            g_variant_new("(ss)", "org.kde.kwin.Compositing", "compositingType"),
            G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
        if (reply == nullptr) {
            error_text = error->message;
            g_clear_error(&error);
            return false;
        }
        GVariant* value = nullptr;
        g_variant_get(reply, "(v)", &value);
        type = g_variant_is_of_type(value, G_VARIANT_TYPE_STRING) ? g_variant_get_string(value, nullptr) : "";
        g_variant_unref(value);
        g_variant_unref(reply);
        return !type.empty() && type != "none";
    });
    if (type.rfind("gl", 0) == 0) return true;
    if (type.empty()) {
        why = "KWin does not say how it composites: " + error_text;
        ADD_FAILURE() << why;
        return false;
    }
    why = "KWin composites with " + type + ", not OpenGL, so it has no screenshot interface (" +
          (fs::exists("/dev/dri") ? "" : "no /dev/dri here; ") +
          "KWin 6's virtual backend needs a DRM render node for OpenGL)";
    return false;
}

// Returns what the script printed, as raw log lines, or nothing if KWin refused it or the closing
// mark did not show up in time. The number in the name grows with each run, so the mark of an
// earlier script can't be taken for this one's.
std::optional<std::string> KWin::run_script(const std::string& script) {
    if (bus_ == nullptr) return std::nullopt;
    // KWin reads a script's file in the background once started, so it is
    // unloaded only once it has printed its last line, which a mark ends.
    const std::string name = "pindle" + std::to_string(++scripts_);
    const std::string mark = "js: " + name + "-done";
    const fs::path file = dir_.path() / (name + ".js");
    std::ofstream(file) << kKWinScriptPrelude << script << "\nprint('" << name << "-done');\n";
    // Taken before the script is loaded, so that earlier output stays out of the result. If the
    // log has 500 bytes now and the mark later turns up at 620, the 120 bytes between them are
    // returned.
    const std::size_t from = read_text(log()).size();
    if (!call_scripting("loadScript", g_variant_new("(ss)", file.c_str(), name.c_str())) ||
        !call_scripting("start", nullptr)) {
        return std::nullopt;
    }
    std::string logged;
    const bool done = poll_until([&] {
        logged = read_text(log());
        return logged.find(mark, from) != std::string::npos;
    });
    call_scripting("unloadScript", g_variant_new("(s)", name.c_str()));
    if (!done) return std::nullopt;
    return logged.substr(from, logged.find(mark, from) - from);
}

// The script prints one tab-separated line per window and the loop below reads it back, so the
// order of the values in print() and the field numbers must change together. If the script fails,
// the list is empty.
std::vector<KWinWindow> KWin::windows() {
    const std::optional<std::string> logged = run_script(
        "const list = allWindows();\n"
        "for (let i = 0; i < list.length; ++i) {\n"
        "    const w = list[i];\n"
        "    const g = w.frameGeometry;\n"
        "    print(['window', w.stackingOrder, w.active ? 1 : 0, Math.round(g.x),\n"
        "           Math.round(g.y), Math.round(g.width), Math.round(g.height),\n"
        "           w.resourceClass, w.transientFor ? w.transientFor.caption : '',\n"
        "           w.caption].join('\\t'));\n"
        "}\n");
    std::vector<KWinWindow> found;
    std::istringstream lines(logged.value_or(""));
    for (std::string line; std::getline(lines, line);) {
        // Other messages can share the log. The prefix is 11 characters long with its tab, which
        // is where substr() below starts.
        if (line.rfind("js: window\t", 0) != 0) continue;
        std::vector<std::string> fields;
        std::istringstream parts(line.substr(11));
        for (std::string field; std::getline(parts, field, '\t');) fields.push_back(field);
        // An empty field between two tabs counts, as for a window without a parent. Nothing is
        // read after a trailing tab, though, so a window with an empty caption gives eight fields
        // and is left out.
        if (fields.size() < 9) continue;
        KWinWindow window;
        window.stacking = std::stoi(fields[0]);
        window.active = fields[1] == "1";
        window.frame = {std::stoi(fields[2]), std::stoi(fields[3]), std::stoi(fields[4]),
                        std::stoi(fields[5])};
        window.app_id = fields[6];
        window.parent = fields[7];
        window.caption = fields[8];
        found.push_back(window);
    }
    return found;
}

// arguments may be null for a method that takes none; otherwise the call consumes the floating
// variant, and the caller must not free it. bus_ must be set. A failed call is recorded as a test
// failure besides returning false.
bool KWin::call_scripting(const char* method, GVariant* arguments) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        bus_, "org.kde.KWin", "/Scripting", "org.kde.kwin.Scripting", method, arguments,
        nullptr, G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
    if (reply == nullptr) {
        ADD_FAILURE() << "KWin's Scripting." << method << ": " << error->message;
        g_clear_error(&error);
        return false;
    }
    g_variant_unref(reply);
    return true;
}

// Runs kscreen-doctor as a client of this compositor and waits for it to end; 1.5 becomes
// "output.Virtual-0.scale.1.5". output_ changes only after exit status 0, so it keeps the last
// scale that was accepted.
bool KWin::set_scale(double scale) {
    std::ostringstream setting;
    setting << "output.Virtual-0.scale." << scale;
    std::vector<std::string> env = base_env(dir_.path() / "home", runtime_dir_);
    env.push_back("WAYLAND_DISPLAY=" + socket().string());
    env.push_back("QT_QPA_PLATFORM=wayland");
    const pid_t pid = spawn_in_group({"kscreen-doctor", setting.str()}, env, dir_.path(),
                                     dir_.path() / "kscreen-doctor.txt",
                                     dir_.path() / "kscreen-doctor.txt");
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return false;
    output_.scale = scale;
    return true;
}

// --- sway -------------------------------------------------------------------

Sway::Sway(int scale) : dir_("pindle-sway-"), scale_(scale) {
    // The unprivileged user reaches its folders through this one.
    fs::permissions(dir_.path(), fs::perms::group_exec | fs::perms::others_exec,
                    fs::perm_options::add);
    runtime_dir_ = dir_.path() / "runtime";
    fs::create_directory(runtime_dir_);
    fs::permissions(runtime_dir_, fs::perms::owner_all, fs::perm_options::replace);
    const fs::path home = dir_.path() / "home";
    fs::create_directory(home);
    // With access for the owner alone, the runtime folder has to belong to the user sway runs as,
    // because sway makes its sockets there.
    give_to_unprivileged_user(runtime_dir_);
    give_to_unprivileged_user(home);
    const fs::path config = dir_.path() / "config";
    // The resolution grows with the scale, so the logical size stays kWidth by kHeight: at scale 2
    // the output has twice the pixels each way. Floating windows at 0 0 without borders make
    // window and output coordinates agree, and with focus_follows_mouse off a pointer movement
    // doesn't shift the focus.
    std::ofstream(config) << "xwayland disable\n"
                          << "output HEADLESS-1 resolution " << kWidth * scale << "x"
                          << kHeight * scale << " scale " << scale << " position 0 0\n"
                          << "default_border none\n"
                          << "default_floating_border none\n"
                          << "focus_follows_mouse no\n"
                          << "for_window [app_id=\".*\"] floating enable, move position 0 0\n";
    std::vector<std::string> env = base_env(home, runtime_dir_);
    // The headless backend provides the output HEADLESS-1 that the config names, and pixman
    // renders in software, so no GPU is needed.
    env.push_back("WLR_BACKENDS=headless");
    env.push_back("WLR_LIBINPUT_NO_DEVICES=1");
    env.push_back("WLR_RENDERER=pixman");
    std::vector<std::string> command = as_unprivileged_user("sway");
    command.insert(command.end(), {"-c", config.string()});
    pid_ = spawn_in_group(command, env, dir_.path(), dir_.path() / "sway.log",
                          dir_.path() / "sway.log");
    // sway names its socket itself, the first free wayland-N.
    const bool up = poll_until([&] {
        // With an error code, a folder that can't be read looks empty instead of throwing, and the
        // next poll tries again.
        std::error_code ignored;
        for (const auto& entry : fs::directory_iterator(runtime_dir_, ignored)) {
            const std::string name = entry.path().filename().string();
            // A lock file such as wayland-1.lock lies beside the socket wayland-1 and starts with
            // the same name, so both the extension and the file type are checked.
            if (name.rfind("wayland-", 0) == 0 && entry.path().extension() != ".lock" &&
                entry.is_socket()) {
                socket_ = entry.path();
                return true;
            }
        }
        return false;
    });
    if (!up) ADD_FAILURE() << "sway did not start:\n" << read_text(dir_.path() / "sway.log");
}

Sway::~Sway() {
    stop_group(pid_);
    if (::testing::Test::HasFailure()) dir_.keep();
}

// Sets the mode and scale together, as the config does, so that the logical size stays the same.
// Returns false without a command socket or when swaymsg fails, and scale_ then keeps its old
// value.
bool Sway::set_scale(int scale) {
    // sway's command socket, which it makes beside its Wayland socket.
    fs::path ipc;
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(runtime_dir_, ignored)) {
        if (entry.path().filename().string().rfind("sway-ipc.", 0) == 0) ipc = entry.path();
    }
    if (ipc.empty()) return false;
    std::ostringstream command;
    command << "output HEADLESS-1 resolution " << kWidth * scale << "x" << kHeight * scale
            << " scale " << scale;
    const pid_t pid = spawn_in_group({"swaymsg", "-s", ipc.string(), command.str()},
                                     base_env(dir_.path() / "home", runtime_dir_), dir_.path(),
                                     dir_.path() / "swaymsg.txt", dir_.path() / "swaymsg.txt");
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return false;
    scale_ = scale;
    return true;
}

std::optional<Image> Sway::screenshot() {
    const fs::path shot = dir_.path() / "shot.png";
    // Without this, a failed grim would leave the previous picture to be read as the new one. Its
    // exit status isn't looked at; whether a PNG can be read decides.
    fs::remove(shot);
    std::vector<std::string> env = base_env(dir_.path() / "home", runtime_dir_);
    env.push_back("WAYLAND_DISPLAY=" + socket_.string());
    const pid_t pid = spawn_in_group({"grim", shot.string()}, env, dir_.path(),
                                     dir_.path() / "grim.txt", dir_.path() / "grim.txt");
    int status = 0;
    waitpid(pid, &status, 0);
    std::string error;
    std::optional<PngFile> png = read_png(shot, error);
    if (!png) return std::nullopt;
    return png->image;
}

// --- the program ------------------------------------------------------------

WaylandApp::WaylandApp(const fs::path& socket) : dir_("pindle-wayland-app-") {
    // WAYLAND_DEBUG=client makes libwayland print the messages the program sends and receives to
    // stderr, which is the text log() returns.
    start({"WAYLAND_DISPLAY=" + socket.string(), "WAYLAND_DEBUG=client",
           "XDG_SESSION_TYPE=wayland"});
}

// The caller supplies the display variables here, so log() holds protocol messages only if
// WAYLAND_DEBUG is among them.
WaylandApp::WaylandApp(const std::vector<std::string>& display_env)
    : dir_("pindle-wayland-app-") {
    start(display_env);
}

// The program runs in a folder of its own with a copy of the data, so files it writes by relative
// path don't land in the source tree.
void WaylandApp::start(const std::vector<std::string>& display_env) {
    fs::create_directory(dir_.path() / "work");
    fs::create_directory(dir_.path() / "home");
    fs::create_directory(dir_.path() / "runtime");
    fs::permissions(dir_.path() / "runtime", fs::perms::owner_all, fs::perm_options::replace);
    fs::copy(fs::path(test_paths::kSourceDir) / "data", dir_.path() / "work" / "data",
             fs::copy_options::recursive);
    std::vector<std::string> env = base_env(dir_.path() / "home", dir_.path() / "runtime");
    env.insert(env.end(), display_env.begin(), display_env.end());
    pid_ = spawn_in_group({test_paths::kProgram}, env, dir_.path() / "work",
                          dir_.path() / "stdout.txt", dir_.path() / "stderr.txt");
}

WaylandApp::~WaylandApp() {
    // Once running() has reaped the process, its pid may belong to another one and must not be
    // signalled.
    if (!ended_) stop_group(pid_);
    // PINDLE_E2E_KEEP keeps the screenshots of a passing run too.
    if (::testing::Test::HasFailure() || std::getenv("PINDLE_E2E_KEEP") != nullptr) {
        dir_.keep();
        std::cerr << "kept for inspection: " << dir_.path() << '\n';
    }
}

// Rereads the whole file at each call. The rewriting keeps the length, so the size of one log()
// can serve as the from of pointer_events() or requests() on a later one.
std::string WaylandApp::log() const { return read_wayland_debug(read_text(dir_.path() / "stderr.txt")); }

// waitpid() reports the end of a child just once, so ended_ remembers it; a second call would
// otherwise fail and make the program seem to run again.
bool WaylandApp::running() {
    if (ended_) return false;
    int status = 0;
    ended_ = waitpid(pid_, &status, WNOHANG) == pid_;
    return !ended_;
}

std::string WaylandApp::out() const { return read_text(dir_.path() / "stdout.txt"); }

// Idle means asleep with no CPU time used since the look before, three times in a row. Ticks of
// 40, 40, 40, 40 give counts of 0, 1, 2, 3, so this takes at least four looks, 100 ms apart. A
// process that has ended never gets there, and the wait times out.
bool WaylandApp::wait_until_idle() {
    long ticks = -1;
    int quiet_looks = 0;
    return poll_until(
        [&] {
            const std::string stat = read_text("/proc/" + std::to_string(pid_) + "/stat");
            // The program's name stands in parentheses and may itself contain spaces or a
            // parenthesis, so the fields are counted from the last one. The 2 skips it and the
            // space after it.
            const std::size_t end_of_name = stat.rfind(')');
            if (end_of_name == std::string::npos) return false;
            std::istringstream fields(stat.substr(end_of_name + 2));
            std::string state;
            std::string field;
            fields >> state;
            long now_ticks = 0;
            // The state just read is field 3, so counting goes on at 4. Fields 14 and 15 are added
            // up, and the loop ends there.
            for (int i = 4; i <= 15 && fields >> field; ++i) {
                if (i >= 14) now_ticks += std::stol(field);  // utime, stime
            }
            quiet_looks = state == "S" && now_ticks == ticks ? quiet_looks + 1 : 0;
            ticks = now_ticks;
            return quiet_looks >= 3;
        },
        kTimeout, Milliseconds{100});
}

// --- the input device -------------------------------------------------------

WaylandInput::WaylandInput(const fs::path& socket, std::optional<std::pair<int, int>> extent) {
    if (*test_paths::kWaylandInput == '\0') {
        error_ = "the Wayland input client was not built";
        return;
    }
    int to[2];
    int from[2];
    // O_CLOEXEC keeps these ends out of programs started later. The client keeps just the copies
    // dup2() makes, which lack the flag; if it also held the write end of its own input, closing
    // to_client_ would not give it an end of file.
    if (pipe2(to, O_CLOEXEC) != 0 || pipe2(from, O_CLOEXEC) != 0) {
        error_ = "no pipes";
        return;
    }
    std::vector<std::string> argv = {test_paths::kWaylandInput};
    if (extent) {
        argv.insert(argv.end(), {"--extent", std::to_string(extent->first),
                                 std::to_string(extent->second)});
    }
    const std::vector<std::string> env = {"WAYLAND_DISPLAY=" + socket.string()};
    std::vector<char*> args = exec_strings(argv);
    std::vector<char*> vars = exec_strings(env);
    pid_ = fork();
    if (pid_ == 0) {
        if (dup2(to[0], 0) < 0 || dup2(from[1], 1) < 0) _exit(127);
        execve(args[0], args.data(), vars.data());
        _exit(127);
    }
    // These ends now belong to the client. With from[1] still open here, read_line() could not
    // notice that the client has ended.
    close(to[0]);
    close(from[1]);
    to_client_ = to[1];
    from_client_ = from[0];
    // The client speaks first. Until its line starts with "ready ", send() refuses commands.
    const std::optional<std::string> first = read_line();
    ready_ = first && first->rfind("ready ", 0) == 0;
    if (!ready_) error_ = "the input client did not start: " + first.value_or("(no answer)");
}

WaylandInput::~WaylandInput() { disconnect(); }

// Returns one line without its newline and keeps the rest in pending_ for the next call: "ok\nab"
// gives "ok" and leaves "ab". The deadline is set once, so output that trickles in can't extend
// the wait. The result is empty on a time-out or when the client closes its output.
std::optional<std::string> WaylandInput::read_line() {
    const auto deadline = std::chrono::steady_clock::now() + kTimeout;
    for (;;) {
        const std::size_t end = pending_.find('\n');
        if (end != std::string::npos) {
            std::string line = pending_.substr(0, end);
            pending_.erase(0, end + 1);
            return line;
        }
        const auto left = std::chrono::duration_cast<Milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        pollfd fd{from_client_, POLLIN, 0};
        // A time-out and an interrupted poll() both go round again, where the time left decides.
        if (poll(&fd, 1, static_cast<int>(left.count())) <= 0) continue;
        char buffer[256];
        const ssize_t got = read(from_client_, buffer, sizeof buffer);
        if (got <= 0) return std::nullopt;  // the client ended
        pending_.append(buffer, static_cast<std::size_t>(got));
    }
}

// Sends one line and waits for one line in answer, so a command has been answered when this
// returns. Anything but "ok", no answer included, is a failure, and error_ then says which command
// it was.
bool WaylandInput::send(const std::string& command) {
    if (!ready_) return false;
    const std::string line = command + "\n";
    if (write(to_client_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
        error_ = "the input client is gone";
        return false;
    }
    const std::optional<std::string> answer = read_line();
    if (answer == "ok") return true;
    error_ = command + ": " + answer.value_or("(no answer)");
    return false;
}

// The stream writes six significant digits: 12.5 stays as it is, while 1234.567 is sent as
// 1234.57.
bool WaylandInput::move(double x, double y) {
    std::ostringstream command;
    command << "move " << x << ' ' << y;
    return send(command.str());
}

// Closing the client's input is the request to end; it is killed if it is still there after the
// wait. Its output is closed last, so that it can still write while it shuts down. Setting pid_ to
// -1 makes a second call, such as the destructor's, do nothing.
void WaylandInput::disconnect() {
    if (pid_ <= 0) return;
    close(to_client_);
    int status = 0;
    const bool ended = poll_until([&] { return waitpid(pid_, &status, WNOHANG) == pid_; });
    if (!ended) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
    }
    close(from_client_);
    pid_ = -1;
    ready_ = false;
}

// --- the program's log ------------------------------------------------------

std::string read_wayland_debug(std::string log) {
    const auto name_char = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    };
    // Turns wl_pointer#12 into wl_pointer@12, the form pointer_events() searches for, as
    // libwayland's versions differ in this sign. A # counts only between a name character and a
    // digit, outside quoted strings. The state starts afresh on each line, so an unpaired quote
    // affects no more than its own line.
    bool quoted = false;
    for (std::size_t i = 0; i < log.size(); ++i) {
        const char c = log[i];
        if (c == '\n') {
            quoted = false;
        } else if (c == '"') {
            quoted = !quoted;
        } else if (c == '#' && !quoted && i > 0 && name_char(log[i - 1]) && i + 1 < log.size() &&
                   log[i + 1] >= '0' && log[i + 1] <= '9') {
            log[i] = '@';
        }
    }
    return log;
}

std::vector<PointerEvent> pointer_events(const std::string& log, std::size_t from) {
    // As WAYLAND_DEBUG prints them: the program's two pointers (GLFW's and
    // libdecor's) each get every event.
    static const std::regex event(
        R"(wl_pointer@\d+\.(enter|leave|motion|button)\(([^)]*)\))");
    // Takes the last two arguments, which suits both kinds of event with a position: "17,
    // wl_surface@5, 10.0, 20.0" for enter and "1200, 10.0, 20.0" for motion.
    static const std::regex position(R"(, (-?[0-9.]+), (-?[0-9.]+)$)");
    std::vector<PointerEvent> events;
    // substr() throws for a start beyond the end, so from is clamped, and a log shorter than that
    // gives no events.
    std::istringstream lines(log.substr(std::min(from, log.size())));
    std::string line;
    while (std::getline(lines, line)) {
        // An arrow marks a request the program sent; events are the lines without one.
        if (line.find(" -> ") != std::string::npos) continue;
        std::smatch match;
        if (!std::regex_search(line, match, event)) continue;
        const std::string kind = match[1];
        const std::string args = match[2];
        PointerEvent out{PointerEvent::Kind::Button, {}};
        if (kind == "enter") out.kind = PointerEvent::Kind::Enter;
        if (kind == "leave") out.kind = PointerEvent::Kind::Leave;
        if (kind == "motion") out.kind = PointerEvent::Kind::Motion;
        std::smatch at;
        // The kind has to be checked as well, because the arguments of a button event also end in
        // two numbers: "5, 1200, 272, 1" would pass for the position 272, 1.
        if ((kind == "enter" || kind == "motion") && std::regex_search(args, at, position)) {
            out.at = {std::stod(at[1]), std::stod(at[2])};
        }
        events.push_back(out);
    }
    return events;
}

// The counterpart of pointer_events(): keeps the lines the program sent, whole and in log order,
// starting at the byte offset from.
std::vector<std::string> requests(const std::string& log, std::size_t from) {
    std::vector<std::string> out;
    std::istringstream lines(log.substr(std::min(from, log.size())));
    std::string line;
    while (std::getline(lines, line)) {
        if (line.find(" -> ") != std::string::npos) out.push_back(line);
    }
    return out;
}

}  // namespace e2e
