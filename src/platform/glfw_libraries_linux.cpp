#include "platform/glfw_libraries.h"

#include <cstdlib>

#include <GLFW/glfw3.h>

void choose_window_system() {
    if (!wayland_display_named(std::getenv("WAYLAND_DISPLAY"), std::getenv("XDG_SESSION_TYPE"))) {
        glfwInitHint(GLFW_PLATFORM, GLFW_PLATFORM_X11);
    }
}

// GLFW's Linux backend reads game controllers from /dev/input itself, with
// no thread of a library's own.
void keep_glfw_input_library_loaded() {}
