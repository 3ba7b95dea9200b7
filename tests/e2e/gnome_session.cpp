/*
 * Runs a private, headless GNOME Shell for the tests in a temporary directory and drives it over
 * D-Bus. Construction writes the settings and an extension, then starts the buses, the bus
 * connection, PipeWire, the shell and an input session in that order; a failed step ends the chain
 * and leaves its reason in error_. Afterwards window lists come from JavaScript run inside the
 * shell, pictures from its screenshot service, and pointer and key events from a remote-desktop
 * session tied to a screen cast. The current scale is shared state: set_scale changes it and
 * renews the input session, and screenshot converts its coordinates by it.
 */
#include "e2e/gnome_session.h"

#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <regex>
#include <sstream>

#include <gtest/gtest.h>

#include "e2e/wayland_session.h"

namespace e2e {

namespace fs = std::filesystem;

namespace {

// Serves as the extension's directory name, its uuid and its entry in enabled-extensions; the
// shell needs all three to agree.
constexpr const char* kExtension = "pindle-tests@pindle.org";
constexpr int kLeftButton = 272;  // BTN_LEFT
constexpr int kLeftShift = 42;    // KEY_LEFTSHIFT

// JSON's string escapes undone, for the strings Eval returns.
std::string json_string(const std::string& json) {
    // Text without quotes, the empty string included, goes back unchanged.
    if (json.size() < 2 || json.front() != '"') return json;
    std::string out;
    for (std::size_t i = 1; i + 1 < json.size(); ++i) {
        // A backslash counts as an escape only if a character follows it before the closing quote;
        // otherwise it is copied as it stands.
        if (json[i] != '\\' || i + 2 >= json.size()) {
            out += json[i];
            continue;
        }
        const char next = json[++i];
        switch (next) {
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'u': out += '?'; i += 4; break;  // not in the titles the tests read
        // The quote, the backslash and the slash stand for themselves once the backslash before
        // them is gone.
        default: out += next; break;
        }
    }
    return out;
}

// The installed shell's major version (43 in "GNOME Shell 43.9"), or 0.
int shell_major_version() {
    // popen succeeds even when the shell finds no such program; fgets then reads nothing and the
    // result is 0.
    FILE* pipe = popen("gnome-shell --version 2>/dev/null", "r");
    if (pipe == nullptr) return 0;
    char line[128] = {};
    const bool read = std::fgets(line, sizeof line, pipe) != nullptr;
    pclose(pipe);
    int major = 0;
    return read && std::sscanf(line, "GNOME Shell %d", &major) == 1 ? major : 0;
}

}  // namespace

// Drops each line that opens with a bracketed time such as "[1234567.890] " and keeps the others
// in order. Every kept line ends in a newline, even if the log's last one had none.
std::string without_wayland_debug(const std::string& log) {
    // Spaces may pad the number after the bracket. The anchor keeps lines that merely contain such
    // a time further on.
    static const std::regex debug_line(R"(^\[ *[0-9]+\.[0-9]+\] )");
    std::istringstream lines(log);
    std::string out;
    for (std::string line; std::getline(lines, line);) {
        if (!std::regex_search(line, debug_line)) out += line + "\n";
    }
    return out;
}

// Files come first and processes after, because the programs read their settings and extensions as
// they start. A process that fails to start shows in ready_ and error_.
GnomeShell::GnomeShell() : dir_("pindle-gnome-") {
    runtime_dir_ = dir_.path() / "runtime";
    home_ = dir_.path() / "home";
    fs::create_directory(runtime_dir_);
    // The XDG rules want a runtime directory open to its owner alone, so the mode is replaced
    // whatever the umask gave.
    fs::permissions(runtime_dir_, fs::perms::owner_all, fs::perm_options::replace);
    // The shell's settings in a file: the test extension on, no screen lock,
    // no idle blanking, no welcome tour.
    fs::create_directories(home_ / ".config" / "glib-2.0" / "settings");
    // The stream is a temporary, so the file is written out and closed at the end of this
    // statement, before any process could read it.
    std::ofstream(home_ / ".config" / "glib-2.0" / "settings" / "keyfile")
        << "[org/gnome/shell]\n"
        << "enabled-extensions=['" << kExtension << "']\n"
        << "welcome-dialog-last-shown-version='999'\n"
        << "[org/gnome/desktop/screensaver]\nlock-enabled=false\n"
        << "[org/gnome/desktop/session]\nidle-delay=uint32 0\n";
    // Eval answers only in unsafe mode, which this extension sets.
    const fs::path extension =
        home_ / ".local" / "share" / "gnome-shell" / "extensions" / kExtension;
    // An ofstream creates no directories, so the whole path has to exist before the two files
    // below are opened.
    fs::create_directories(extension);
    // The shell loads only an extension that names its major version, and
    // from 45 on (Debian 13 has 48) only one written as an ES module.
    const int major = shell_major_version();
    std::ofstream(extension / "metadata.json")
        << "{\"uuid\": \"" << kExtension << "\", \"name\": \"Pindle tests\", "
        << "\"description\": \"Lets the tests ask the shell about windows\", "
        << "\"shell-version\": [\"" << major << "\"]}\n";
    // A version that could not be read is 0 and takes the older form.
    if (major >= 45) {
        std::ofstream(extension / "extension.js")
            << "import {Extension} from "
               "'resource:///org/gnome/shell/extensions/extension.js';\n"
            << "export default class PindleTests extends Extension {\n"
            << "    enable() { global.context.unsafe_mode = true; }\n"
            << "    disable() {}\n"
            << "}\n";
    } else {
        std::ofstream(extension / "extension.js")
            << "function init() {\n"
            << "    return {enable() { global.context.unsafe_mode = true; }, disable() {}};\n"
            << "}\n";
    }
    // Xwayland puts its socket there, and fails if it cannot.
    if (!fs::exists("/tmp/.X11-unix")) {
        fs::create_directory("/tmp/.X11-unix");
        // The umask may cut the mode a new directory gets, so it is set separately: anyone may add
        // a socket, and the sticky bit keeps users from removing each other's.
        chmod("/tmp/.X11-unix", 01777);
    }

    env_ = base_env(home_, runtime_dir_);
    for (std::string& var : env_) {
        // The keyfile written above is read only under this backend. An entry already in the list
        // is rewritten; none is added if there is none.
        if (var.rfind("GSETTINGS_BACKEND=", 0) == 0) var = "GSETTINGS_BACKEND=keyfile";
    }
    // Nothing listens at this path yet: the dbus-daemon started below is given the same one.
    env_.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=" + (runtime_dir_ / "bus").string());
    // The machine has login seats but no system bus: the shell's login code
    // gets a bus of its own rather than none, where it would give up.
    env_.push_back("DBUS_SYSTEM_BUS_ADDRESS=unix:path=" + (runtime_dir_ / "system_bus").string());

    // As a lambda, the chain can return early from any step and still reach the single place below
    // where the log is added to the error.
    const auto started = [&] {
        // With --nofork the process id kept for the shutdown is the daemon's own. Both daemons use
        // the session configuration; only the address in env_ makes the second one the system bus.
        if (!start_process("bus", {"dbus-daemon", "--session", "--nofork",
                                   "--address=unix:path=" + (runtime_dir_ / "bus").string()},
                           env_) ||
            !start_process("system-bus",
                           {"dbus-daemon", "--session", "--nofork",
                            "--address=unix:path=" + (runtime_dir_ / "system_bus").string()},
                           env_)) {
            return false;
        }
        // A started process is not yet a listening one, so the socket files are the sign that
        // clients can connect.
        if (!poll_until([&] {
                return fs::exists(runtime_dir_ / "bus") && fs::exists(runtime_dir_ / "system_bus");
            })) {
            error_ = "the buses did not start";
            return false;
        }
        // Everything asked of the shell later goes through this connection, and call needs it
        // open.
        if (!connect_bus()) return false;
        // PipeWire carries the screen-cast stream that remote input needs.
        if (!start_process("pipewire", {"pipewire"}, env_) ||
            !start_process("wireplumber", {"wireplumber"}, env_)) {
            return false;
        }
        // This is the socket PipeWire opens under its default name.
        if (!poll_until([&] { return fs::exists(runtime_dir_ / "pipewire-0"); })) {
            error_ = "PipeWire did not start";
            return false;
        }
        return start_shell() && start_input();
    };
    ready_ = started();
    // Only the first 6000 bytes of the shell's log are added, so that a failure message stays
    // readable.
    if (!ready_) error_ += "\n" + read_text(log()).substr(0, 6000);
}

GnomeShell::~GnomeShell() {
    // Goes first, since telling mutter to stop the session takes a live shell and an open
    // connection.
    stop_input();
    if (bus_ != nullptr) {
        g_dbus_connection_close_sync(bus_, nullptr, nullptr);
        g_object_unref(bus_);
    }
    // Last started, first stopped: the shell and its helpers end before the PipeWire and bus
    // daemons they are connected to.
    for (auto pid = pids_.rbegin(); pid != pids_.rend(); ++pid) stop_group(*pid);
    // Ended after the last test, whose failures count then.
    if (::testing::Test::HasFailure() ||
        ::testing::UnitTest::GetInstance()->failed_test_count() > 0 ||
        std::getenv("PINDLE_E2E_KEEP") != nullptr) {
        dir_.keep();
        std::cerr << "kept for inspection: " << dir_.path() << '\n';
    }
}

// The name gives both the log file and the error text. True means only that the process was
// spawned, not that it is ready, so callers poll for a socket or an answer. The id is kept for the
// destructor to stop.
bool GnomeShell::start_process(const std::string& name, const std::vector<std::string>& argv,
                               const std::vector<std::string>& env) {
    const fs::path out = dir_.path() / (name + ".log");
    const pid_t pid = spawn_in_group(argv, env, dir_.path(), out, out);
    if (pid <= 0) {
        error_ = "could not start " + name;
        return false;
    }
    pids_.push_back(pid);
    return true;
}

bool GnomeShell::connect_bus() {
    GError* error = nullptr;
    const std::string address = "unix:path=" + (runtime_dir_ / "bus").string();
    // The message-bus flag makes GLib say Hello to the daemon and get a unique name; without it
    // the bus would not pass on any calls.
    bus_ = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (bus_ == nullptr) {
        error_ = std::string("no connection to the session bus: ") + error->message;
        g_clear_error(&error);
        return false;
    }
    // The shell takes screenshots only for a few callers, known by name.
    GVariant* reply = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                           "RequestName", g_variant_new("(su)", "org.gnome.Screenshot", 4u),
                           "(u)");
    if (reply == nullptr) return false;
    g_variant_unref(reply);
    return true;
}

// Sends one call and waits up to 20 seconds for the answer. The caller owns the reply and must
// unref it; null means failure, with the reason in error_. Floating arguments are consumed by the
// call, so callers don't free them. A reply of another type than reply_type is a failure too,
// while a null reply_type accepts any.
GVariant* GnomeShell::call(const char* name, const char* path, const char* interface,
                           const char* method, GVariant* arguments, const char* reply_type) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(
        bus_, name, path, interface, method, arguments,
        reply_type != nullptr ? G_VARIANT_TYPE(reply_type) : nullptr, G_DBUS_CALL_FLAGS_NONE,
        20000, nullptr, &error);
    if (reply == nullptr) {
        error_ = std::string(interface) + "." + method + ": " + error->message;
        g_clear_error(&error);
    }
    return reply;
}

// Order matters here: Eval must answer before the overview can be hidden, and the display and
// authority must be known before an X client can start.
bool GnomeShell::start_shell() {
    std::vector<std::string> env = env_;
    // The Wayland socket's name is given rather than left to the shell, so that it matches what
    // socket() tells the tests.
    if (!start_process("gnome-shell",
                       {"gnome-shell", "--wayland", "--headless", "--virtual-monitor",
                        std::to_string(kWidth) + "x" + std::to_string(kHeight),
                        "--wayland-display", socket().filename().string()},
                       env)) {
        return false;
    }
    // Up once the test extension has opened Eval and the start-up is over.
    const bool up = poll_until(
        [&] {
            // Before the shell is on the bus the call fails, and before the extension is on Eval
            // reports no success. Both give no value, which is unequal to "false", so the poll
            // goes on.
            const std::optional<std::string> starting = eval("Main.layoutManager._startingUp");
            return starting == "false";
        },
        Milliseconds{90'000}, Milliseconds{250});
    if (!up) {
        // The last failed eval left its reason in error_, which goes inside the new message.
        error_ = "gnome-shell did not start (" + error_ + ")";
        return false;
    }
    // The shell opens its overview at start: back to the desktop.
    eval("Main.overview.hide()");
    // hide() only begins an animation, so both flags have to be false before the desktop is really
    // in view.
    if (!poll_until(
            [&] {
                return eval("Main.overview.visible || Main.overview.animationInProgress") ==
                       "false";
            },
            kTimeout, Milliseconds{100})) {
        error_ = "the overview stayed open";
        return false;
    }
    // Xwayland's display, and its authority as mutter wrote it.
    std::smatch match;
    // The match holds iterators into this text, so the text needs a name and must outlive the use
    // of match[1]. A line with "display :1" gives ":1".
    const std::string shell_log = read_text(log());
    static const std::regex display(R"(Using public X11 display (:[0-9]+))");
    if (!std::regex_search(shell_log, match, display)) {
        error_ = "no Xwayland display in the shell's log";
        return false;
    }
    x_display_ = match[1];
    for (const auto& entry : fs::directory_iterator(runtime_dir_)) {
        // Only the start of the file's name is matched, as its ending is not fixed.
        if (entry.path().filename().string().rfind(".mutter-Xwaylandauth.", 0) == 0) {
            x_authority_ = entry.path();
        }
    }
    if (x_authority_.empty()) {
        error_ = "no Xwayland authority file";
        return false;
    }
    // GNOME's X settings daemon tells X clients the scale (Xft.dpi), as in a
    // GNOME session, where the session starts it.
    env = env_;
    const std::vector<std::string> x = x11_env();
    env.insert(env.end(), x.begin(), x.end());
    if (!start_process("gsd-xsettings", {"/usr/libexec/gsd-xsettings"}, env)) return false;
    // 96 is the value at scale 1. Waiting for it means that X clients started from here on find
    // the setting in place.
    if (!poll_until([&] { return x_dpi() == 96; }, kTimeout, Milliseconds{100})) {
        error_ = "gsd-xsettings set no Xft.dpi of 96";
        return false;
    }
    return true;
}

// Both values are found by start_shell; until then they are empty.
std::vector<std::string> GnomeShell::x11_env() const {
    return {"DISPLAY=" + x_display_, "XAUTHORITY=" + x_authority_.string()};
}

// Asks the X server through xrdb and takes the number from its output: "Xft.dpi: 192" gives 192.
// Without such an entry the result is 0, which lets the callers go on polling while the settings
// daemon starts.
int GnomeShell::x_dpi() {
    std::vector<std::string> env = env_;
    const std::vector<std::string> x = x11_env();
    env.insert(env.end(), x.begin(), x.end());
    const fs::path out = dir_.path() / "xrdb.txt";
    const pid_t pid = spawn_in_group({"xrdb", "-query"}, env, dir_.path(), out, out);
    int status = 0;
    // The output is complete only once xrdb has ended. This process is waited for here, so it
    // isn't among those the destructor stops.
    waitpid(pid, &status, 0);
    std::smatch match;
    const std::string text = read_text(out);
    static const std::regex dpi(R"(Xft\.dpi:\s*([0-9]+))");
    return std::regex_search(text, match, dpi) ? std::stoi(match[1]) : 0;
}

// Runs a script in the shell and returns its result as JSON text, so a JavaScript false comes back
// as "false" and a string still has its quotes. No value means that the call failed or the script
// did, with the reason in error_.
std::optional<std::string> GnomeShell::eval(const std::string& script) {
    GVariant* reply = call("org.gnome.Shell", "/org/gnome/Shell", "org.gnome.Shell", "Eval",
                           g_variant_new("(s)", script.c_str()), "(bs)");
    if (reply == nullptr) return std::nullopt;
    gboolean success = FALSE;
    const char* result = nullptr;
    // "&s" lends a pointer into the reply, so the text is copied to value or error_ before the
    // unref.
    g_variant_get(reply, "(b&s)", &success, &result);
    std::optional<std::string> value;
    if (success) {
        value = result;
    } else {
        error_ = std::string("Eval: ") + result;
    }
    g_variant_unref(reply);
    return value;
}

std::vector<GnomeWindow> GnomeShell::windows() {
    // The script returns one string: a line for each window, from the bottom of the stack to the
    // top, with 13 fields parted by tabs. JSON escapes those tabs and newlines, and json_string
    // brings them back. A failed eval ends as an empty list, just like a desktop with no windows.
    const std::optional<std::string> listed = eval(
        "(() => {\n"
        "    const d = global.display;\n"
        "    return d.sort_windows_by_stacking(d.list_all_windows()).map((w, i) => {\n"
        "        const f = w.get_frame_rect();\n"
        "        const c = w.frame_rect_to_client_rect(f);\n"
        "        const p = w.get_transient_for();\n"
        "        return [w.get_title(), p ? p.get_title() : '', w.has_focus() ? 1 : 0, i,\n"
        "                f.x, f.y, f.width, f.height, c.x, c.y, c.width, c.height,\n"
        "                w.get_client_type() == 0 ? 'wayland' : 'x11'].join('\\t');\n"
        "    }).join('\\n');\n"
        "})()");
    std::vector<GnomeWindow> found;
    std::istringstream lines(json_string(listed.value_or("")));
    for (std::string line; std::getline(lines, line);) {
        std::vector<std::string> fields;
        std::istringstream parts(line);
        // A window without a parent has nothing between two tabs, which still makes an empty
        // field, so the positions after it hold.
        for (std::string field; std::getline(parts, field, '\t');) fields.push_back(field);
        // Guards the fixed indexes below, the last of which is 12.
        if (fields.size() < 13) continue;
        GnomeWindow window;
        window.title = fields[0];
        window.parent = fields[1];
        window.focused = fields[2] == "1";
        window.stacking = std::stoi(fields[3]);
        window.frame = {std::stoi(fields[4]), std::stoi(fields[5]), std::stoi(fields[6]),
                        std::stoi(fields[7])};
        window.client = {std::stoi(fields[8]), std::stoi(fields[9]), std::stoi(fields[10]),
                         std::stoi(fields[11])};
        window.kind = fields[12];
        found.push_back(window);
    }
    return found;
}

std::optional<Image> GnomeShell::screenshot(const Rect& area) {
    // The shell takes the area in units of its own interface's scale, and
    // its picture in device pixels: the whole units round the area, cut
    // down to it after.
    const int s = scale_;
    // The start is rounded down and the end up. At scale 2, an area from pixel 5 to 15 becomes
    // units 2 to 8, so the picture covers pixels 4 to 16 and the wanted part begins 1 pixel in.
    const int left = area.x / s;
    const int top = area.y / s;
    const int right = (area.right() + s - 1) / s;
    const int bottom = (area.bottom() + s - 1) / s;
    // Four names are used in turn, so the directory never holds more than four pictures.
    const fs::path file = dir_.path() / ("shot" + std::to_string(++shots_ % 4) + ".png");
    // An older picture under this name must not be taken for the new one.
    fs::remove(file);
    GVariant* reply = call("org.gnome.Shell.Screenshot", "/org/gnome/Shell/Screenshot",
                           "org.gnome.Shell.Screenshot", "ScreenshotArea",
                           g_variant_new("(iiiibs)", left, top, right - left, bottom - top, FALSE,
                                         file.c_str()),
                           "(bs)");
    if (reply == nullptr) return std::nullopt;
    gboolean success = FALSE;
    g_variant_get(reply, "(bs)", &success, nullptr);
    g_variant_unref(reply);
    std::string error;
    std::optional<PngFile> png = success ? read_png(file, error) : std::nullopt;
    if (!png) {
        error_ = "no screenshot: " + error;
        return std::nullopt;
    }
    const Image& whole = png->image;
    const int from_x = area.x - left * s;
    const int from_y = area.y - top * s;
    Image image;
    // An area reaching past the picture is cut to what there is, and one wholly outside it gives 0
    // rather than a negative size.
    image.width = std::max(0, std::min(area.width, whole.width - from_x));
    image.height = std::max(0, std::min(area.height, whole.height - from_y));
    for (int y = 0; y < image.height; ++y) {
        // Three bytes a pixel, rows without gaps. In a picture 12 wide with from_x 1 and from_y 0,
        // row 1 starts at byte (12 + 1) * 3 = 39.
        const auto row = whole.rgb.begin() + (std::ptrdiff_t{from_y + y} * whole.width + from_x) * 3;
        image.rgb.insert(image.rgb.end(), row, row + std::ptrdiff_t{image.width} * 3);
    }
    return image;
}

// The monitor's connector, and its current mode and the configuration's
// serial where asked.
std::optional<std::string> GnomeShell::monitor_connector(std::string* mode_id, unsigned* serial) {
    GVariant* state = call("org.gnome.Mutter.DisplayConfig", "/org/gnome/Mutter/DisplayConfig",
                           "org.gnome.Mutter.DisplayConfig", "GetCurrentState", nullptr, nullptr);
    if (state == nullptr) return std::nullopt;
    guint32 serial_got = 0;
    GVariantIter* monitors = nullptr;
    // The format must match the reply's signature exactly. Null skips a part, and the iterator
    // made for the monitors has to be freed.
    g_variant_get(state, "(ua((ssss)a(siiddada{sv})a{sv})@a(iiduba(ssss)a{sv})@a{sv})",
                  &serial_got, &monitors, nullptr, nullptr);
    std::optional<std::string> connector;
    const char* name = nullptr;
    GVariantIter* modes = nullptr;
    // Only the first monitor is read; the shell is started with a single virtual one.
    if (g_variant_iter_next(monitors, "((&s&s&s&s)a(siiddada{sv})@a{sv})", &name, nullptr,
                            nullptr, nullptr, &modes, nullptr)) {
        connector = name;
        const char* id = nullptr;
        GVariant* properties = nullptr;
        // g_variant_iter_next hands out a new reference to the properties each round, hence the
        // unref at the end of the loop.
        while (g_variant_iter_next(modes, "(&siiddad@a{sv})", &id, nullptr, nullptr, nullptr,
                                   nullptr, nullptr, &properties)) {
            gboolean current = FALSE;
            // The lookup fails for a mode without this key, so only the current mode is copied. If
            // there is none, mode_id keeps what it had, which set_scale tests for.
            if (g_variant_lookup(properties, "is-current", "b", &current) && current &&
                mode_id != nullptr) {
                *mode_id = id;
            }
            g_variant_unref(properties);
        }
        g_variant_iter_free(modes);
    }
    g_variant_iter_free(monitors);
    if (serial != nullptr) *serial = serial_got;
    // The strings point into the reply: copied above before it goes.
    g_variant_unref(state);
    if (!connector) error_ = "no monitor";
    return connector;
}

bool GnomeShell::set_scale(int scale) {
    // The scale is already in force, so the input session can stay as it is.
    if (scale == scale_) return true;
    std::string mode;
    unsigned serial = 0;
    // The serial names the configuration just read; mutter refuses a change that comes with an
    // outdated one.
    const std::optional<std::string> connector = monitor_connector(&mode, &serial);
    if (!connector || mode.empty()) return false;
    // The session and its stream belong to the monitor as it was; start_input opens new ones after
    // the change.
    stop_input();
    GVariantBuilder monitors;
    g_variant_builder_init(&monitors, G_VARIANT_TYPE("a(ssa{sv})"));
    g_variant_builder_add(&monitors, "(ss@a{sv})", connector->c_str(), mode.c_str(),
                          g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0));
    GVariantBuilder logical;
    g_variant_builder_init(&logical, G_VARIANT_TYPE("a(iiduba(ssa{sv}))"));
    // One logical monitor at 0,0, unrotated and primary, holding the one real monitor. Ending the
    // inner builder here passes its array straight to the outer one.
    g_variant_builder_add(&logical, "(iidub@a(ssa{sv}))", 0, 0, static_cast<double>(scale), 0u,
                          TRUE, g_variant_builder_end(&monitors));
    // Method 1: for now, with no question asked.
    GVariant* reply = call("org.gnome.Mutter.DisplayConfig", "/org/gnome/Mutter/DisplayConfig",
                           "org.gnome.Mutter.DisplayConfig", "ApplyMonitorsConfig",
                           g_variant_new("(uu@a(iiduba(ssa{sv}))@a{sv})", serial, 1u,
                                         g_variant_builder_end(&logical),
                                         g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0)),
                           nullptr);
    if (reply == nullptr) return false;
    g_variant_unref(reply);
    // Set only after mutter has accepted the change, since screenshot divides by it.
    scale_ = scale;
    // X clients learn of the scale later than the shell does: at scale 2 this waits for 192.
    if (!poll_until([&] { return x_dpi() == 96 * scale; }, kTimeout, Milliseconds{100})) {
        error_ = "Xft.dpi did not follow the scale";
        return false;
    }
    return start_input();
}

// Opens a remote-desktop session, ties a screen cast to it by its id, and records the monitor. The
// cast is there because absolute pointer positions are given relative to a stream. Needs PipeWire
// running.
bool GnomeShell::start_input() {
    const std::optional<std::string> connector = monitor_connector(nullptr, nullptr);
    if (!connector) return false;
    GVariant* reply = call("org.gnome.Mutter.RemoteDesktop", "/org/gnome/Mutter/RemoteDesktop",
                           "org.gnome.Mutter.RemoteDesktop", "CreateSession", nullptr, "(o)");
    if (reply == nullptr) return false;
    const char* path = nullptr;
    // The path is only lent by the reply, so it is copied before the unref, as are the two further
    // down.
    g_variant_get(reply, "(&o)", &path);
    input_session_ = path;
    g_variant_unref(reply);
    reply = call("org.gnome.Mutter.RemoteDesktop", input_session_.c_str(),
                 "org.freedesktop.DBus.Properties", "Get",
                 g_variant_new("(ss)", "org.gnome.Mutter.RemoteDesktop.Session", "SessionId"),
                 "(v)");
    if (reply == nullptr) return false;
    GVariant* id = nullptr;
    g_variant_get(reply, "(v)", &id);
    g_variant_unref(reply);
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE("a{sv}"));
    // This option ties the cast to the remote-desktop session.
    g_variant_builder_add(&options, "{sv}", "remote-desktop-session-id", id);
    reply = call("org.gnome.Mutter.ScreenCast", "/org/gnome/Mutter/ScreenCast",
                 "org.gnome.Mutter.ScreenCast", "CreateSession",
                 g_variant_new("(a{sv})", &options), "(o)");
    if (reply == nullptr) return false;
    g_variant_get(reply, "(&o)", &path);
    const std::string cast_session = path;
    g_variant_unref(reply);
    reply = call("org.gnome.Mutter.ScreenCast", cast_session.c_str(),
                 "org.gnome.Mutter.ScreenCast.Session", "RecordMonitor",
                 g_variant_new("(s@a{sv})", connector->c_str(),
                               g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0)),
                 "(o)");
    if (reply == nullptr) return false;
    g_variant_get(reply, "(&o)", &path);
    stream_ = path;
    g_variant_unref(reply);
    // Starting the remote-desktop session starts the tied cast with it, so the stream has to be
    // set up before this call.
    reply = call("org.gnome.Mutter.RemoteDesktop", input_session_.c_str(),
                 "org.gnome.Mutter.RemoteDesktop.Session", "Start", nullptr, nullptr);
    if (reply == nullptr) return false;
    g_variant_unref(reply);
    // The first key a new session sends is lost (mutter 43): a Shift
    // pressed and released goes first.
    return keys({kLeftShift});
}

void GnomeShell::stop_input() {
    // Does nothing without a session, so it can be called at any time, even after a start that
    // failed early. The call below bypasses call() so that a refusal leaves error_ untouched.
    if (input_session_.empty() || bus_ == nullptr) return;
    // mutter may have closed it already (at a change of monitors).
    GVariant* reply = g_dbus_connection_call_sync(
        bus_, "org.gnome.Mutter.RemoteDesktop", input_session_.c_str(),
        "org.gnome.Mutter.RemoteDesktop.Session", "Stop", nullptr, nullptr,
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    if (reply != nullptr) g_variant_unref(reply);
    // With the path cleared, a second call returns at once and a closed session is not used again.
    input_session_.clear();
    stream_.clear();
}

// Sends one input event to the open session and waits for the answer, so events reach mutter in
// the order of the calls. On failure call has set error_.
bool GnomeShell::notify(const char* method, GVariant* arguments) {
    GVariant* reply = call("org.gnome.Mutter.RemoteDesktop", input_session_.c_str(),
                           "org.gnome.Mutter.RemoteDesktop.Session", method, arguments, nullptr);
    if (reply == nullptr) return false;
    g_variant_unref(reply);
    return true;
}

// The position counts within the recorded stream, so start_input must have filled stream_.
bool GnomeShell::move(double x, double y) {
    return notify("NotifyPointerMotionAbsolute", g_variant_new("(sdd)", stream_.c_str(), x, y));
}

bool GnomeShell::button(bool pressed) {
    return notify("NotifyPointerButton", g_variant_new("(ib)", kLeftButton, pressed));
}

// Clicks wherever the pointer is, so move comes first. The release is sent only if the press went
// through.
bool GnomeShell::click() { return button(true) && button(false); }

// Plays the codes as one chord: all go down in order and come up in reverse. {42, 30} sends 42
// down, 30 down, 30 up, 42 up, so a modifier listed first is held throughout the others.
bool GnomeShell::keys(const std::vector<int>& codes) {
    for (const int code : codes) {
        if (!notify("NotifyKeyboardKeycode", g_variant_new("(ub)", static_cast<guint32>(code), TRUE))) {
            return false;
        }
    }
    for (auto code = codes.rbegin(); code != codes.rend(); ++code) {
        if (!notify("NotifyKeyboardKeycode",
                    g_variant_new("(ub)", static_cast<guint32>(*code), FALSE))) {
            return false;
        }
    }
    return true;
}

// Sends symbols rather than key positions, one for each byte. For printable ASCII the X key symbol
// equals the character's code, so 'a' is sent as 97.
bool GnomeShell::type(const std::string& text) {
    for (const char c : text) {
        // Going through unsigned char keeps a byte above 127 from being sign-extended into a huge
        // number.
        const auto symbol = static_cast<guint32>(static_cast<unsigned char>(c));
        if (!notify("NotifyKeyboardKeysym", g_variant_new("(ub)", symbol, TRUE)) ||
            !notify("NotifyKeyboardKeysym", g_variant_new("(ub)", symbol, FALSE))) {
            return false;
        }
    }
    return true;
}

}  // namespace e2e
