#include "e2e/e2e_harness.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>
#include <spng.h>

#include "files/spng_context.h"
#include "harness/test_paths.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

extern char** environ;

namespace e2e {

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

// Xlib's default handler ends the process; a window that vanishes between two
// requests (the program closing) must only fail that request.
int ignore_x_error(Display*, XErrorEvent*) { return 0; }

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// argv and envp for execve, built before fork so the child only calls
// async-signal-safe functions.
struct ExecArgs {
    explicit ExecArgs(const std::vector<std::string>& args, const std::vector<std::string>& env)
        : args_(args), env_(env) {
        for (std::string& a : args_) argv.push_back(a.data());
        argv.push_back(nullptr);
        for (std::string& e : env_) envp.push_back(e.data());
        envp.push_back(nullptr);
    }
    std::vector<char*> argv;
    std::vector<char*> envp;

private:
    std::vector<std::string> args_;
    std::vector<std::string> env_;
};

// The current environment with `name` set to `value`.
std::vector<std::string> environment_with(const std::string& name, const std::string& value) {
    std::vector<std::string> env;
    const std::string prefix = name + "=";
    for (char** e = environ; *e != nullptr; ++e) {
        if (std::strncmp(*e, prefix.c_str(), prefix.size()) != 0) env.emplace_back(*e);
    }
    env.push_back(prefix + value);
    return env;
}

struct SpawnFiles {
    std::string out = "/dev/null";
    std::string err = "/dev/null";
    std::string work_dir;  // empty: stay
    int pass_fd = -1;      // handed to the child as fd 3
};

[[noreturn]] void child_fail() { _exit(127); }

// fork + execvpe with stdin from /dev/null and stdout/stderr to files.
pid_t spawn(const ExecArgs& exec, const SpawnFiles& files) {
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
    if (pid > 0) return pid;
    if (!files.work_dir.empty() && chdir(files.work_dir.c_str()) != 0) child_fail();
    // Close-on-exec, so only the copies made by dup2 reach the program.
    const int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
    const int out = open(files.out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int err = open(files.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (in < 0 || out < 0 || err < 0) child_fail();
    if (dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) child_fail();
    // dup2 onto itself would leave close-on-exec set.
    if (files.pass_fd == 3 && fcntl(3, F_SETFD, 0) < 0) child_fail();
    if (files.pass_fd >= 0 && files.pass_fd != 3 && dup2(files.pass_fd, 3) < 0) child_fail();
    execvpe(exec.argv[0], exec.argv.data(), exec.envp.data());
    child_fail();
}

int decode_status(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

// Polls waitpid until the child ends or `timeout` passes.
std::optional<int> wait_child(pid_t pid, Milliseconds timeout) {
    std::optional<int> result;
    poll_until(
        [&] {
            int status = 0;
            const pid_t done = waitpid(pid, &status, WNOHANG);
            if (done == pid) result = decode_status(status);
            return done != 0;
        },
        timeout, Milliseconds{10});
    return result;
}

void stop_child(pid_t pid) {
    kill(pid, SIGTERM);
    if (wait_child(pid, Milliseconds{5'000})) return;
    kill(pid, SIGKILL);
    wait_child(pid, kTimeout);
}

Atom atom(Display* display, const char* name) { return XInternAtom(display, name, False); }

std::optional<std::string> text_property(Display* display, Window window, Atom property,
                                         Atom type) {
    Atom actual_type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, property, 0, 4096, False, type, &actual_type, &format,
                           &count, &after, &data) != Success ||
        data == nullptr) {
        return std::nullopt;
    }
    std::string text(reinterpret_cast<const char*>(data), count);
    XFree(data);
    if (actual_type != type || format != 8) return std::nullopt;
    return text;
}

std::optional<long> cardinal_property(Display* display, Window window, Atom property) {
    Atom actual_type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, property, 0, 1, False, XA_CARDINAL, &actual_type,
                           &format, &count, &after, &data) != Success ||
        data == nullptr) {
        return std::nullopt;
    }
    std::optional<long> value;
    // Xlib hands 32-bit properties back as longs.
    if (actual_type == XA_CARDINAL && format == 32 && count == 1) {
        value = *reinterpret_cast<const long*>(data);
    }
    XFree(data);
    return value;
}

bool viewable(Display* display, Window window) {
    XWindowAttributes attributes{};
    return XGetWindowAttributes(display, window, &attributes) != 0 &&
           attributes.map_state == IsViewable;
}

// Depth first below `parent`: the first viewable window whose _NET_WM_PID is `pid`.
Window find_window_of(Display* display, Window parent, pid_t pid) {
    Window root_return = 0;
    Window parent_return = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display, parent, &root_return, &parent_return, &children, &count) == 0) {
        return 0;
    }
    Window found = 0;
    const Atom pid_atom = atom(display, "_NET_WM_PID");
    for (unsigned int i = 0; i < count && found == 0; ++i) {
        const std::optional<long> owner = cardinal_property(display, children[i], pid_atom);
        if (owner && *owner == pid && viewable(display, children[i])) {
            found = children[i];
        } else {
            found = find_window_of(display, children[i], pid);
        }
    }
    if (children != nullptr) XFree(children);
    return found;
}

// Every viewable top-level window of `pid` below `parent` that a window
// manager would manage: override-redirect ones (tooltips, GTK pop-ups) left out.
void collect_windows_of(Display* display, Window parent, pid_t pid, std::vector<Window>& found) {
    Window root_return = 0;
    Window parent_return = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree(display, parent, &root_return, &parent_return, &children, &count) == 0) {
        return;
    }
    const Atom pid_atom = atom(display, "_NET_WM_PID");
    for (unsigned int i = 0; i < count; ++i) {
        const std::optional<long> owner = cardinal_property(display, children[i], pid_atom);
        XWindowAttributes attributes{};
        if (owner && *owner == pid &&
            XGetWindowAttributes(display, children[i], &attributes) != 0 &&
            attributes.map_state == IsViewable && attributes.override_redirect == False) {
            found.push_back(children[i]);
        } else {
            collect_windows_of(display, children[i], pid, found);
        }
    }
    if (children != nullptr) XFree(children);
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

long proc_status_field(pid_t pid, const std::string& name) {
    const std::string prefix = name + ":";
    const std::string status = read_file("/proc/" + std::to_string(pid) + "/status");
    for (const std::string& line : lines_of(status)) {
        if (line.rfind(prefix, 0) == 0) return std::stol(line.substr(prefix.size()));
    }
    return -1;
}

}  // namespace

std::ostream& operator<<(std::ostream& out, Color color) {
    return out << "rgb(" << int{color.r} << ", " << int{color.g} << ", " << int{color.b} << ")";
}

std::ostream& operator<<(std::ostream& out, const Rect& rect) {
    return out << rect.width << "x" << rect.height << "+" << rect.x << "+" << rect.y;
}

Color Image::at(int x, int y) const {
    if (x < 0 || y < 0 || x >= width || y >= height) {
        throw std::out_of_range("pixel (" + std::to_string(x) + ", " + std::to_string(y) +
                                ") outside a " + std::to_string(width) + "x" +
                                std::to_string(height) + " image");
    }
    const auto i = (static_cast<std::size_t>(y) * static_cast<std::size_t>(width) +
                    static_cast<std::size_t>(x)) *
                   3;
    return {rgb[i], rgb[i + 1], rgb[i + 2]};
}

bool write_png(const Image& image, const fs::path& path) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    const SpngContext ctx(spng_ctx_new(SPNG_CTX_ENCODER));
    spng_ihdr header{};
    header.width = static_cast<std::uint32_t>(image.width);
    header.height = static_cast<std::uint32_t>(image.height);
    header.bit_depth = 8;
    header.color_type = SPNG_COLOR_TYPE_TRUECOLOR;
    const bool ok = spng_set_png_file(ctx.get(), file) == 0 &&
                    spng_set_ihdr(ctx.get(), &header) == 0 &&
                    spng_encode_image(ctx.get(), image.rgb.data(), image.rgb.size(), SPNG_FMT_PNG,
                                      SPNG_ENCODE_FINALIZE) == 0;
    return std::fclose(file) == 0 && ok;
}

std::optional<Rect> find_white_block(const Image& image, int min_side) {
    const auto white = [&](int x, int y) { return image.at(x, y) == kWhite; };
    for (int y = 0; y + min_side <= image.height; ++y) {
        for (int x = 0; x + min_side <= image.width; ++x) {
            // Only top-left corners of white areas can start the block.
            if (!white(x, y) || (x > 0 && white(x - 1, y)) || (y > 0 && white(x, y - 1))) continue;
            int width = 0;
            while (x + width < image.width && white(x + width, y)) ++width;
            int height = 0;
            while (y + height < image.height && white(x, y + height)) ++height;
            if (width < min_side || height < min_side) continue;
            bool filled = true;
            for (int by = y; by < y + height && filled; ++by) {
                for (int bx = x; bx < x + width && filled; ++bx) filled = white(bx, by);
            }
            if (filled) return Rect{x, y, width, height};
        }
    }
    return std::nullopt;
}

namespace {

// The pixels of the PNG file at `path` in `format`, and its header.
std::optional<std::vector<std::uint8_t>> decode_png_file(const fs::path& path, spng_format format,
                                                         spng_ihdr& header, std::string& error) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        error = "cannot open " + path.string() + ": " + std::strerror(errno);
        return std::nullopt;
    }
    std::vector<std::uint8_t> pixels;
    std::size_t size = 0;
    int status = 0;
    {
        const SpngContext ctx(spng_ctx_new(0));
        status = spng_set_png_file(ctx.get(), file);
        if (status == 0) status = spng_get_ihdr(ctx.get(), &header);
        if (status == 0) status = spng_decoded_image_size(ctx.get(), format, &size);
        if (status == 0) {
            pixels.resize(size);
            status = spng_decode_image(ctx.get(), pixels.data(), size, format, 0);
        }
    }
    std::fclose(file);
    if (status != 0) {
        error = path.string() + ": " + spng_strerror(status);
        return std::nullopt;
    }
    return pixels;
}

}  // namespace

std::optional<PngFile> read_png(const fs::path& path, std::string& error) {
    spng_ihdr header{};
    std::optional<std::vector<std::uint8_t>> rgb = decode_png_file(path, SPNG_FMT_RGB8, header, error);
    if (!rgb) return std::nullopt;
    PngFile png;
    png.bit_depth = header.bit_depth;
    png.color_type = header.color_type;
    png.interlace = header.interlace_method;
    png.image.width = static_cast<int>(header.width);
    png.image.height = static_cast<int>(header.height);
    png.image.rgb = std::move(*rgb);
    return png;
}

std::optional<std::vector<std::uint8_t>> read_png_rgba(const fs::path& path, std::string& error) {
    spng_ihdr header{};
    return decode_png_file(path, SPNG_FMT_RGBA8, header, error);
}

std::vector<Rect> find_areas(const Image& image, const Rect& within, Color color, int tolerance,
                             int min_width, int min_height) {
    const int left = std::max(within.x, 0);
    const int top = std::max(within.y, 0);
    const int right = std::min(within.right(), image.width);
    const int bottom = std::min(within.bottom(), image.height);
    if (left >= right || top >= bottom) return {};
    const auto close = [&](std::uint8_t a, std::uint8_t b) { return std::abs(a - b) <= tolerance; };
    const auto matches = [&](int x, int y) {
        const Color c = image.at(x, y);
        return close(c.r, color.r) && close(c.g, color.g) && close(c.b, color.b);
    };
    const auto index = [&](int x, int y) {
        return static_cast<std::size_t>(y - top) * static_cast<std::size_t>(right - left) +
               static_cast<std::size_t>(x - left);
    };
    std::vector<bool> seen(static_cast<std::size_t>(right - left) *
                           static_cast<std::size_t>(bottom - top));
    std::vector<Rect> areas;
    std::vector<std::pair<int, int>> work;
    for (int y = top; y < bottom; ++y) {
        for (int x = left; x < right; ++x) {
            if (seen[index(x, y)] || !matches(x, y)) continue;
            int min_x = x;
            int max_x = x;
            int min_y = y;
            int max_y = y;
            seen[index(x, y)] = true;
            work.assign(1, {x, y});
            while (!work.empty()) {
                const auto [px, py] = work.back();
                work.pop_back();
                min_x = std::min(min_x, px);
                max_x = std::max(max_x, px);
                min_y = std::min(min_y, py);
                max_y = std::max(max_y, py);
                const std::pair<int, int> neighbours[] = {
                    {px - 1, py}, {px + 1, py}, {px, py - 1}, {px, py + 1}};
                for (const auto& [nx, ny] : neighbours) {
                    if (nx < left || nx >= right || ny < top || ny >= bottom) continue;
                    if (seen[index(nx, ny)] || !matches(nx, ny)) continue;
                    seen[index(nx, ny)] = true;
                    work.emplace_back(nx, ny);
                }
            }
            const Rect area{min_x, min_y, max_x - min_x + 1, max_y - min_y + 1};
            if (area.width >= min_width && area.height >= min_height) areas.push_back(area);
        }
    }
    std::sort(areas.begin(), areas.end(), [](const Rect& a, const Rect& b) {
        return a.y != b.y ? a.y < b.y : a.x < b.x;
    });
    return areas;
}

std::vector<std::vector<Rect>> find_text(const Image& image, const Rect& within, int max_gap) {
    const int left = std::max(within.x, 0);
    const int top = std::max(within.y, 0);
    const int right = std::min(within.right(), image.width);
    const int bottom = std::min(within.bottom(), image.height);
    const auto light = [&](int x, int y) {
        const Color c = image.at(x, y);
        return std::min({c.r, c.g, c.b}) >= 128;
    };
    const auto row_has_text = [&](int y) {
        for (int x = left; x < right; ++x) {
            if (light(x, y)) return true;
        }
        return false;
    };
    std::vector<std::vector<Rect>> lines;
    for (int y = top; y < bottom;) {
        if (!row_has_text(y)) {
            ++y;
            continue;
        }
        int end = y;
        while (end < bottom && row_has_text(end)) ++end;
        std::vector<Rect> words;
        int gap = max_gap + 1;
        for (int x = left; x < right; ++x) {
            bool column = false;
            for (int cy = y; cy < end && !column; ++cy) column = light(x, cy);
            if (!column) {
                ++gap;
                continue;
            }
            if (gap > max_gap) {
                words.push_back({x, y, 1, end - y});
            } else {
                words.back().width = x - words.back().x + 1;
            }
            gap = 0;
        }
        lines.push_back(words);
        y = end;
    }
    return lines;
}

std::vector<std::vector<Rect>> rows_of(std::vector<Rect> areas, int slack) {
    std::sort(areas.begin(), areas.end(), [](const Rect& a, const Rect& b) {
        return a.centre_y() != b.centre_y() ? a.centre_y() < b.centre_y() : a.x < b.x;
    });
    std::vector<std::vector<Rect>> rows;
    for (const Rect& area : areas) {
        if (rows.empty() || area.centre_y() - rows.back().front().centre_y() > slack) {
            rows.emplace_back();
        }
        rows.back().push_back(area);
    }
    for (std::vector<Rect>& row : rows) {
        std::sort(row.begin(), row.end(), [](const Rect& a, const Rect& b) { return a.x < b.x; });
    }
    return rows;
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

bool poll_until(const std::function<bool()>& done, Milliseconds timeout, Milliseconds interval) {
    const auto deadline = Clock::now() + timeout;
    while (true) {
        if (done()) return true;
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(interval);
    }
}

std::optional<int> run_tool(const std::vector<std::string>& argv, const std::string& display,
                            Milliseconds timeout) {
    const ExecArgs exec(argv, environment_with("DISPLAY", display));
    const pid_t pid = spawn(exec, {});
    const std::optional<int> status = wait_child(pid, timeout);
    if (!status) stop_child(pid);
    return status;
}

std::vector<std::string> list_tree(const fs::path& root) {
    std::vector<std::string> lines;
    if (!fs::exists(root)) return lines;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
        std::string line = fs::relative(entry.path(), root).string();
        if (entry.is_directory()) {
            line += "/";
        } else {
            line += " " + std::to_string(entry.file_size()) + " bytes, modified " +
                    std::to_string(entry.last_write_time().time_since_epoch().count());
        }
        lines.push_back(line);
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

TempDir::TempDir(const std::string& prefix) {
    std::string pattern = (fs::temp_directory_path() / (prefix + "XXXXXX")).string();
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp " + pattern + ": " + std::strerror(errno));
    }
    path_ = pattern;
}

TempDir::~TempDir() {
    if (keep_) return;
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

XServer::XServer(Scale scale) : dir_("pindle-xvfb-") {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
    // Room for the whole 1280 x 720 point window at each scale.
    const char* screen = scale == Scale::Normal       ? "1600x1000x24"
                         : scale == Scale::Percent200 ? "3200x2000x24"
                                                      : "2400x1500x24";
    const char* dpi = scale == Scale::Percent125   ? "120"
                      : scale == Scale::Percent200 ? "192"
                                                   : "144";
    std::vector<std::string> args = {"Xvfb", "-displayfd", "3", "-screen", "0", screen,
                                     "-nolisten", "tcp"};
    // Without -noreset the server would forget the resources set below as
    // soon as xrdb disconnects from it.
    if (scale != Scale::Normal) args.push_back("-noreset");
    const ExecArgs exec(args, environment_with("DISPLAY", ""));
    const std::string log = (dir_.path() / "xvfb.log").string();
    pid_ = spawn(exec, {.out = log, .err = log, .work_dir = "", .pass_fd = fds[1]});
    close(fds[1]);

    // Xvfb writes the display number and a line feed once it accepts clients.
    std::string number;
    const auto deadline = Clock::now() + kTimeout;
    while (number.find('\n') == std::string::npos && Clock::now() < deadline) {
        pollfd ready{fds[0], POLLIN, 0};
        if (::poll(&ready, 1, 100) <= 0) continue;
        char buffer[32];
        const ssize_t got = read(fds[0], buffer, sizeof buffer);
        if (got <= 0) break;
        number.append(buffer, static_cast<std::size_t>(got));
    }
    close(fds[0]);
    if (number.find('\n') == std::string::npos) {
        stop_child(pid_);
        throw std::runtime_error("Xvfb did not start:\n" + read_file(log));
    }
    display_name_ = ":" + number.substr(0, number.find('\n'));

    XSetErrorHandler(ignore_x_error);
    display_ = XOpenDisplay(display_name_.c_str());
    if (display_ == nullptr) {
        stop_child(pid_);
        throw std::runtime_error("cannot connect to Xvfb on " + display_name_);
    }
    if (scale != Scale::Normal) {
        const fs::path resources = dir_.path() / "resources";
        std::ofstream(resources) << "Xft.dpi: " << dpi << "\n";
        if (run_tool({"xrdb", "-nocpp", "-merge", resources.string()}, display_name_) != 0) {
            XCloseDisplay(display_);
            stop_child(pid_);
            throw std::runtime_error("xrdb could not set Xft.dpi on " + display_name_);
        }
    }
}

XServer::~XServer() {
    if (display_ != nullptr) XCloseDisplay(display_);
    stop_child(pid_);
}

Window XServer::root() const { return DefaultRootWindow(display_); }

Image XServer::screenshot(const Rect& area) const {
    XImage* shot = XGetImage(display_, root(), area.x, area.y, static_cast<unsigned>(area.width),
                             static_cast<unsigned>(area.height), AllPlanes, ZPixmap);
    if (shot == nullptr) throw std::runtime_error("XGetImage failed");
    const auto shift_of = [](unsigned long mask) {
        int shift = 0;
        while (mask != 0 && (mask & 1) == 0) {
            mask >>= 1;
            ++shift;
        }
        return shift;
    };
    const int red = shift_of(shot->red_mask);
    const int green = shift_of(shot->green_mask);
    const int blue = shift_of(shot->blue_mask);
    Image image;
    image.width = area.width;
    image.height = area.height;
    image.rgb.reserve(static_cast<std::size_t>(area.width) * static_cast<std::size_t>(area.height) *
                      3);
    for (int y = 0; y < area.height; ++y) {
        for (int x = 0; x < area.width; ++x) {
            const unsigned long value = XGetPixel(shot, x, y);
            image.rgb.push_back(static_cast<std::uint8_t>((value & shot->red_mask) >> red));
            image.rgb.push_back(static_cast<std::uint8_t>((value & shot->green_mask) >> green));
            image.rgb.push_back(static_cast<std::uint8_t>((value & shot->blue_mask) >> blue));
        }
    }
    XDestroyImage(shot);
    return image;
}

App::App(XServer& server, Data data)
    : server_(server),
      root_("pindle-e2e-"),
      work_dir_(root_.path() / "work"),
      home_(root_.path() / "home"),
      runtime_dir_(root_.path() / "runtime") {
    command = {test_paths::kProgram};
    fs::create_directory(work_dir_);
    fs::create_directory(home_);
    fs::create_directory(runtime_dir_);
    fs::permissions(runtime_dir_, fs::perms::owner_all, fs::perm_options::replace);
    if (data == Data::Copy) {
        fs::copy(fs::path(test_paths::kSourceDir) / "data", data_dir(),
                 fs::copy_options::recursive);
    }
}

App::~App() {
    if (pid_ > 0 && !exit_status_) stop_child(pid_);
    // PINDLE_E2E_KEEP keeps every sandbox, to look at the screenshots of a
    // passing run too.
    if (::testing::Test::HasFailure() || std::getenv("PINDLE_E2E_KEEP") != nullptr) {
        root_.keep();
        std::string where = "kept for inspection: " + root_.path().string();
        if (last_shot_ && write_png(*last_shot_, root_.path() / "last_screenshot.png")) {
            where += " (last screenshot: last_screenshot.png)";
        }
        std::cerr << where << '\n';
    }
}

void App::start() {
    std::vector<std::string> env = {"DISPLAY=" + server_.display_name()};
    const std::vector<std::string> base = base_env(home_, runtime_dir_);
    env.insert(env.end(), base.begin(), base.end());
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    const ExecArgs exec(command, env);
    pid_ = spawn(exec, {.out = (root_.path() / "stdout.txt").string(),
                        .err = (root_.path() / "stderr.txt").string(),
                        .work_dir = work_dir_.string(),
                        .pass_fd = -1});
}

bool App::running() {
    if (pid_ <= 0 || exit_status_) return false;
    int status = 0;
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
        exit_status_ = decode_status(status);
        return false;
    }
    return true;
}

bool App::wait_for_window(Milliseconds timeout) {
    Display* display = server_.connection();
    poll_until(
        [&] {
            window_ = find_window_of(display, server_.root(), pid_);
            return window_ != 0 || !running();
        },
        timeout);
    return window_ != 0;
}

std::optional<Rect> App::wait_for_canvas(Milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    if (window_ == 0 && !wait_for_window(timeout)) return std::nullopt;
    // The first frames load the data files and fonts and still move the
    // canvas; it has settled once it stays put over several looks while the
    // program sleeps (waiting for input) and burns no CPU. One look alone
    // could catch a frame that a starved program has not yet replaced.
    constexpr int kQuietLooks = 3;
    std::optional<Rect> canvas;
    long ticks = -1;
    int quiet_looks = 0;
    poll_until(
        [&] {
            if (!running()) return true;
            const long now_ticks = cpu_ticks();
            const bool sleeping = process_state() == 'S';
            const std::optional<Rect> found = find_white_block(screenshot(), 100);
            const bool same = found && found == canvas && now_ticks == ticks;
            quiet_looks = same && sleeping ? quiet_looks + 1 : 0;
            canvas = found;
            ticks = now_ticks;
            return quiet_looks >= kQuietLooks;
        },
        std::chrono::duration_cast<Milliseconds>(deadline - Clock::now()), Milliseconds{150});
    return quiet_looks >= kQuietLooks ? canvas : std::nullopt;
}

std::string App::window_title() const {
    Display* display = server_.connection();
    return text_property(display, window_, atom(display, "_NET_WM_NAME"),
                         atom(display, "UTF8_STRING"))
        .value_or("");
}

std::string App::window_wm_name() const {
    return text_property(server_.connection(), window_, XA_WM_NAME, XA_STRING).value_or("");
}

Rect App::window_rect() const {
    Display* display = server_.connection();
    XWindowAttributes attributes{};
    Window child = 0;
    int x = 0;
    int y = 0;
    if (window_ == 0 || XGetWindowAttributes(display, window_, &attributes) == 0 ||
        !XTranslateCoordinates(display, window_, server_.root(), 0, 0, &x, &y, &child)) {
        return {};
    }
    return {x, y, attributes.width, attributes.height};
}

Image App::screenshot() {
    Rect area = window_rect();
    // The part of the window on the screen; Xvfb has nothing outside it.
    const int screen_width = DisplayWidth(server_.connection(), 0);
    const int screen_height = DisplayHeight(server_.connection(), 0);
    area.width = std::min(area.x + area.width, screen_width) - std::max(area.x, 0);
    area.height = std::min(area.y + area.height, screen_height) - std::max(area.y, 0);
    area.x = std::max(area.x, 0);
    area.y = std::max(area.y, 0);
    if (area.width <= 0 || area.height <= 0) return {};
    last_shot_ = server_.screenshot(area);
    return *last_shot_;
}

Color App::pixel(int x, int y) { return screenshot().at(x, y); }

void App::move_pointer(int x, int y) {
    const Rect window = window_rect();
    const int root_x = window.x + x;
    const int root_y = window.y + y;
    // xdotool's own --sync never returns when the pointer is already there;
    // watching the pointer ourselves has no such trap.
    run_tool({"xdotool", "mousemove", std::to_string(root_x), std::to_string(root_y)},
             server_.display_name());
    Display* display = server_.connection();
    poll_until([&] {
        Window root = 0;
        Window child = 0;
        int px = 0;
        int py = 0;
        int wx = 0;
        int wy = 0;
        unsigned int mask = 0;
        XQueryPointer(display, server_.root(), &root, &child, &px, &py, &wx, &wy, &mask);
        return px == root_x && py == root_y;
    });
}

void App::resize(int width, int height) {
    run_tool({"xdotool", "windowsize", std::to_string(window_), std::to_string(width),
              std::to_string(height)},
             server_.display_name());
    poll_until([&] {
        const Rect now = window_rect();
        return now.width == width && now.height == height;
    });
}

void App::click(int x, int y) {
    move_pointer(x, y);
    run_tool({"xdotool", "click", "1"}, server_.display_name());
}

void App::xdotool(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"xdotool"};
    argv.insert(argv.end(), args.begin(), args.end());
    run_tool(argv, server_.display_name());
}

void App::type_text(const std::string& text) {
    XSetInputFocus(server_.connection(), window_, RevertToPointerRoot, CurrentTime);
    XSync(server_.connection(), False);
    run_tool({"xdotool", "type", "--delay", "30", text}, server_.display_name());
}

// xdotool commands that strike `keys` (xdotool key names, chords such as
// "shift+Tab" separated by spaces) as a person does: a chord's keys pressed
// in order and released the other way round, the modifiers last. xdotool's
// own `key` lets go of the modifiers first; when the key's press and the
// modifier's release reach a busy program together, ImGui takes both in one
// frame and sees the key without its modifier (Shift+Tab as Tab).
namespace {
std::vector<std::string> key_strokes(const std::string& keys) {
    std::vector<std::string> argv{"xdotool"};
    std::istringstream chords(keys);
    for (std::string chord; chords >> chord;) {
        std::vector<std::string> names;
        std::istringstream parts(chord);
        for (std::string name; std::getline(parts, name, '+');) names.push_back(name);
        for (const std::string& name : names) argv.insert(argv.end(), {"keydown", "--delay", "30", name});
        for (auto name = names.rbegin(); name != names.rend(); ++name) {
            argv.insert(argv.end(), {"keyup", "--delay", "30", *name});
        }
    }
    return argv;
}
}  // namespace

void App::key(const std::string& keys) {
    XSetInputFocus(server_.connection(), window_, RevertToPointerRoot, CurrentTime);
    XSync(server_.connection(), False);
    run_tool(key_strokes(keys), server_.display_name());
}

Image App::save_screenshot(const std::string& name) {
    const Image shot = screenshot();
    const fs::path folder = root_.path() / "screenshots";
    fs::create_directories(folder);
    write_png(shot, folder / (name + ".png"));
    return shot;
}

bool App::wait_until_idle(Milliseconds timeout) {
    // One look alone could catch the program between two frames.
    constexpr int kQuietLooks = 3;
    long ticks = -1;
    int quiet_looks = 0;
    return poll_until(
        [&] {
            if (!running()) return false;
            const long now_ticks = cpu_ticks();
            quiet_looks = process_state() == 'S' && now_ticks == ticks ? quiet_looks + 1 : 0;
            ticks = now_ticks;
            return quiet_looks >= kQuietLooks;
        },
        timeout, Milliseconds{100});
}

std::vector<XWindow> App::other_windows() {
    std::vector<Window> found;
    if (running()) collect_windows_of(server_.connection(), server_.root(), pid_, found);
    found.erase(std::remove(found.begin(), found.end(), window_), found.end());
    return found;
}

std::optional<XWindow> App::wait_for_other_window(Milliseconds timeout) {
    const auto deadline = Clock::now() + timeout;
    std::optional<XWindow> window;
    poll_until(
        [&] {
            const std::vector<XWindow> others = other_windows();
            if (!others.empty()) window = others.front();
            return window.has_value() || !running();
        },
        timeout);
    if (!window) return std::nullopt;
    // Mapped is not yet drawn: wait until two looks in a row show the same
    // picture of more than one colour.
    std::optional<Image> previous;
    const bool drawn = poll_until(
        [&] {
            const Rect area = rect_of(*window);
            if (area.width <= 0 || area.height <= 0) return false;
            const Image shot = server_.screenshot(area);
            const bool settled = previous && previous->rgb == shot.rgb &&
                                 std::adjacent_find(shot.rgb.begin(), shot.rgb.end(),
                                                    std::not_equal_to<>()) != shot.rgb.end();
            previous = shot;
            return settled;
        },
        std::max(std::chrono::duration_cast<Milliseconds>(deadline - Clock::now()),
                 Milliseconds{1'000}),
        Milliseconds{100});
    return drawn ? window : std::nullopt;
}

bool App::wait_until_no_other_window(Milliseconds timeout) {
    return poll_until([&] { return other_windows().empty(); }, timeout);
}

std::string App::title_of(XWindow window) const {
    Display* display = server_.connection();
    const std::optional<std::string> title =
        text_property(display, window, atom(display, "_NET_WM_NAME"), atom(display, "UTF8_STRING"));
    if (title) return *title;
    return text_property(display, window, XA_WM_NAME, XA_STRING).value_or("");
}

Rect App::rect_of(XWindow window) const {
    Display* display = server_.connection();
    XWindowAttributes attributes{};
    Window child = 0;
    int x = 0;
    int y = 0;
    if (XGetWindowAttributes(display, window, &attributes) == 0 ||
        !XTranslateCoordinates(display, window, server_.root(), 0, 0, &x, &y, &child)) {
        return {};
    }
    return {x, y, attributes.width, attributes.height};
}

void App::focus_and_run(XWindow window, const std::vector<std::string>& xdotool_argv) {
    // There is no window manager to hand the focus over; the X server's own
    // focus is what GTK and GLFW both follow.
    XSetInputFocus(server_.connection(), window, RevertToPointerRoot, CurrentTime);
    XSync(server_.connection(), False);
    run_tool(xdotool_argv, server_.display_name());
}

void App::key_in(XWindow window, const std::string& keys) {
    focus_and_run(window, key_strokes(keys));
}

void App::type_in(XWindow window, const std::string& text) {
    focus_and_run(window, {"xdotool", "type", "--delay", "30", text});
}

void App::close() {
    Display* display = server_.connection();
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window_;
    event.xclient.message_type = atom(display, "WM_PROTOCOLS");
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(atom(display, "WM_DELETE_WINDOW"));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, window_, False, NoEventMask, &event);
    XSync(display, False);
}

std::optional<int> App::wait_for_exit(Milliseconds timeout) {
    poll_until([&] { return !running(); }, timeout);
    return exit_status_;
}

std::string App::out() const { return read_file(root_.path() / "stdout.txt"); }

std::string App::err() const { return read_file(root_.path() / "stderr.txt"); }

void give_to_unprivileged_user(const std::filesystem::path& root) {
    ASSERT_EQ(lchown(root.c_str(), kUnprivilegedUser, kUnprivilegedGroup), 0) << root;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        ASSERT_EQ(lchown(entry.path().c_str(), kUnprivilegedUser, kUnprivilegedGroup), 0)
            << entry.path();
    }
}

std::optional<std::string> desktop_key(const std::string& key) {
    std::ifstream entry(test_paths::kDesktopEntry);
    std::string line;
    while (std::getline(entry, line)) {
        if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
    }
    return std::nullopt;
}

std::vector<std::string> as_unprivileged_user(const std::string& program) {
    return {"setpriv", "--reuid=" + std::to_string(kUnprivilegedUser),
            "--regid=" + std::to_string(kUnprivilegedGroup), "--clear-groups", program};
}

void App::open_to_unprivileged_user() {
    std::filesystem::permissions(sandbox(),
                                 std::filesystem::perms::group_exec |
                                     std::filesystem::perms::others_exec,
                                 std::filesystem::perm_options::add);
    give_to_unprivileged_user(home());
    give_to_unprivileged_user(runtime_dir());
}

std::string App::report() const {
    return "\n--- sandbox: " + root_.path().string() + "\n--- stdout:\n" + out() +
           "--- stderr:\n" + err() + "---";
}

// Fields 3 onwards of /proc/<pid>/stat, numbered as in proc(5); they follow
// the command name, which may itself hold spaces and ')'.
std::vector<std::string> App::stat_fields() const {
    const std::string stat = read_file("/proc/" + std::to_string(pid_) + "/stat");
    const std::size_t end_of_name = stat.rfind(')');
    std::vector<std::string> fields(3);
    if (end_of_name == std::string::npos) return fields;
    std::istringstream rest(stat.substr(end_of_name + 1));
    for (std::string field; rest >> field;) fields.push_back(field);
    return fields;
}

char App::process_state() const {
    const std::vector<std::string> fields = stat_fields();
    return fields.size() > 3 ? fields[3][0] : '?';
}

long App::cpu_ticks() const {
    const std::vector<std::string> fields = stat_fields();
    if (fields.size() <= 15) return -1;
    return std::stol(fields[14]) + std::stol(fields[15]);  // utime + stime
}

long App::peak_resident_kib() const { return proc_status_field(pid_, "VmHWM"); }

void park_pointer(App& app) {
    const Rect window = app.window_rect();
    app.move_pointer(window.width - 40, window.height - 40);
}

std::optional<Rect> start_with_pointer_parked(App& app) {
    app.start();
    const std::optional<Rect> canvas = app.wait_for_canvas();
    if (!canvas) return std::nullopt;
    park_pointer(app);
    if (!app.wait_until_idle()) return std::nullopt;
    return canvas;
}

}  // namespace e2e
