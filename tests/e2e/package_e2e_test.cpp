// The Debian package that `make dist` builds, unpacked as dpkg would lay it
// out but into a folder of its own: its launcher, started from another
// folder, must find the program and its data, and what the program loads
// must come with the package.
#include <sys/types.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/e2e_harness.h"
#include "harness/test_paths.h"
#include "e2e/e2e_screen.h"
#include "e2e/wayland_session.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

const fs::path kPackage = test_paths::kDeb;

// Standard output of a shell command, or nothing when it fails.
std::optional<std::string> output_of(const std::string& command) {
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return std::nullopt;
    std::string text;
    char buffer[512];
    while (const std::size_t got = std::fread(buffer, 1, sizeof buffer, pipe)) text.append(buffer, got);
    if (pclose(pipe) != 0) return std::nullopt;
    return text;
}

std::string quoted(const fs::path& path) {
    std::string text = path.string();
    text.insert(text.begin(), '\'');
    text.push_back('\'');
    return text;
}

class PackageE2eTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!fs::is_regular_file(kPackage)) {
            GTEST_SKIP() << kPackage << " is missing: `make dist` builds it (`make test` runs it first)";
        }
    }
};

// What apt brings in with the package: the installed packages that its
// Depends and Recommends name, and what they depend on in turn (Depends and
// Pre-Depends), as dpkg lists them on this system. A relation with
// alternatives counts by its first alternative installed here; a virtual
// package by the installed packages that provide it.
class Installed {
public:
    Installed() {
        const std::optional<std::string> list = output_of(
            "dpkg-query -W -f='${db:Status-Status}\\t${Package}\\t${Provides}\\t${Depends}, "
            "${Pre-Depends}\\n'");
        if (!list) return;
        std::istringstream lines(*list);
        std::string line;
        while (std::getline(lines, line)) {
            const std::vector<std::string> fields = split(line, '\t');
            if (fields.size() != 4 || fields[0] != "installed") continue;
            const std::string& package = fields[1];
            providers_[package].insert(package);
            for (const std::vector<std::string>& group : relation_groups(fields[2])) {
                for (const std::string& name : group) providers_[name].insert(package);
            }
            depends_[package] += fields[3] + ", ";
        }
    }

    bool empty() const { return depends_.empty(); }

    // The packages that `relations` (a Depends line) bring in.
    std::set<std::string> closure(const std::string& relations) const {
        std::set<std::string> found;
        std::vector<std::string> queue;
        const auto add = [&](const std::string& field) {
            for (const std::vector<std::string>& group : relation_groups(field)) {
                for (const std::string& name : group) {
                    const auto it = providers_.find(name);
                    if (it == providers_.end()) continue;
                    for (const std::string& package : it->second) {
                        if (found.insert(package).second) queue.push_back(package);
                    }
                    break;
                }
            }
        };
        add(relations);
        while (!queue.empty()) {
            const std::string package = queue.back();
            queue.pop_back();
            add(depends_.at(package));
        }
        return found;
    }

private:
    static std::vector<std::string> split(const std::string& text, char separator) {
        std::vector<std::string> parts;
        std::string part;
        std::istringstream in(text);
        while (std::getline(in, part, separator)) parts.push_back(part);
        if (!text.empty() && text.back() == separator) parts.emplace_back();
        return parts;
    }

    // "a (>= 1), b:any | c" as {{"a"}, {"b", "c"}}: names only.
    static std::vector<std::vector<std::string>> relation_groups(const std::string& field) {
        std::vector<std::vector<std::string>> groups;
        for (const std::string& relation : split(field, ',')) {
            std::vector<std::string> group;
            for (const std::string& alternative : split(relation, '|')) {
                std::istringstream words(alternative);
                std::string name;
                if (!(words >> name)) continue;
                name = name.substr(0, name.find_first_of(":("));
                if (!name.empty()) group.push_back(name);
            }
            if (!group.empty()) groups.push_back(group);
        }
        return groups;
    }

    std::map<std::string, std::set<std::string>> providers_;  // name -> installed packages
    std::map<std::string, std::string> depends_;             // package -> its relations
};

// The shared objects mapped into process `pid`, by the paths the kernel
// shows: each library it linked or loaded, and the plugins those loaded.
std::set<std::string> loaded_libraries(pid_t pid) {
    std::set<std::string> files;
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    std::string line;
    while (std::getline(maps, line)) {
        const std::size_t slash = line.find('/');
        if (slash == std::string::npos) continue;
        const std::string path = line.substr(slash);
        const std::string name = fs::path(path).filename().string();
        if (name.find(".so") != std::string::npos && path.find(" (deleted)") == std::string::npos) {
            files.insert(path);
        }
    }
    return files;
}

// The package that has each of `files`, by one look-up in dpkg's lists; a
// file no package has is left out. The kernel names a file by its path under
// /usr where packages may name it under /lib (the merged /usr), so both are
// asked.
std::map<std::string, std::string> owners_of(const std::set<std::string>& files) {
    std::map<std::string, std::string> asked;  // name asked -> file
    for (const std::string& file : files) {
        asked[file] = file;
        asked[file.starts_with("/usr/") ? file.substr(4) : std::string("/usr").append(file)] = file;
    }
    std::string command = "dpkg-query -S";
    for (const auto& [name, file] : asked) command.append(" ").append(quoted(fs::path(name)));
    // It fails when some name is no package's; the others are listed still.
    const std::optional<std::string> found = output_of(command + " 2>/dev/null; true");
    std::map<std::string, std::string> owners;
    if (!found) return owners;
    // "package[:arch][, package...]: /path", one line per path; diversions aside.
    std::istringstream lines(*found);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.starts_with("diversion ")) continue;
        const std::size_t colon = line.find(": ");
        if (colon == std::string::npos) continue;
        const auto file = asked.find(line.substr(colon + 2));
        if (file == asked.end()) continue;
        owners[file->second] = line.substr(0, std::min(line.find_first_of(":,"), colon));
    }
    return owners;
}

// weston's headless backend, one output, as the Wayland tests start it.
class HeadlessWeston {
public:
    HeadlessWeston() : dir_("pindle-weston-") {
        runtime_dir_ = dir_.path() / "runtime";
        fs::create_directory(runtime_dir_);
        fs::permissions(runtime_dir_, fs::perms::owner_all, fs::perm_options::replace);
        fs::create_directory(dir_.path() / "home");
        pid_ = spawn_in_group({"weston", "--backend=headless-backend.so", "--use-gl",
                               "--socket=pindle-test", "--width=1280", "--height=800",
                               "--idle-time=0"},
                              base_env(dir_.path() / "home", runtime_dir_), dir_.path(),
                              dir_.path() / "weston.log", dir_.path() / "weston.log");
        if (!poll_until([&] { return fs::exists(socket()); })) {
            ADD_FAILURE() << "weston did not start:\n" << read_text(dir_.path() / "weston.log");
        }
    }
    ~HeadlessWeston() { stop_group(pid_); }
    HeadlessWeston(const HeadlessWeston&) = delete;
    HeadlessWeston& operator=(const HeadlessWeston&) = delete;

    fs::path socket() const { return runtime_dir_ / "pindle-test"; }

private:
    TempDir dir_;
    fs::path runtime_dir_;
    pid_t pid_ = -1;
};

// utime + stime of process `pid`, in clock ticks; -1 once it has ended.
long cpu_ticks(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const std::size_t end = text.rfind(')');
    if (end == std::string::npos) return -1;
    std::istringstream fields(text.substr(end + 2));
    std::string field;
    long ticks = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 3 && field == "Z") return -1;
        if (i >= 14) ticks += std::stol(field);
    }
    return ticks;
}

// Every library the program has loaded, started with the package's launcher
// as a user starts it, belongs to a package that installing the package
// brings in: its Depends, or its Recommends for what it loads only when it
// is there (libdecor and its plugin). dpkg-shlibdeps sees the libraries it
// links; this sees what it loads itself as well: the GL and window-system
// libraries that GLFW (compiled in) and Dear ImGui's GL code load on X11 and
// on Wayland, with the drivers they load in turn, and GTK with its modules at
// the first save.
TEST_F(PackageE2eTest, EveryLibraryTheProgramLoadsComesWithThePackage) {
    const Installed installed;
    ASSERT_FALSE(installed.empty()) << "dpkg-query listed no installed packages";
    const std::optional<std::string> depends = output_of("dpkg-deb -f " + quoted(kPackage) + " Depends");
    const std::optional<std::string> recommends =
        output_of("dpkg-deb -f " + quoted(kPackage) + " Recommends");
    ASSERT_TRUE(depends && recommends);
    const std::set<std::string> brought_in = installed.closure(*depends + ", " + *recommends);

    const TempDir root("pindle-deb-");
    ASSERT_TRUE(output_of("dpkg-deb -x " + quoted(kPackage) + " " + quoted(root.path())));
    const std::string launcher = (root.path() / "usr/bin/pindle").string();

    enum class Session { X11, X11AfterSave, Wayland };
    struct Case {
        const char* name;
        Session session;
        const char* library;  // one the program must have loaded there
    };
    const Case cases[] = {
        {"idle on X11", Session::X11, "libGLX"},
        {"after a save on X11", Session::X11AfterSave, "libgtk-3"},
        {"idle on Wayland", Session::Wayland, "libwayland-client"},
    };
    std::map<std::string, std::set<std::string>> loaded;  // case -> its libraries
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::set<std::string>& libraries = loaded[c.name];
        if (c.session == Session::Wayland) {
            HeadlessWeston weston;
            const TempDir dir("pindle-wayland-app-");
            for (const char* folder : {"work", "home", "runtime"}) fs::create_directory(dir.path() / folder);
            fs::permissions(dir.path() / "runtime", fs::perms::owner_all, fs::perm_options::replace);
            std::vector<std::string> env = base_env(dir.path() / "home", dir.path() / "runtime");
            env.push_back("WAYLAND_DISPLAY=" + weston.socket().string());
            env.push_back("WAYLAND_DEBUG=client");
            env.push_back("XDG_SESSION_TYPE=wayland");
            const pid_t pid = spawn_in_group({launcher}, env, dir.path() / "work",
                                             dir.path() / "stdout.txt", dir.path() / "stderr.txt");
            // Drawn (a buffer attached to a surface), then asleep.
            const std::regex attached(R"(wl_surface[@#][0-9]+\.attach\()");
            const bool drawn = poll_until(
                [&] { return std::regex_search(read_text(dir.path() / "stderr.txt"), attached); });
            long last = -2;
            int quiet = 0;
            const bool idle = drawn && poll_until(
                                           [&] {
                                               const long ticks = cpu_ticks(pid);
                                               quiet = ticks >= 0 && ticks == last ? quiet + 1 : 0;
                                               last = ticks;
                                               return quiet >= 5 || ticks < 0;
                                           },
                                           kTimeout, Milliseconds{100});
            if (idle && cpu_ticks(pid) >= 0) libraries = loaded_libraries(pid);
            stop_group(pid);
            ASSERT_TRUE(drawn && idle && !libraries.empty())
                << "the program did not draw and settle on weston:\n"
                << read_text(dir.path() / "stderr.txt").substr(0, 4000);
        } else {
            XServer server;
            App app(server, App::Data::Missing);
            app.command = {launcher};
            app.start();
            ASSERT_TRUE(app.wait_for_canvas()) << app.report();
            if (c.session == Session::X11AfterSave) {
                ASSERT_TRUE(save_through_dialog(app, (app.sandbox() / "saved.png").string()));
                ASSERT_TRUE(poll_until([&] { return fs::is_regular_file(app.sandbox() / "saved.png"); }))
                    << app.report();
            }
            ASSERT_TRUE(app.wait_until_idle()) << app.report();
            libraries = loaded_libraries(app.pid());
            app.close();
            EXPECT_EQ(app.wait_for_exit(), 0) << app.report();
        }

        bool has_library = false;
        for (const std::string& file : libraries) {
            has_library = has_library || fs::path(file).filename().string().starts_with(c.library);
        }
        EXPECT_TRUE(has_library) << "no " << c.library << " among the " << libraries.size()
                                 << " libraries loaded " << c.name;
    }

    std::set<std::string> files;
    for (const auto& [name, libraries] : loaded) {
        for (const std::string& file : libraries) {
            if (!file.starts_with(root.path().string() + "/")) files.insert(file);  // not the program
        }
    }
    const std::map<std::string, std::string> owners = owners_of(files);
    for (const Case& c : cases) {
        std::string outside;
        for (const std::string& file : loaded[c.name]) {
            if (!files.contains(file)) continue;
            const auto owner = owners.find(file);
            if (owner == owners.end()) {
                outside.append("\n  ").append(file).append(" (no package has it)");
            } else if (!brought_in.contains(owner->second)) {
                outside.append("\n  ").append(file).append(" (").append(owner->second).append(")");
            }
        }
        EXPECT_EQ(outside, "") << "loaded " << c.name << ", but not brought in by the package's Depends ("
                               << *depends << ") or Recommends (" << *recommends << ")";
    }
}

TEST_F(PackageE2eTest, LauncherStartedFromAnotherFolderOpensTheWindowWithThePalettes) {
    const TempDir root("pindle-deb-");
    ASSERT_TRUE(output_of("dpkg-deb -x " + quoted(kPackage) + " " + quoted(root.path())));
    for (const char* file : {"usr/bin/pindle", "usr/lib/pindle/pindle",
                             "usr/lib/pindle/data/palettes.json",
                             "usr/share/applications/org.pindle.pindle.desktop",
                             "usr/share/doc/pindle/copyright"}) {
        EXPECT_TRUE(fs::is_regular_file(root.path() / file)) << file;
    }

    XServer server;
    // The working folder has no data folder: only the launcher can lead the
    // program to its own.
    App app(server, App::Data::Missing);
    app.command = {(root.path() / "usr/bin/pindle").string()};
    app.start();
    ASSERT_TRUE(app.wait_for_canvas()) << app.report();
    EXPECT_EQ(app.window_title(), "Pindle - Pixel Editor");

    // The palettes' swatches in the left panel: PICO-8's red and Game Boy's
    // darkest green, each a square of about 20 points.
    const Image shot = app.save_screenshot("started");
    const Rect left_panel{0, 0, 200, shot.height};
    for (const Color swatch : {Color{0xFF, 0x00, 0x4D}, Color{0x0F, 0x38, 0x0F}}) {
        EXPECT_FALSE(find_areas(shot, left_panel, swatch, 0, 12, 12).empty())
            << "no swatch of " << swatch << app.report();
    }
    EXPECT_EQ(app.err(), "");

    app.close();
    EXPECT_EQ(app.wait_for_exit(), 0) << app.report();
}

}  // namespace
}  // namespace e2e
