// How the desktop knows the window: docks, task bars and Alt+Tab match a
// window to its launcher by the X11 class, which the desktop entry names in
// StartupWMClass, and show the icon the window carries in _NET_WM_ICON.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "e2e/e2e_harness.h"
#include "harness/test_paths.h"

// After gtest, whose names Xlib's macros (None) would take.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace e2e {
namespace {

namespace fs = std::filesystem;

// _NET_WM_ICON: images one after another, each its width, its height and
// then one ARGB value a pixel; RGBA here, keyed by the side.
std::map<long, std::vector<std::uint8_t>> window_icons(Display* display, XWindow window) {
    std::map<long, std::vector<std::uint8_t>> icons;
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    const Atom property = XInternAtom(display, "_NET_WM_ICON", False);
    if (XGetWindowProperty(display, window, property, 0, 1L << 24, False, XA_CARDINAL, &type, &format,
                           &count, &after, &data) != Success ||
        data == nullptr) {
        return icons;
    }
    // Format 32 comes as C longs, whatever their size.
    const auto* values = reinterpret_cast<const unsigned long*>(data);
    for (unsigned long at = 0; at + 2 <= count;) {
        const long width = static_cast<long>(values[at]);
        const long height = static_cast<long>(values[at + 1]);
        at += 2;
        if (width <= 0 || height <= 0 || at + static_cast<unsigned long>(width * height) > count) break;
        std::vector<std::uint8_t> rgba;
        for (long i = 0; i < width * height; ++i, ++at) {
            const unsigned long argb = values[at];
            rgba.push_back(static_cast<std::uint8_t>(argb >> 16));
            rgba.push_back(static_cast<std::uint8_t>(argb >> 8));
            rgba.push_back(static_cast<std::uint8_t>(argb));
            rgba.push_back(static_cast<std::uint8_t>(argb >> 24));
        }
        icons[width == height ? width : -1] = std::move(rgba);
    }
    XFree(data);
    return icons;
}

TEST(WindowIdentityE2eTest, ClassMatchesTheDesktopEntryAndTheIconIsTheApplicationIcon) {
    XServer server;
    App app(server);
    app.command = {test_paths::kProgram};
    app.start();
    ASSERT_TRUE(app.wait_for_canvas()) << app.report();
    Display* display = server.connection();

    // Both parts of WM_CLASS, so that any dock's rule finds it.
    XClassHint hint{};
    ASSERT_NE(XGetClassHint(display, app.window(), &hint), 0);
    const std::string instance = hint.res_name != nullptr ? hint.res_name : "";
    const std::string klass = hint.res_class != nullptr ? hint.res_class : "";
    if (hint.res_name != nullptr) XFree(hint.res_name);
    if (hint.res_class != nullptr) XFree(hint.res_class);
    EXPECT_EQ(instance, PINDLE_APP_ID);
    EXPECT_EQ(klass, PINDLE_APP_ID);
    EXPECT_EQ(desktop_key("StartupWMClass"), klass) << "the desktop entry names the window's class";
    EXPECT_EQ(fs::path(test_paths::kDesktopEntry).stem(), klass) << "and is named after it";

    // Every size of the installed icon, pixel for pixel. The window takes
    // its icon once its first frame is on screen.
    std::map<long, std::vector<std::uint8_t>> icons;
    poll_until([&] {
        icons = window_icons(display, app.window());
        return !icons.empty();
    });
    for (const long side : {16, 24, 32, 48, 64, 128, 256}) {
        SCOPED_TRACE(std::to_string(side) + " pixels");
        const std::string size = std::to_string(side) + "x" + std::to_string(side);
        std::string error;
        const std::vector<std::uint8_t> installed =
            read_png_rgba(fs::path(test_paths::kIconFolder) / size / "apps" / "pindle.png", error)
                .value_or(std::vector<std::uint8_t>{});
        ASSERT_EQ(installed.size(), static_cast<std::size_t>(side * side * 4))
            << "the installed icon " << error;
        const auto icon = icons.find(side);
        ASSERT_NE(icon, icons.end()) << "no icon of this size on the window";
        EXPECT_TRUE(icon->second == installed) << "the window's icon differs from the installed one";
    }
    EXPECT_EQ(icons.size(), 7u);

    app.close();
    EXPECT_EQ(app.wait_for_exit(), 0) << app.report();
}

}  // namespace
}  // namespace e2e
