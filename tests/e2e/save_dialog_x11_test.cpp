// The save dialog on X11 as the desktop sees it: a dialog of the editor's
// window (WM_TRANSIENT_FOR), known by the program's desktop id (WM_CLASS),
// and an editor that answers the window manager's pings and redraws itself
// while the dialog is open, even when the ping arrives as the editor redraws.
// A dialog that cannot open its display says so.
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
#include <X11/Xauth.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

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

// A window manager's connection, listening on the root window for the
// answers to its pings (_NET_WM_PING), which clients send there.
class PingingWindowManager {
public:
    explicit PingingWindowManager(const std::string& display_name)
        : display_(XOpenDisplay(display_name.c_str())) {
        if (display_ == nullptr) return;
        XSelectInput(display_, DefaultRootWindow(display_), SubstructureNotifyMask);
        protocols_ = XInternAtom(display_, "WM_PROTOCOLS", False);
        ping_ = XInternAtom(display_, "_NET_WM_PING", False);
    }
    ~PingingWindowManager() {
        if (display_ != nullptr) XCloseDisplay(display_);
    }
    PingingWindowManager(const PingingWindowManager&) = delete;
    PingingWindowManager& operator=(const PingingWindowManager&) = delete;

    Display* display() const { return display_; }

    // Sends `window` a ping with the stamp `stamp`; call answered() after.
    void ping(XWindow window, long stamp) {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = window;
        event.xclient.message_type = protocols_;
        event.xclient.format = 32;
        event.xclient.data.l[0] = static_cast<long>(ping_);
        event.xclient.data.l[1] = stamp;
        event.xclient.data.l[2] = static_cast<long>(window);
        XSendEvent(display_, window, False, NoEventMask, &event);
        XFlush(display_);
    }

    // Waits up to `timeout` for the answer to the ping of `stamp`.
    bool answered(XWindow window, long stamp, Milliseconds timeout) {
        bool answered = false;
        poll_until(
            [&] {
                while (!answered && XPending(display_) > 0) {
                    XEvent got{};
                    XNextEvent(display_, &got);
                    answered = got.type == ClientMessage &&
                               got.xclient.message_type == protocols_ &&
                               static_cast<Atom>(got.xclient.data.l[0]) == ping_ &&
                               got.xclient.data.l[1] == stamp &&
                               static_cast<XWindow>(got.xclient.data.l[2]) == window;
                }
                return answered;
            },
            timeout, Milliseconds{5});
        return answered;
    }

private:
    Display* display_;
    Atom protocols_ = 0;
    Atom ping_ = 0;
};

// Sends `window` a window manager's ping from a connection of its own and
// waits for the answer.
bool answers_ping(const std::string& display_name, XWindow window) {
    PingingWindowManager manager(display_name);
    if (manager.display() == nullptr) return false;
    constexpr long kStamp = 424242;
    manager.ping(window, kStamp);
    return manager.answered(window, kStamp, kTimeout);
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

// While the dialog is open, a ping arrives as the editor redraws its window:
// an expose makes it present its last frame again, and the swap of its
// buffers waits for an answer of the X server, here held back by a server
// grab until the ping is on its way. The ping then is read off the socket
// along with that answer, into the connection's queue, where the socket
// no longer shows it. It is still answered within a second.
TEST_F(SaveDialogX11Test, APingArrivingAsTheEditorRedrawsIsAnsweredAtOnce) {
    XWindow dialog = 0;
    ASSERT_TRUE(open_save_dialog(app_, dialog));
    PingingWindowManager manager(server_.display_name());
    ASSERT_NE(manager.display(), nullptr);
    Display* display = manager.display();
    struct Case {
        const char* name;
        bool grab;  // the server held while the ping goes out
    };
    const Case cases[] = {{"as the editor waits for the server", true},
                          {"after the redraw", false}};
    long stamp = 1000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ++stamp;
        XClearArea(display, app_.window(), 0, 0, 0, 0, True);
        if (c.grab) XGrabServer(display);
        XFlush(display);
        // The editor takes the expose and, its swap waiting on the server,
        // sleeps.
        ASSERT_TRUE(app_.wait_until_idle()) << app_.report();
        manager.ping(app_.window(), stamp);
        if (c.grab) {
            XUngrabServer(display);
            XFlush(display);
        }
        EXPECT_TRUE(manager.answered(app_.window(), stamp, Milliseconds{1000}))
            << "ping not answered within a second" << app_.report();
    }
    EXPECT_EQ(app_.other_windows(), std::vector<XWindow>{dialog}) << "the dialog stays open";
    app_.key_in(dialog, "Escape");
    ASSERT_TRUE(app_.wait_until_no_other_window()) << app_.report();
    EXPECT_EQ(app_.err(), "");
}

// GTK starts at the first save, with a connection of its own to the display;
// where the X server takes no more connections from this machine by then,
// the save fails with the reason on standard error, as every save that was
// not cancelled ends in one line, and the editor goes on.
TEST_F(SaveDialogX11Test, ADialogThatCannotOpenItsDisplayPrintsTheFailure) {
    Display* display = server_.connection();
    int event_base = 0;
    int error_base = 0;
    int major = 0;
    int minor = 0;
    ASSERT_TRUE(XTestQueryExtension(display, &event_base, &error_base, &major, &minor));
    // File > Save under the pointer while every tool may still connect.
    std::vector<Rect> entries;
    ASSERT_TRUE(open_menu(app_, Menu::File, entries));
    ASSERT_EQ(entries.size(), 4u);
    const Rect save = entries[2];
    app_.move_pointer(save.centre_x(), save.centre_y());
    ASSERT_TRUE(app_.wait_until_idle()) << app_.report();
    // xhost -local: no new connection from this machine, while those open
    // (the editor's, the tests') stay.
    char no_address[] = "";
    XHostAddress local{};
    local.family = FamilyLocalHost;
    local.address = no_address;
    XRemoveHost(display, &local);
    XEnableAccessControl(display);
    XSync(display, False);
    ASSERT_EQ(XOpenDisplay(server_.display_name().c_str()), nullptr)
        << "the server still takes new connections";

    // The click through the connection the tests hold.
    XTestFakeButtonEvent(display, 1, True, CurrentTime);
    XTestFakeButtonEvent(display, 1, False, CurrentTime);
    XFlush(display);
    const std::string line = "Failed to save image: GTK cannot open display " +
                             server_.display_name() + "\n";
    EXPECT_TRUE(poll_until([&] { return app_.err().find(line) != std::string::npos; }))
        << "no line \"" << line << "\"" << app_.report();
    ASSERT_TRUE(app_.running()) << app_.report();
    EXPECT_EQ(app_.out(), "");
    XAddHost(display, &local);
    XSync(display, False);
    ASSERT_TRUE(app_.wait_until_idle()) << app_.report();
    EXPECT_TRUE(app_.other_windows().empty()) << "a dialog opened after all";
    app_.close();
    EXPECT_EQ(app_.wait_for_exit(), 0) << app_.report();
}

}  // namespace
}  // namespace e2e
