// The launcher as the desktop entry runs it: in a terminal of its own that
// closes when the program ends. After a failure the message must stay on
// screen until the user presses Enter; started from a shell, or with its
// streams redirected, nothing waits.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/e2e_harness.h"
#include "harness/test_paths.h"

// After gtest, whose names Xlib's macros (None) would take.
#include <X11/Xlib.h>

namespace e2e {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const char* const kPrompt = "Press Enter to close this window.";

// The arguments that the desktop entry gives the launcher.
std::vector<std::string> desktop_arguments() {
    std::istringstream exec(desktop_key("Exec").value_or(""));
    std::vector<std::string> words;
    for (std::string word; exec >> word;) words.push_back(word);
    if (!words.empty()) words.erase(words.begin());
    return words;
}

// The installed layout in a folder of its own: the launcher in bin/, the
// program in lib/pindle/, and no data folder beside it.
struct Installed {
    TempDir root{"pindle-launcher-"};
    fs::path launcher = root.path() / "bin" / "pindle";

    explicit Installed(bool with_data = false) {
        fs::create_directories(root.path() / "bin");
        fs::create_directories(root.path() / "lib" / "pindle");
        fs::copy_file(test_paths::kLauncher, launcher);
        // As installed: the build tree's copy is only configured, not made
        // executable.
        fs::permissions(launcher, fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                        fs::perm_options::add);
        fs::copy_file(test_paths::kProgram, root.path() / "lib" / "pindle" / "pindle");
        fs::create_directories(root.path() / "home");
        fs::create_directories(root.path() / "run");
        if (with_data) {
            fs::copy(fs::path(test_paths::kSourceDir) / "data",
                     root.path() / "lib" / "pindle" / "data", fs::copy_options::recursive);
        }
    }

    // A program that ends at once with `status`, in place of the real one:
    // the launcher's quickest case.
    void stand_in_program(int status) const {
        const fs::path program = root.path() / "lib" / "pindle" / "pindle";
        fs::remove(program);
        std::ofstream(program) << "#!/bin/sh\nexit " << status << "\n";
        fs::permissions(program, fs::perms::owner_all, fs::perm_options::add);
    }

    std::vector<std::string> environment(const XServer& server) const {
        std::vector<std::string> env = {"DISPLAY=" + server.display_name(),
                                        "HOME=" + (root.path() / "home").string(),
                                        "XDG_RUNTIME_DIR=" + (root.path() / "home").string(),
                                        "LANG=C.UTF-8", "TERM=dumb"};
        if (const char* path = std::getenv("PATH")) env.push_back(std::string("PATH=") + path);
        return env;
    }
};

// A program run in a pseudo-terminal, as a terminal emulator runs it.
class Terminal {
public:
    Terminal(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
        std::vector<char*> args = exec_strings(argv);
        std::vector<char*> vars = exec_strings(env);
        pid_ = forkpty(&master_, nullptr, nullptr, nullptr);
        if (pid_ == 0) {
            execve(args[0], args.data(), vars.data());
            _exit(127);
        }
    }
    ~Terminal() {
        if (pid_ > 0 && !status_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (master_ >= 0) close(master_);
    }

    bool started() const { return pid_ > 0 && master_ >= 0; }

    // Everything shown so far, with the terminal's CR LF line ends as
    // written to the screen.
    const std::string& screen() {
        char buffer[4096];
        pollfd ready{master_, POLLIN, 0};
        while (poll(&ready, 1, 0) > 0 && (ready.revents & POLLIN) != 0) {
            const ssize_t got = read(master_, buffer, sizeof buffer);
            if (got <= 0) break;
            screen_.append(buffer, static_cast<std::size_t>(got));
        }
        return screen_;
    }

    bool running() {
        if (status_) return false;
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return false;
        }
        return true;
    }

    std::optional<int> wait_for_exit() {
        poll_until([&] {
            screen();
            return !running();
        });
        screen();
        return status_;
    }

    void type(const std::string& keys) {
        ASSERT_EQ(write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    }

private:
    int master_ = -1;
    pid_t pid_ = -1;
    std::optional<int> status_;
    std::string screen_;
};

// The top-level window titled `title`, found by name: the program runs
// below the launcher's shell, so its process is not the one started.
Window window_titled(Display* display, Window parent, const std::string& title) {
    Window root_return = 0;
    Window parent_return = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display, parent, &root_return, &parent_return, &children, &count) == 0) return 0;
    Window found = 0;
    for (unsigned int i = 0; i < count && found == 0; ++i) {
        char* name = nullptr;
        if (XFetchName(display, children[i], &name) != 0 && name != nullptr) {
            if (title == name) found = children[i];
            XFree(name);
        }
        if (found == 0) found = window_titled(display, children[i], title);
    }
    if (children != nullptr) XFree(children);
    return found;
}

// Asks the window to close, as a window manager would.
void close_window(Display* display, Window window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window, False, NoEventMask, &event);
    XSync(display, False);
}

// The message of a stop without a data folder, as a terminal shows it.
const std::regex kNoDataMessage(
    "Unable to open file: [^\r\n]+\r\nPalette file tried: /[^\r\n]+/lib/pindle/data/palettes.json\r\n");

TEST(LauncherE2eTest, TheDesktopEntryRunsTheLauncherInATerminal) {
    EXPECT_EQ(desktop_key("Terminal"), "true");
    const std::string exec = desktop_key("Exec").value_or("");
    EXPECT_TRUE(std::regex_match(exec, std::regex("/\\S+/bin/pindle --hold-on-failure"))) << exec;
}

TEST(LauncherE2eTest, FromTheMenuAFailureWaitsForEnterAndKeepsItsStatus) {
    XServer server;
    Installed installed;
    std::vector<std::string> argv{installed.launcher.string()};
    for (const std::string& arg : desktop_arguments()) argv.push_back(arg);
    ASSERT_EQ(argv.size(), 2u) << "the desktop entry gives the launcher its marker";
    Terminal terminal(argv, installed.environment(server));
    ASSERT_TRUE(terminal.started());

    const std::string prompt = std::string(kPrompt) + "\r\n";
    ASSERT_TRUE(poll_until([&] {
        return terminal.screen().find(prompt) != std::string::npos || !terminal.running();
    })) << terminal.screen();
    // The message first, whole, then the question on a line of its own.
    std::smatch match;
    const std::string screen = terminal.screen();
    ASSERT_TRUE(std::regex_match(screen, match,
                                 std::regex("((.|\r|\n)*\r\n)?(" + std::string("Unable to open file: "
                                            "[^\r\n]+\r\nPalette file tried: [^\r\n]+\r\n") +
                                            ")" + kPrompt + "\r\n")))
        << screen;
    EXPECT_TRUE(std::regex_match(match[3].str(), kNoDataMessage)) << screen;

    // It waits: still there a while later, without a key.
    const auto asked = Clock::now();
    while (Clock::now() - asked < std::chrono::seconds(3)) {
        ASSERT_TRUE(terminal.running()) << "ended without Enter: " << terminal.screen();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    terminal.type("\r");
    const std::optional<int> status = terminal.wait_for_exit();
    ASSERT_TRUE(status) << "still waiting after Enter: " << terminal.screen();
    EXPECT_EQ(*status, 1) << "the program's own status";
}

TEST(LauncherE2eTest, FromTheMenuClosingTheWindowEndsAtOnce) {
    XServer server;
    Installed installed(true);
    std::vector<std::string> argv{installed.launcher.string()};
    for (const std::string& arg : desktop_arguments()) argv.push_back(arg);
    Terminal terminal(argv, installed.environment(server));
    ASSERT_TRUE(terminal.started());

    Display* display = server.connection();
    Window window = 0;
    ASSERT_TRUE(poll_until([&] {
        window = window_titled(display, server.root(), "Pindle - Pixel Editor");
        return window != 0 || !terminal.running();
    })) << terminal.screen();
    ASSERT_NE(window, 0u) << terminal.screen();
    close_window(display, window);
    const std::optional<int> status = terminal.wait_for_exit();
    ASSERT_TRUE(status) << "waits after a clean end: " << terminal.screen();
    EXPECT_EQ(*status, 0) << terminal.screen();
    EXPECT_EQ(terminal.screen().find(kPrompt), std::string::npos) << terminal.screen();
}

TEST(LauncherE2eTest, FromAShellOrRedirectedNothingWaits) {
    XServer server;
    Installed installed;
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        bool redirected;  // standard input from /dev/null, output to a file
    };
    const Case cases[] = {
        {"from a shell in a terminal", {}, false},
        {"the menu's marker, streams redirected", desktop_arguments(), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> argv;
        if (c.redirected) {
            // The shell does the redirection, then the launcher runs.
            argv = {"/bin/sh", "-c", "exec \"$0\" \"$@\" </dev/null >\"$HOME/out\" 2>&1",
                    installed.launcher.string()};
        } else {
            argv = {installed.launcher.string()};
        }
        argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
        Terminal terminal(argv, installed.environment(server));
        ASSERT_TRUE(terminal.started());
        const std::optional<int> status = terminal.wait_for_exit();
        ASSERT_TRUE(status) << "waits: " << terminal.screen();
        EXPECT_EQ(*status, 1);
        std::string shown = terminal.screen();
        if (c.redirected) {
            std::ifstream out(installed.root.path() / "home" / "out", std::ios::binary);
            shown.assign(std::istreambuf_iterator<char>(out), {});
            EXPECT_TRUE(std::regex_match(
                shown, std::regex("Unable to open file: [^\n]+\nPalette file tried: [^\n]+\n")))
                << shown;
        } else {
            EXPECT_TRUE(std::regex_search(shown, kNoDataMessage)) << shown;
        }
        EXPECT_EQ(shown.find(kPrompt), std::string::npos) << shown;
    }
}

// The launcher run once from `folder`, its output to a file there, with no
// terminal: its status (none if it had to be killed) and what it wrote.
struct Ended {
    std::optional<int> status;
    std::string output;
};
Ended run_launcher(const fs::path& launcher, const std::vector<std::string>& env, const fs::path& folder) {
    const fs::path output = folder / "launcher output";
    std::vector<std::string> argv{launcher.string()};
    std::vector<char*> args = exec_strings(argv);
    std::vector<char*> vars = exec_strings(env);
    const pid_t pid = fork();
    if (pid == 0) {
        const int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int in = open("/dev/null", O_RDONLY);
        if (out < 0 || in < 0 || chdir(folder.c_str()) != 0) _exit(127);
        dup2(in, 0);
        dup2(out, 1);
        dup2(out, 2);
        execve(args[0], args.data(), vars.data());
        _exit(127);
    }
    Ended ended;
    if (pid < 0) return ended;
    poll_until([&] {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) != pid) return false;
        ended.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return true;
    });
    if (!ended.status) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    std::ifstream in(output, std::ios::binary);
    ended.output.assign(std::istreambuf_iterator<char>(in), {});
    return ended;
}

// The processes that use anything below `root`: as their working folder, as
// an open file (the launcher's pipe), or named in their command line (the
// launcher and the program, and their forks).
std::vector<pid_t> processes_using(const fs::path& root) {
    const std::string prefix = root.string() + "/";
    const auto below = [&](const std::string& text) { return text.find(prefix) != std::string::npos; };
    std::vector<pid_t> found;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const auto pid = static_cast<pid_t>(std::stol(name));
        if (pid == getpid()) continue;
        std::ifstream cmdline_file(entry.path() / "cmdline", std::ios::binary);
        std::string cmdline(std::istreambuf_iterator<char>(cmdline_file), {});
        bool uses = below(cmdline) || below(fs::read_symlink(entry.path() / "cwd", ec).string() + "/");
        for (const auto& fd : fs::directory_iterator(entry.path() / "fd", ec)) {
            uses = uses || below(fs::read_symlink(fd.path(), ec).string());
        }
        if (uses) found.push_back(pid);
    }
    return found;
}

std::string describe_processes(const std::vector<pid_t>& pids) {
    std::string text;
    for (const pid_t pid : pids) {
        std::ifstream cmdline_file("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
        std::string cmdline(std::istreambuf_iterator<char>(cmdline_file), {});
        std::replace(cmdline.begin(), cmdline.end(), '\0', ' ');
        text += "\n  " + std::to_string(pid) + ": " + cmdline;
    }
    return text;
}

std::vector<std::string> entries_of(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) names.push_back(entry.path().filename());
    return names;
}

// Waits until the launcher's run folders in `folder` are gone and no process
// uses anything of `root`; whatever is left is reported, then ended, so that
// nothing outlives the test.
::testing::AssertionResult nothing_left(const fs::path& root, const fs::path& folder) {
    if (poll_until([&] { return entries_of(folder).empty() && processes_using(root).empty(); })) {
        return ::testing::AssertionSuccess();
    }
    const std::vector<pid_t> left = processes_using(root);
    auto failure = ::testing::AssertionFailure();
    failure << entries_of(folder).size() << " run folders left in " << folder << ", "
            << left.size() << " processes left:" << describe_processes(left);
    for (const pid_t pid : left) kill(pid, SIGKILL);
    std::error_code ec;
    for (const auto& entry : fs::recursive_directory_iterator(folder, ec)) {
        if (entry.is_directory(ec)) fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    return failure;
}

// A `tail` that first waits until the file that PINDLE_TEST_GATE names is
// there, in front of the real one in PATH: the launcher's watcher made as
// late as a loaded machine may make it.
fs::path gated_tail(const fs::path& folder) {
    fs::path real = "/usr/bin/tail";
    std::istringstream path(std::getenv("PATH") != nullptr ? std::getenv("PATH") : "");
    for (std::string dir; std::getline(path, dir, ':');) {
        if (!dir.empty() && access((fs::path(dir) / "tail").c_str(), X_OK) == 0) {
            real = fs::path(dir) / "tail";
            break;
        }
    }
    fs::create_directories(folder);
    const fs::path tail = folder / "tail";
    std::ofstream(tail) << "#!/bin/sh\n"
                           "while [ -n \"${PINDLE_TEST_GATE:-}\" ] && [ ! -e \"$PINDLE_TEST_GATE\" ]; do\n"
                           "    sleep 0.01\n"
                           "done\n"
                           "exec '" << real.string() << "' \"$@\"\n";
    fs::permissions(tail, fs::perms::owner_all, fs::perm_options::add);
    return folder;
}

// However soon the program ends, and however late the watcher gets going,
// the folder and the watcher go: a program that has ended before the
// watcher looks is seen as ended, and the watcher does not wait for ever.
// Each start here lets the watcher's `tail` run only once the launcher has
// ended.
TEST(LauncherE2eTest, QuickEndsLeaveNoFolderAndNoProcess) {
    Installed installed;
    installed.stand_in_program(0);
    const fs::path run = installed.root.path() / "run";
    const fs::path tools = gated_tail(installed.root.path() / "tools");
    struct Case {
        const char* name;
        bool in_terminal;  // as the desktop entry runs it, holding on failure
    };
    const Case cases[] = {{"from a shell, streams redirected", false},
                          {"from the menu, in a terminal", true}};
    constexpr int kStarts = 8;
    int start = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int other_ends = 0;
        for (int i = 0; i < kStarts; ++i) {
            const fs::path gate = installed.root.path() / ("gate " + std::to_string(++start));
            std::vector<std::string> env = {
                "HOME=" + (installed.root.path() / "home").string(), "XDG_RUNTIME_DIR=" + run.string(),
                "LANG=C.UTF-8", "TERM=dumb", "PINDLE_TEST_GATE=" + gate.string(),
                "PATH=" + tools.string() + ":" + (std::getenv("PATH") != nullptr ? std::getenv("PATH") : "")};
            std::optional<int> status;
            if (c.in_terminal) {
                std::vector<std::string> argv{installed.launcher.string()};
                for (const std::string& arg : desktop_arguments()) argv.push_back(arg);
                Terminal terminal(argv, env);
                status = terminal.wait_for_exit();
            } else {
                status = run_launcher(installed.launcher, env, installed.root.path() / "home").status;
            }
            std::ofstream{gate};  // the watcher may go on now
            if (status != 0) ++other_ends;
        }
        EXPECT_EQ(other_ends, 0) << "starts that did not end with the program's status";
        EXPECT_TRUE(nothing_left(installed.root.path(), run));
    }
}

// Which palette file a stop names, whatever the environment holds: the
// user's file, even a named pipe (refused at once) or a link that leads
// nowhere, and the shipped one when the user's is not to be looked for (a
// relative or empty HOME, as the XDG rules say). A TMPDIR of any form holds
// the run folder when there is no runtime folder.
TEST(LauncherE2eTest, AStopNamesTheFileTriedWhateverTheEnvironment) {
    XServer server;
    Installed installed;
    const std::string shipped =
        (fs::canonical(installed.root.path()) / "lib" / "pindle" / "data" / "palettes.json").string();
    struct Case {
        const char* name;
        std::function<void(const fs::path& home)> make;  // the user's files
        std::string home;                                  // relative to the case's folder
        // None: the runtime folder holds the run folder. Else a runtime
        // folder that is not there leaves it to TMPDIR.
        const char* tmpdir;
        std::string reason;
        bool users_file;  // the stop names the user's file, else the shipped one
    };
    const auto user_file = [](const fs::path& home) { return home / ".config" / "pindle" / "palettes.json"; };
    const auto broken_file = [&](const fs::path& home) {
        fs::create_directories(user_file(home).parent_path());
        std::ofstream(user_file(home)) << "{";
    };
    const Case cases[] = {
        {"the user's file is a named pipe",
         [&](const fs::path& home) {
             fs::create_directories(user_file(home).parent_path());
             ASSERT_EQ(mkfifo(user_file(home).c_str(), 0600), 0);
         },
         "home", nullptr, "not a regular file", true},
        {"the user's file is a link that leads nowhere",
         [&](const fs::path& home) {
             fs::create_directories(user_file(home).parent_path());
             fs::create_symlink(home / "gone.json", user_file(home));
         },
         "home", nullptr, "No such file or directory", true},
        {"a relative HOME, with a file below it", broken_file, "relative", nullptr,
         "No such file or directory", false},
        {"an empty HOME", broken_file, "", nullptr, "No such file or directory", false},
        {"a TMPDIR that starts with a dash", [](const fs::path&) {}, "home", "-tmp",
         "No such file or directory", false},
        {"a relative TMPDIR", [](const fs::path&) {}, "home", "tmp", "No such file or directory", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir folder("pindle-launcher-case-");
        const fs::path home = folder.path() / (c.home.empty() ? "home" : c.home);
        fs::create_directories(home);
        c.make(home);
        std::vector<std::string> env = {"DISPLAY=" + server.display_name(), "LANG=C.UTF-8", "TERM=dumb"};
        if (const char* path = std::getenv("PATH")) env.push_back(std::string("PATH=") + path);
        // A relative HOME is taken from the folder the launcher starts in.
        env.push_back("HOME=" + (c.home == "home" ? home.string() : c.home));
        fs::path run = installed.root.path() / "run";
        if (c.tmpdir != nullptr) {
            run = folder.path() / c.tmpdir;
            fs::create_directory(run);
            env.push_back(std::string("TMPDIR=") + c.tmpdir);
            env.push_back("XDG_RUNTIME_DIR=" + (folder.path() / "no runtime folder").string());
        } else {
            env.push_back("XDG_RUNTIME_DIR=" + run.string());
        }
        const Ended ended = run_launcher(installed.launcher, env, folder.path());
        EXPECT_EQ(ended.status, 1) << ended.output << (ended.status ? "" : "(still running)");
        EXPECT_EQ(ended.output, "Unable to open file: " + c.reason + "\nPalette file tried: " +
                                    (c.users_file ? user_file(home).string() : shipped) + "\n");
        EXPECT_TRUE(nothing_left(installed.root.path(), run));
    }
}

// Started from a folder on a disk of its own (a memory stick), the launcher
// keeps nothing there while the program runs: that disk can be unmounted at
// once, without a lazy unmount. No descriptor of the launcher's reaches the
// program either (the one it once kept open for its watcher was 9).
TEST(LauncherE2eTest, TheFolderItStartsFromCanBeUnmountedWhileTheProgramRuns) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to mount a small file system";
    Installed installed;
    const fs::path home = installed.root.path() / "home";
    // A stand-in that tells it has started, then runs until told to end.
    const fs::path program = installed.root.path() / "lib" / "pindle" / "pindle";
    fs::remove(program);
    std::ofstream(program) << "#!/bin/sh\n"
                              ": > \"$HOME/started\"\n"
                              "while [ ! -e \"$HOME/end\" ]; do sleep 0.02; done\n";
    fs::permissions(program, fs::perms::owner_all, fs::perm_options::add);

    const fs::path image = installed.root.path() / "stick.img";
    const fs::path stick = installed.root.path() / "stick";
    fs::create_directories(stick);
    const std::string mount = "truncate -s 1M '" + image.string() + "' && mkfs.ext4 -q -F '" +
                              image.string() + "' >/dev/null 2>&1 && mount -o loop '" +
                              image.string() + "' '" + stick.string() + "' 2>/dev/null";
    if (std::system(mount.c_str()) != 0) GTEST_SKIP() << "no ext4 file system could be mounted on a loop device";
    struct Unmount {
        fs::path at;
        bool mounted = true;
        ~Unmount() {
            if (mounted) umount2(at.c_str(), MNT_DETACH);
        }
    } unmount{stick};
    fs::create_directories(stick / "pictures");

    const fs::path run = installed.root.path() / "run";
    std::vector<std::string> env = {"HOME=" + home.string(), "XDG_RUNTIME_DIR=" + run.string(),
                                    "LANG=C.UTF-8", "TERM=dumb"};
    if (const char* path = std::getenv("PATH")) env.push_back(std::string("PATH=") + path);
    std::vector<std::string> argv{installed.launcher.string()};
    std::vector<char*> args = exec_strings(argv);
    std::vector<char*> vars = exec_strings(env);
    const fs::path output = home / "launcher output";
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        const int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (out < 0 || in < 0 || chdir((stick / "pictures").c_str()) != 0) _exit(127);
        dup2(in, 0);
        dup2(out, 1);
        dup2(out, 2);
        execve(args[0], args.data(), vars.data());
        _exit(127);
    }
    std::optional<int> status;
    const auto ended = [&] {
        int raw = 0;
        if (!status && waitpid(pid, &raw, WNOHANG) == pid) {
            status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
        }
        return status.has_value();
    };
    const bool started = poll_until([&] { return fs::exists(home / "started") || ended(); });
    // The program is the launcher's process, which it replaced: its
    // descriptors, each with what it leads to.
    std::vector<std::string> descriptors;
    std::error_code ec;
    for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
        descriptors.push_back(fd.path().filename().string() + " " +
                              fs::read_symlink(fd.path(), ec).string());
    }
    std::sort(descriptors.begin(), descriptors.end());
    std::string listed;
    for (const std::string& fd : descriptors) listed += "\n  " + fd;

    // The program runs meanwhile.
    const int unmounted = started && !status ? umount2(stick.c_str(), 0) : -1;
    const int error = errno;
    unmount.mounted = unmounted != 0;
    const std::vector<pid_t> users = unmounted != 0 ? processes_using(stick) : std::vector<pid_t>{};
    std::ofstream{home / "end"};
    EXPECT_TRUE(poll_until(ended)) << "the program did not end";
    if (!status) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }

    ASSERT_TRUE(started) << "the program did not start";
    EXPECT_EQ(unmounted, 0) << "umount: " << std::strerror(error) << "; using it:"
                            << describe_processes(users);
    EXPECT_EQ(status, 0);
    EXPECT_FALSE(descriptors.empty());
    for (const std::string& fd : descriptors) {
        EXPECT_NE(fd.rfind("9 ", 0), 0u) << listed;
        EXPECT_EQ(fd.find(run.string() + "/"), std::string::npos) << listed;
    }
    EXPECT_TRUE(nothing_left(installed.root.path(), run));
}

}  // namespace
}  // namespace e2e
