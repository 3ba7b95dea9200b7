// A change of the display scale while the program runs, on X11: the desktop
// announces a new Xft.dpi on the root window (as GNOME's settings daemon
// does, and xrdb -merge here), and the program then looks exactly as one
// started at that scale: its fonts drawn afresh at the new size, the window
// the same size in points, every square crisp; also when the window manager
// grows its frame after the window's resize. Also the window system the
// program takes where a compositor runs but none is named.
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "e2e/e2e_harness.h"
#include "e2e/wayland_session.h"
#include "harness/test_paths.h"

// After GoogleTest, whose names Xlib's macros would take.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#undef None
#undef Bool
#undef Status

namespace e2e {
namespace {

namespace fs = std::filesystem;

// Sets Xft.dpi in the root window's resources, as a desktop announces a new
// display scale.
::testing::AssertionResult announce_dpi(const XServer& server, int dpi) {
    TempDir dir("pindle-xrdb-");
    const fs::path resources = dir.path() / "resources";
    std::ofstream(resources) << "Xft.dpi: " << dpi << "\n";
    if (run_tool({"xrdb", "-nocpp", "-merge", resources.string()}, server.display_name()) != 0) {
        return ::testing::AssertionFailure() << "xrdb could not set Xft.dpi " << dpi;
    }
    return ::testing::AssertionSuccess();
}

// The pixels in which two screenshots differ; -1 if their sizes do.
int differing_pixels(const Image& a, const Image& b) {
    if (a.width != b.width || a.height != b.height) return -1;
    int differing = 0;
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x) differing += a.at(x, y) == b.at(x, y) ? 0 : 1;
    return differing;
}

std::string size_of(const Rect& rect) {
    std::ostringstream out;
    out << rect.width << " x " << rect.height;
    return out.str();
}

// Started at one Xft.dpi, switched to another while it runs, the window
// takes the new size in pixels for its 1280 x 720 points and shows, pixel
// for pixel, what a program started at the new dpi shows: text, panels,
// canvas and palette squares. A program that kept its old fonts, its old
// sizes or its old window would differ.
TEST(ScaleChangeE2E, AnXftDpiChangeShowsWhatAProgramStartedAtTheNewScaleShows) {
    struct Case {
        const char* name;
        XServer::Scale screen;  // big enough for the larger window
        int from_dpi;
        int to_dpi;
    };
    const Case cases[] = {
        {"100 % to 150 %", XServer::Scale::Percent150, 96, 144},
        {"150 % to 100 %", XServer::Scale::Percent150, 144, 96},
        {"100 % to 200 %", XServer::Scale::Percent200, 96, 192},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        XServer server(c.screen);
        const Rect expected{0, 0, 1280 * c.to_dpi / 96, 720 * c.to_dpi / 96};

        ASSERT_TRUE(announce_dpi(server, c.from_dpi));
        Image changed;
        {
            App app(server);
            ASSERT_TRUE(start_with_pointer_parked(app)) << app.report();
            ASSERT_EQ(size_of(app.window_rect()),
                      size_of({0, 0, 1280 * c.from_dpi / 96, 720 * c.from_dpi / 96}))
                << app.report();
            app.save_screenshot("before");
            ASSERT_TRUE(announce_dpi(server, c.to_dpi));
            EXPECT_TRUE(poll_until([&] { return size_of(app.window_rect()) == size_of(expected); }))
                << "the window is " << size_of(app.window_rect()) << ", not "
                << size_of(expected) << app.report();
            ASSERT_TRUE(app.wait_until_idle()) << app.report();
            park_pointer(app);
            ASSERT_TRUE(app.wait_until_idle()) << app.report();
            changed = app.save_screenshot("changed");
            ASSERT_TRUE(app.running()) << app.report();
            EXPECT_EQ(app.err(), "");
            app.close();
            ASSERT_EQ(app.wait_for_exit(), 0) << app.report();
        }

        App started(server);
        ASSERT_TRUE(start_with_pointer_parked(started)) << started.report();
        const Image fresh = started.save_screenshot("started-at-the-new-scale");
        EXPECT_EQ(differing_pixels(changed, fresh), 0)
            << "changed " << changed.width << " x " << changed.height << ", started "
            << fresh.width << " x " << fresh.height << started.report();
        started.close();
        EXPECT_EQ(started.wait_for_exit(), 0) << started.report();
    }
}

// The part of a window manager that the frame below needs, played by the
// test: it says on the root window that it keeps _NET_FRAME_EXTENTS, which
// it then sets on the program's window when told.
void announce_frame_extents(const XServer& server) {
    Display* display = server.connection();
    Window root = server.root();
    Atom extents = XInternAtom(display, "_NET_FRAME_EXTENTS", False);
    XChangeProperty(display, root, XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False),
                    XA_WINDOW, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&root), 1);
    XChangeProperty(display, root, XInternAtom(display, "_NET_SUPPORTED", False), XA_ATOM, 32,
                    PropModeReplace, reinterpret_cast<unsigned char*>(&extents), 1);
    XSync(display, False);
}

void set_title_bar(Display* display, XWindow window, long height) {
    long extents[4] = {0, 0, height, 0};  // left, right, top, bottom
    XChangeProperty(display, window, XInternAtom(display, "_NET_FRAME_EXTENTS", False),
                    XA_CARDINAL, 32, PropModeReplace, reinterpret_cast<unsigned char*>(extents), 4);
}

void set_title_bar(const XServer& server, XWindow window, long height) {
    set_title_bar(server.connection(), window, height);
    XSync(server.connection(), False);
}

void resize_window(const XServer& server, XWindow window, int width, int height) {
    XResizeWindow(server.connection(), window, static_cast<unsigned>(width),
                  static_cast<unsigned>(height));
    XSync(server.connection(), False);
}

// The window manager's own change of its frame: a taller title bar in the
// same outer size, so a client area that much shorter, both done while it
// holds the server, as a window manager does, so that no client comes in
// between.
void grow_title_bar(const XServer& server, XWindow window, bool frame_first, const Rect& client,
                    long from, long to) {
    Display* display = server.connection();
    const auto cut = static_cast<unsigned>(client.height - (to - from));
    XGrabServer(display);
    if (frame_first) set_title_bar(display, window, to);
    XResizeWindow(display, window, static_cast<unsigned>(client.width), cut);
    if (!frame_first) set_title_bar(display, window, to);
    XUngrabServer(display);
    XSync(display, False);
}

// A window manager that scales its frame too (mutter under Xwayland doubles
// its 37-pixel title bar when the scale goes from 1 to 2) may do so after
// the program's resize for the new scale; it keeps its frame's outer size
// and takes the growth from the client area. The program's window then
// still ends at 1280 x 720 points: it asks for that size again, once. A
// window the user resized in between keeps the user's size.
TEST(ScaleChangeE2E, AFrameThatGrowsAfterTheResizeLeavesTheClientAreaWhole) {
    struct Case {
        const char* name;
        bool frame_before_cut;      // the window manager's order of its two changes
        std::optional<Rect> user;   // a size the user gave the window in between
        Rect expected;
    };
    const Case cases[] = {
        {"frame set, then the client cut", true, std::nullopt, {0, 0, 2560, 1440}},
        {"client cut, then the frame set", false, std::nullopt, {0, 0, 2560, 1440}},
        {"resized by the user first", true, Rect{0, 0, 2400, 1300}, {0, 0, 2400, 1300 - 37}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        XServer server(XServer::Scale::Percent200);
        ASSERT_TRUE(announce_dpi(server, 96));
        announce_frame_extents(server);
        App app(server);
        ASSERT_TRUE(start_with_pointer_parked(app)) << app.report();
        set_title_bar(server, app.window(), 37);
        ASSERT_TRUE(app.wait_until_idle()) << app.report();

        ASSERT_TRUE(announce_dpi(server, 192));
        ASSERT_TRUE(poll_until([&] { return size_of(app.window_rect()) == "2560 x 1440"; }))
            << "the window is " << size_of(app.window_rect()) << app.report();
        ASSERT_TRUE(app.wait_until_idle()) << app.report();
        if (c.user) {
            resize_window(server, app.window(), c.user->width, c.user->height);
            ASSERT_TRUE(poll_until([&] { return size_of(app.window_rect()) == size_of(*c.user); }))
                << "the window is " << size_of(app.window_rect()) << app.report();
            ASSERT_TRUE(app.wait_until_idle()) << app.report();
        }

        grow_title_bar(server, app.window(), c.frame_before_cut, app.window_rect(), 37, 74);
        poll_until([&] { return size_of(app.window_rect()) == size_of(c.expected); });
        ASSERT_TRUE(app.wait_until_idle()) << app.report();
        EXPECT_EQ(size_of(app.window_rect()), size_of(c.expected)) << app.report();
        EXPECT_EQ(app.err(), "");
        app.close();
        EXPECT_EQ(app.wait_for_exit(), 0) << app.report();
    }
}

// A compositor runs and its socket is in the runtime folder under the name
// libwayland tries when none is given (wayland-0), but the environment names
// no Wayland display: the program opens on X11, the display it was given,
// and says nothing on standard error.
TEST(ScaleChangeE2E, ACompositorsSocketThatNothingNamesLeavesTheProgramOnX11) {
    if (!on_path("sway")) GTEST_SKIP() << "sway is not installed";
    Sway sway(1);
    ASSERT_FALSE(sway.socket().empty());
    const fs::path runtime = sway.socket().parent_path();
    const fs::path default_socket = runtime / "wayland-0";
    if (sway.socket() != default_socket) fs::create_symlink(sway.socket(), default_socket);

    XServer server;
    App app(server);
    app.command = {"env", "-u", "WAYLAND_DISPLAY", "-u", "XDG_SESSION_TYPE",
                   "XDG_RUNTIME_DIR=" + runtime.string(), test_paths::kProgram};
    app.start();
    ASSERT_TRUE(app.wait_for_canvas()) << "no window on X11" << app.report();
    app.close();
    ASSERT_EQ(app.wait_for_exit(), 0) << app.report();
    EXPECT_EQ(app.err(), "");
}

}  // namespace
}  // namespace e2e
