#include "e2e/e2e_screen.h"

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <sstream>

namespace e2e {

namespace {

using ::testing::AssertionFailure;
using ::testing::AssertionResult;
using ::testing::AssertionSuccess;

bool near(Color a, Color b, int tolerance) {
    const auto close = [&](std::uint8_t x, std::uint8_t y) { return std::abs(x - y) <= tolerance; };
    return close(a.r, b.r) && close(a.g, b.g) && close(a.b, b.b);
}

// The menu bar: the band of its colour along the top of the window.
Rect menu_bar(const Image& shot) {
    const int x = shot.width - 10;
    int bottom = 1;
    while (bottom < shot.height && near(shot.at(x, bottom), kMenuBarColor, 2)) ++bottom;
    return {0, 0, shot.width, bottom};
}

std::vector<Rect> menu_titles(const Image& shot) {
    const std::vector<std::vector<Rect>> lines = find_text(shot, menu_bar(shot), kLetterGap);
    return lines.size() == 1 ? lines.front() : std::vector<Rect>{};
}

// Open drop-downs: areas of the pop-up colour hanging from the menu bar.
std::vector<Rect> open_popups(const Image& shot) {
    const Rect bar = menu_bar(shot);
    const Rect below{0, bar.bottom(), shot.width, shot.height - bar.bottom()};
    std::vector<Rect> popups;
    for (const Rect& area : find_areas(shot, below, kPopupColor, 1, 30, 12)) {
        if (area.y - bar.bottom() <= 4) popups.push_back(area);
    }
    return popups;
}

// The drop-down of the menu whose title is `title`: it opens below the
// title, its left edge a little left of the title's text.
std::optional<Rect> popup_of(const Image& shot, const Rect& title) {
    for (const Rect& popup : open_popups(shot)) {
        if (popup.x <= title.x && title.x - popup.x <= 24) return popup;
    }
    return std::nullopt;
}

std::vector<Rect> entry_lines(const Image& shot, const Rect& popup) {
    std::vector<Rect> lines;
    for (const std::vector<Rect>& words : find_text(shot, popup, kLetterGap)) {
        if (words.empty()) continue;
        const Rect& last = words.back();
        lines.push_back({words.front().x, words.front().y, last.right() - words.front().x,
                         words.front().height});
    }
    return lines;
}

std::string describe(const std::vector<Rect>& rects) {
    std::ostringstream text;
    for (const Rect& rect : rects) text << ' ' << rect;
    return rects.empty() ? " none" : text.str();
}

}  // namespace

AssertionResult close_menus(App& app) {
    const Rect window = app.window_rect();
    app.click(window.width - 40, window.height - 40);
    if (poll_until([&] { return open_popups(app.screenshot()).empty(); })) {
        return AssertionSuccess();
    }
    return AssertionFailure() << "a drop-down stays open after a click beside it" << app.report();
}

AssertionResult open_menu(App& app, Menu menu, std::vector<Rect>& entries) {
    const auto index = static_cast<std::size_t>(menu);
    Image shot = app.screenshot();
    const std::vector<Rect> titles = menu_titles(shot);
    if (titles.size() != 4) {
        return AssertionFailure() << "expected 4 menu titles in the menu bar, found"
                                  << describe(titles) << app.report();
    }
    const Rect title = titles[index];
    if (!popup_of(shot, title)) {
        // A click on a title while another drop-down is open could close it
        // instead of opening this one.
        if (!open_popups(shot).empty()) {
            const AssertionResult closed = close_menus(app);
            if (!closed) return closed;
        }
        app.click(title.centre_x(), title.centre_y());
    }
    std::vector<Rect> previous;
    const bool settled = poll_until([&] {
        shot = app.screenshot();
        const std::optional<Rect> popup = popup_of(shot, title);
        const std::vector<Rect> lines = popup ? entry_lines(shot, *popup) : std::vector<Rect>{};
        const bool same = !lines.empty() && lines == previous;
        previous = lines;
        return same;
    });
    if (!settled) {
        return AssertionFailure() << "menu " << index << " did not open under its title" << title
                                  << app.report();
    }
    entries = previous;
    return AssertionSuccess();
}

AssertionResult click_menu_entry(App& app, Menu menu, int entry, int expected_entries) {
    std::vector<Rect> entries;
    const AssertionResult opened = open_menu(app, menu, entries);
    if (!opened) return opened;
    if (static_cast<int>(entries.size()) != expected_entries) {
        return AssertionFailure() << "menu " << static_cast<int>(menu) << " shows "
                                  << entries.size() << " entries, expected " << expected_entries
                                  << ":" << describe(entries);
    }
    const Rect& line = entries[static_cast<std::size_t>(entry)];
    app.click(line.centre_x(), line.centre_y());
    return AssertionSuccess();
}

AssertionResult open_save_dialog(App& app, XWindow& dialog) {
    if (!app.other_windows().empty()) {
        return AssertionFailure() << "a dialog is open already: "
                                  << app.title_of(app.other_windows().front());
    }
    // File: "New", "Open", "Save", "Exit".
    const AssertionResult clicked = click_menu_entry(app, Menu::File, 2, 4);
    if (!clicked) return clicked;
    const std::optional<XWindow> found = app.wait_for_other_window();
    if (!found) {
        return AssertionFailure() << "no save dialog appeared after File > Save" << app.report();
    }
    dialog = *found;
    // GTK lists the dialog's folder in the background; a dialog closed
    // before the listing ends can print Gtk-CRITICAL lines on stderr, so let
    // it finish, as it would while a user reads the dialog.
    if (!app.wait_until_idle()) return AssertionFailure() << "never idle" << app.report();
    return AssertionSuccess();
}

AssertionResult save_through_dialog(App& app, const std::string& typed) {
    XWindow dialog = 0;
    const AssertionResult opened = open_save_dialog(app, dialog);
    if (!opened) return opened;
    // The name field has the focus with the proposed name's stem selected;
    // a whole path typed over it names the folder as well.
    if (!typed.empty()) {
        app.key_in(dialog, "ctrl+a");
        app.type_in(dialog, typed);
        // A typed folder is listed for completion in the background too.
        if (!app.wait_until_idle()) return AssertionFailure() << "never idle" << app.report();
    }
    app.key_in(dialog, "Return");
    if (!app.wait_until_no_other_window()) {
        return AssertionFailure() << "the save dialog \"" << app.title_of(dialog)
                                  << "\" stayed open after Enter" << app.report();
    }
    return AssertionSuccess();
}

}  // namespace e2e
