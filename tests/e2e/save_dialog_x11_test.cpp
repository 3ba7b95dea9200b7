// The save dialog on X11 as the desktop sees it: a dialog of the editor's
// window (WM_TRANSIENT_FOR), known by the program's desktop id (WM_CLASS),
// and an editor that answers the window manager's pings and redraws itself
// while the dialog is open.
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/e2e_harness.h"
#include "e2e/e2e_screen.h"

// After gtest, whose names Xlib's macros (None) would take.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace e2e {
namespace {

namespace fs = std::filesystem;

class SaveDialogX11Test : public ::testing::Test {
protected:
    void SetUp() override {
        app_.start();
        canvas_ = app_.wait_for_canvas();
        ASSERT_TRUE(canvas_) << app_.report();
    }

    XServer server_;
    App app_{server_};
    std::optional<Rect> canvas_;
};

// WM_TRANSIENT_FOR of `window`, 0 if it has none.
XWindow transient_for(Display* display, XWindow window) {
    Window parent = 0;
    return XGetTransientForHint(display, window, &parent) != 0 ? parent : 0;
}

// Both parts of WM_CLASS, as "instance/class".
std::string class_of(Display* display, XWindow window) {
    XClassHint hint{};
    if (XGetClassHint(display, window, &hint) == 0) return "(none)";
    const std::string both = std::string(hint.res_name != nullptr ? hint.res_name : "") + "/" +
                             (hint.res_class != nullptr ? hint.res_class : "");
    if (hint.res_name != nullptr) XFree(hint.res_name);
    if (hint.res_class != nullptr) XFree(hint.res_class);
    return both;
}

// Sends `window` a window manager's ping (_NET_WM_PING) from a connection of
// its own and waits for the answer, which the client sends to the root
// window.
bool answers_ping(const std::string& display_name, XWindow window) {
    Display* display = XOpenDisplay(display_name.c_str());
    if (display == nullptr) return false;
    const Window root = DefaultRootWindow(display);
    XSelectInput(display, root, SubstructureNotifyMask);
    const Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
    const Atom ping = XInternAtom(display, "_NET_WM_PING", False);
    constexpr long kStamp = 424242;
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = protocols;
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(ping);
    event.xclient.data.l[1] = kStamp;
    event.xclient.data.l[2] = static_cast<long>(window);
    XSendEvent(display, window, False, NoEventMask, &event);
    XFlush(display);
    bool answered = false;
    poll_until([&] {
        while (!answered && XPending(display) > 0) {
            XEvent got{};
            XNextEvent(display, &got);
            answered = got.type == ClientMessage && got.xclient.message_type == protocols &&
                       static_cast<Atom>(got.xclient.data.l[0]) == ping &&
                       got.xclient.data.l[1] == kStamp &&
                       static_cast<XWindow>(got.xclient.data.l[2]) == window;
        }
        return answered;
    });
    XCloseDisplay(display);
    return answered;
}

// The save dialog and the question GTK asks before ".png", added to a typed
// name, replaces a file: each a dialog of the editor's window, with the
// program's class.
TEST_F(SaveDialogX11Test, EveryDialogIsTheEditorsAndCarriesItsClass) {
    Display* display = server_.connection();
    const std::string desktop_class = std::string(PINDLE_APP_ID) + "/" + PINDLE_APP_ID;
    const fs::path existing = app_.sandbox() / "picture.png";
    std::ofstream(existing) << "old picture";

    XWindow dialog = 0;
    ASSERT_TRUE(open_save_dialog(app_, dialog));
    EXPECT_EQ(transient_for(display, dialog), app_.window()) << "the save dialog";
    EXPECT_EQ(class_of(display, dialog), desktop_class) << "the save dialog";

    app_.key_in(dialog, "ctrl+a");
    app_.type_in(dialog, (app_.sandbox() / "picture").string());
    ASSERT_TRUE(app_.wait_until_idle()) << app_.report();
    app_.key_in(dialog, "Return");
    XWindow question = 0;
    ASSERT_TRUE(poll_until([&] {
        for (const XWindow window : app_.other_windows()) {
            if (window != dialog) question = window;
        }
        return question != 0;
    })) << "no question before replacing " << existing << app_.report();
    ASSERT_TRUE(app_.wait_until_idle()) << app_.report();
    EXPECT_EQ(transient_for(display, question), app_.window()) << "the question";
    EXPECT_EQ(class_of(display, question), desktop_class) << "the question";

    app_.key_in(question, "Escape");
    ASSERT_TRUE(app_.wait_until_no_other_window()) << app_.report();
    ASSERT_TRUE(app_.wait_until_idle()) << app_.report();
    EXPECT_EQ(app_.out(), "");
    EXPECT_EQ(app_.err(), "");
    app_.close();
    EXPECT_EQ(app_.wait_for_exit(), 0) << app_.report();
}

// While the dialog is open the editor answers a ping, and where the dialog
// has been moved off the canvas the canvas is drawn again, white as it was.
TEST_F(SaveDialogX11Test, TheEditorAnswersPingsAndRedrawsWhileTheDialogIsOpen) {
    XWindow dialog = 0;
    ASSERT_TRUE(open_save_dialog(app_, dialog));
    EXPECT_TRUE(answers_ping(server_.display_name(), app_.window()))
        << "no answer to _NET_WM_PING while the dialog is open" << app_.report();
    EXPECT_EQ(app_.other_windows(), std::vector<XWindow>{dialog}) << "the dialog stays open";

    // Over the canvas's top-left corner first, then right of the canvas,
    // which leaves the canvas to be drawn again.
    const Rect window = app_.window_rect();
    const auto move_dialog = [&](int x, int y) {
        app_.xdotool({"windowmove", std::to_string(dialog), std::to_string(x), std::to_string(y)});
        return poll_until([&] {
            const Rect at = app_.rect_of(dialog);
            return at.x == x && at.y == y;
        });
    };
    ASSERT_TRUE(move_dialog(window.x + canvas_->x + 10, window.y + canvas_->y + 10))
        << app_.rect_of(dialog);
    ASSERT_TRUE(app_.wait_until_idle()) << app_.report();
    ASSERT_NE(app_.pixel(canvas_->x + 20, canvas_->y + 20), kWhite) << "the dialog covers the canvas";
    ASSERT_TRUE(move_dialog(window.x + canvas_->right() + 20, window.y)) << app_.rect_of(dialog);
    const auto canvas_is_white = [&] {
        const Image shot = app_.screenshot();
        for (int y = canvas_->y; y < canvas_->bottom(); ++y) {
            for (int x = canvas_->x; x < canvas_->right(); ++x) {
                if (shot.at(x, y) != kWhite) return false;
            }
        }
        return true;
    };
    EXPECT_TRUE(poll_until(canvas_is_white)) << "the canvas was not drawn again" << app_.report();
    app_.save_screenshot("dialog-moved-away");

    app_.key_in(dialog, "Escape");
    ASSERT_TRUE(app_.wait_until_no_other_window()) << app_.report();
    ASSERT_TRUE(app_.wait_until_idle()) << app_.report();
    EXPECT_EQ(app_.out(), "");
    EXPECT_EQ(app_.err(), "");
}

}  // namespace
}  // namespace e2e
