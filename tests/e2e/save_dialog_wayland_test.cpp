// The save dialog on Wayland, under KWin's virtual backend: the dialog is a
// child of the editor's window through xdg-foreign and carries the desktop
// id, stays above the editor when the editor is clicked, and the editor
// answers KWin's pings and redraws itself at a new size while the dialog is
// open. KWin's own view of the windows comes from a script run through its
// D-Bus interface, which prints them into KWin's log.
#include <algorithm>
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
#include "e2e/wayland_session.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

// The first line of `text` from `from` on that holds every one of `parts`,
// in order.
std::optional<std::string> find_line(const std::string& text, const std::vector<std::string>& parts,
                                     std::size_t from = 0) {
    std::istringstream lines(text.substr(std::min(from, text.size())));
    for (std::string line; std::getline(lines, line);) {
        std::size_t at = 0;
        bool all = true;
        for (const std::string& part : parts) {
            at = line.find(part, at);
            if (at == std::string::npos) {
                all = false;
                break;
            }
            at += part.size();
        }
        if (all) return line;
    }
    return std::nullopt;
}

bool has_line(const std::string& text, const std::vector<std::string>& parts,
              std::size_t from = 0) {
    return find_line(text, parts, from).has_value();
}

// The text between the first `before` and the `after` that follows it, at or
// after `from`; empty if there is none.
std::string between(const std::string& text, const std::string& before, const std::string& after,
                    std::size_t from = 0) {
    const std::size_t start = text.find(before, from);
    if (start == std::string::npos) return "";
    const std::size_t end = text.find(after, start + before.size());
    if (end == std::string::npos) return "";
    return text.substr(start + before.size(), end - start - before.size());
}

const KWinWindow* window_titled(const std::vector<KWinWindow>& windows, const std::string& caption) {
    for (const KWinWindow& window : windows) {
        if (window.caption.rfind(caption, 0) == 0) return &window;
    }
    return nullptr;
}

std::string describe(const std::vector<KWinWindow>& windows) {
    std::ostringstream text;
    for (const KWinWindow& w : windows) {
        text << "\n  [" << w.caption << "] app_id " << w.app_id << ", stacking " << w.stacking
             << (w.active ? ", active" : "") << ", at " << w.frame
             << (w.parent.empty() ? "" : ", dialog of [" + w.parent + "]");
    }
    return text.str();
}

// A point of `editor` that `dialog` leaves free: the middle of the widest
// strip beside it.
std::optional<std::pair<int, int>> free_point(const Rect& editor, const Rect& dialog) {
    struct Strip {
        int width;
        int x;
        int y;
    };
    const Strip strips[] = {
        {dialog.x - editor.x, (editor.x + dialog.x) / 2, editor.centre_y()},
        {editor.right() - dialog.right(), (dialog.right() + editor.right()) / 2, editor.centre_y()},
        {dialog.y - editor.y, editor.centre_x(), (editor.y + dialog.y) / 2},
        {editor.bottom() - dialog.bottom(), editor.centre_x(), (dialog.bottom() + editor.bottom()) / 2},
    };
    const Strip* best = nullptr;
    for (const Strip& strip : strips) {
        if (strip.width >= 4 && (best == nullptr || strip.width > best->width)) best = &strip;
    }
    if (best == nullptr) return std::nullopt;
    return std::make_pair(best->x, best->y);
}

// Whether `wm_base` (the xdg_wm_base object of one of the program's
// connections) answered a ping it received after the first `from` bytes of
// the log.
bool answers_a_ping(const std::string& log, std::size_t from, const std::string& wm_base) {
    const std::string ping = wm_base + ".ping(";
    for (std::size_t at = log.find(ping, from); at != std::string::npos;
         at = log.find(ping, at + 1)) {
        const std::string serial = between(log, ping, ")", at);
        if (log.find(wm_base + ".pong(" + serial + ")", at) != std::string::npos) return true;
    }
    return false;
}

// How the program answered the first configure of its toplevel to `width` x
// `height` after the first `from` bytes of its log: whether it acknowledged
// it, the window geometry it gave its xdg_surface before that, and the sizes
// of the buffers it then attached to its own surface (the one under the
// toplevel, where the editor draws). The dialog's connection numbers its
// objects on its own and logs to the same place, so an id can name an object
// of either connection: a buffer attached counts with every size a buffer of
// its number was made with since `from`.
struct ConfigureAnswer {
    bool acknowledged = false;
    std::optional<Rect> geometry;
    std::vector<std::pair<int, int>> drawn;
};
ConfigureAnswer answer_to_configure(const std::string& log, std::size_t from,
                                    const std::string& toplevel, const std::string& xdg_surface,
                                    const std::string& surface, int width, int height) {
    static const std::regex made(
        R"(create_buffer\(new id (wl_buffer@[0-9]+), [0-9]+, ([0-9]+), ([0-9]+),)");
    static const std::regex geometry(
        R"(set_window_geometry\((-?[0-9]+), (-?[0-9]+), ([0-9]+), ([0-9]+)\))");
    static const std::regex attached(R"(\.attach\((wl_buffer@[0-9]+),)");
    const std::string configure =
        toplevel + ".configure(" + std::to_string(width) + ", " + std::to_string(height) + ",";
    std::map<std::string, std::vector<std::pair<int, int>>> sizes;
    ConfigureAnswer answer;
    bool configured = false;
    std::string serial;
    std::istringstream lines(log.substr(std::min(from, log.size())));
    for (std::string line; std::getline(lines, line);) {
        const bool request = line.find(" -> ") != std::string::npos;
        std::smatch match;
        if (request && std::regex_search(line, match, made)) {
            sizes[match[1]].push_back({std::stoi(match[2]), std::stoi(match[3])});
        }
        if (!configured) {
            configured = !request && line.find(configure) != std::string::npos;
        } else if (!answer.acknowledged) {
            if (serial.empty() && !request) {
                serial = between(line, xdg_surface + ".configure(", ")");
            } else if (line.find(xdg_surface + ".set_window_geometry(") != std::string::npos &&
                       std::regex_search(line, match, geometry)) {
                answer.geometry = Rect{std::stoi(match[1]), std::stoi(match[2]),
                                       std::stoi(match[3]), std::stoi(match[4])};
            }
            answer.acknowledged =
                !serial.empty() &&
                line.find(xdg_surface + ".ack_configure(" + serial + ")") != std::string::npos;
        } else if (line.find(surface + ".attach(") != std::string::npos &&
                   std::regex_search(line, match, attached)) {
            const std::vector<std::pair<int, int>>& made_as = sizes[match[1]];
            answer.drawn.insert(answer.drawn.end(), made_as.begin(), made_as.end());
        }
    }
    return answer;
}

TEST(SaveDialogWaylandTest, TheDialogStaysAboveTheEditorWhichKeepsAnswering) {
#ifndef PINDLE_HAVE_WAYLAND_INPUT
    GTEST_SKIP() << "the Wayland input client was not built (wayland-scanner or its protocol "
                    "files missing)";
#endif
    if (!fs::exists("/usr/bin/kwin_wayland") || !on_path("dbus-run-session")) {
        GTEST_SKIP() << "KWin (kwin-wayland) or dbus-run-session is not installed";
    }
    KWin kwin({.width = 1600, .height = 1000});
    ASSERT_TRUE(kwin.ready());
    WaylandInput input(kwin.socket(), std::nullopt);
    ASSERT_TRUE(input.ready()) << input.error();
    WaylandApp app(kwin.socket());

    // The editor, active and taking keys once its first frames are done.
    const KWinWindow* editor = nullptr;
    std::vector<KWinWindow> windows;
    ASSERT_TRUE(poll_until([&] {
        windows = kwin.windows();
        editor = window_titled(windows, "Pindle - Pixel Editor");
        return editor != nullptr && editor->active &&
               has_line(app.log(), {"wl_keyboard@", ".enter("});
    }, kTimeout, Milliseconds{200})) << "no active editor window" << describe(windows);
    ASSERT_TRUE(app.wait_until_idle());
    // The xdg_wm_base that made the editor's window, which KWin pings: from
    // the toplevel titled as the editor back to its xdg_surface and the
    // object that made that. Only the editor's connection is open so far.
    const std::string start_log = app.log();
    const auto maker = [&](const std::vector<std::string>& parts) {
        return between(find_line(start_log, parts).value_or(""), "-> ", ".");
    };
    const std::string toplevel = maker({".set_title(\"Pindle - Pixel Editor\")"});
    const std::string surface = maker({".get_toplevel(new id " + toplevel + ")"});
    const std::string editor_wm_base = maker({".get_xdg_surface(new id " + surface + ","});
    const std::string editor_surface =
        between(start_log, ".get_xdg_surface(new id " + surface + ", ", ")");
    ASSERT_EQ(editor_wm_base.rfind("xdg_wm_base@", 0), 0u)
        << "toplevel " << toplevel << ", surface " << surface;

    // File > Save by keys: F10, Enter, Down twice, Enter.
    for (const int key : {68, 28, 108, 108, 28}) {
        ASSERT_TRUE(input.send("key " + std::to_string(key))) << input.error();
        ASSERT_TRUE(app.wait_until_idle());
    }
    const KWinWindow* dialog = nullptr;
    ASSERT_TRUE(poll_until([&] {
        windows = kwin.windows();
        dialog = window_titled(windows, "Save Image");
        return dialog != nullptr;
    }, kTimeout, Milliseconds{200})) << "no save dialog" << describe(windows);
    ASSERT_TRUE(app.wait_until_idle());
    windows = kwin.windows();
    editor = window_titled(windows, "Pindle - Pixel Editor");
    dialog = window_titled(windows, "Save Image");
    ASSERT_TRUE(editor != nullptr && dialog != nullptr) << describe(windows);
    EXPECT_EQ(dialog->parent, "Pindle - Pixel Editor") << describe(windows);
    EXPECT_EQ(dialog->app_id, PINDLE_APP_ID) << describe(windows);

    // The program's side: the editor's surface exported on one connection,
    // imported on the dialog's and made the parent of the dialog's surface.
    const std::string log = app.log();
    const std::string handle =
        between(log, ".handle(\"", "\")", log.find("-> zxdg_exporter_v2@"));
    EXPECT_NE(handle, "") << "the editor's surface was not exported";
    const std::string imported =
        between(log, "import_toplevel(new id ", ", \"" + handle + "\")");
    EXPECT_NE(imported, "") << "the handle " << handle << " was not imported";
    EXPECT_TRUE(has_line(log, {imported + ".set_parent_of(wl_surface@"}))
        << "the import was not made the dialog's parent";
    const std::size_t titled = log.find(".set_title(\"Save Image\")");
    ASSERT_NE(titled, std::string::npos);
    const std::string dialog_toplevel = log.substr(log.rfind("xdg_toplevel@", titled),
                                                   titled - log.rfind("xdg_toplevel@", titled));
    EXPECT_TRUE(has_line(log, {dialog_toplevel + ".set_app_id(\"" PINDLE_APP_ID "\")"}, titled))
        << "the dialog's app_id is not the desktop id";

    // A click on the part of the editor the dialog leaves free: KWin
    // activates the editor and pings it. The editor answers, and the dialog
    // stays above it.
    const std::optional<std::pair<int, int>> point = free_point(editor->frame, dialog->frame);
    ASSERT_TRUE(point) << "the dialog covers the whole editor" << describe(windows);
    const std::size_t before_click = app.log().size();
    ASSERT_TRUE(input.move(point->first, point->second)) << input.error();
    ASSERT_TRUE(input.send("click")) << input.error();
    EXPECT_TRUE(poll_until([&] { return answers_a_ping(app.log(), before_click, editor_wm_base); }))
        << "the editor answered no ping after the click";
    windows = kwin.windows();
    editor = window_titled(windows, "Pindle - Pixel Editor");
    dialog = window_titled(windows, "Save Image");
    ASSERT_TRUE(editor != nullptr && dialog != nullptr) << describe(windows);
    EXPECT_GT(dialog->stacking, editor->stacking) << "the editor went above the dialog" << describe(windows);
    EXPECT_EQ(editor->caption, "Pindle - Pixel Editor") << describe(windows);

    // Resized by KWin, the editor takes the new size: it acknowledges the
    // configure, gives its window that size and draws its next frame into a
    // buffer that fills the part of the window on its own surface. That is
    // the whole window where KWin decorates it: KWin 5.27 takes decorating
    // on itself and, with no decoration theme installed, draws no frame.
    // KWin 6 without a theme leaves decorating to the program; then
    // libdecor's title bar takes the window's top rows, above the surface,
    // and the window geometry starts that far above it.
    const std::size_t before_resize = app.log().size();
    ASSERT_TRUE(kwin.run_script(
        "const list = allWindows();\n"
        "for (let i = 0; i < list.length; ++i) {\n"
        "    if (list[i].caption.indexOf('Pindle - Pixel Editor') == 0) {\n"
        "        list[i].frameGeometry = {x: 100, y: 100, width: 1000, height: 600};\n"
        "    }\n"
        "}\n"));
    ConfigureAnswer answer;
    const auto content = [&] {
        // The part of the window from the surface's corner on.
        return std::make_pair(answer.geometry->right(), answer.geometry->bottom());
    };
    EXPECT_TRUE(poll_until([&] {
        answer = answer_to_configure(app.log(), before_resize, toplevel, surface, editor_surface,
                                     1000, 600);
        return answer.acknowledged && answer.geometry &&
               std::ranges::count(answer.drawn, content()) > 0;
    })) << "no frame drawn at the new size while the dialog is open: configure "
        << (answer.acknowledged ? "acknowledged" : "not acknowledged") << ", window geometry "
        << (answer.geometry ? ::testing::PrintToString(*answer.geometry) : "not given")
        << ", buffers attached " << ::testing::PrintToString(answer.drawn);
    ASSERT_TRUE(answer.geometry);
    EXPECT_EQ(answer.geometry->width, 1000);
    EXPECT_EQ(answer.geometry->height, 600);
    // Nothing of the editor's surface lies above or left of its window.
    EXPECT_LE(answer.geometry->x, 0);
    EXPECT_LE(answer.geometry->y, 0);
    EXPECT_EQ(app.out(), "");
}

}  // namespace
}  // namespace e2e
