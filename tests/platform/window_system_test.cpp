// Which window system the program asks GLFW for: X11 straight away unless
// the environment names a Wayland display.
#include <string>

#include <gtest/gtest.h>

#include "platform/glfw_libraries.h"

namespace {

TEST(WindowSystem, WaylandOnlyWhereTheEnvironmentNamesIt) {
    struct Case {
        const char* name;
        const char* wayland_display;  // null: unset
        const char* session_type;
        bool named;
    };
    const Case cases[] = {
        {"nothing set (sudo, ssh -X, cron)", nullptr, nullptr, false},
        {"an X11 session", nullptr, "x11", false},
        {"a terminal session", nullptr, "tty", false},
        {"an empty display name", "", nullptr, false},
        {"a display name", "wayland-0", nullptr, true},
        {"an absolute socket", "/run/user/1000/wayland-1", "x11", true},
        {"a Wayland session without a display name", nullptr, "wayland", true},
        {"a Wayland session", "wayland-0", "wayland", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(wayland_display_named(c.wayland_display, c.session_type), c.named) << c.name;
    }
}

}  // namespace
