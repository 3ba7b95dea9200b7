// The launcher as the desktop entry runs it: in a terminal of its own that
// closes when the program ends. After a failure the message must stay on
// screen until the user presses Enter; started from a shell, or with its
// streams redirected, nothing waits.
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/e2e_harness.h"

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
        fs::copy_file(PINDLE_LAUNCHER, launcher);
        // As installed: the build tree's copy is only configured, not made
        // executable.
        fs::permissions(launcher, fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                        fs::perm_options::add);
        fs::copy_file(PINDLE_EXE, root.path() / "lib" / "pindle" / "pindle");
        fs::create_directories(root.path() / "home");
        if (with_data) {
            fs::copy(fs::path(PINDLE_SOURCE_DIR) / "data", root.path() / "lib" / "pindle" / "data",
                     fs::copy_options::recursive);
        }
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

}  // namespace
}  // namespace e2e
