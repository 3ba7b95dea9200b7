// The system libraries GLFW loads for itself.
#pragma once

#include <string_view>

// Called once, before glfwInit: the window system GLFW connects to. With no
// Wayland display named, GLFW still tries Wayland first, and where there is
// no runtime folder either (sudo, ssh -X, cron) libwayland says so on
// standard error, a line that is none of the program's. The program then
// goes straight to X11. Where a Wayland display is named GLFW's own rule
// decides. Nothing on Windows.
void choose_window_system();

// Whether the environment names a Wayland display: WAYLAND_DISPLAY set and
// not empty, or XDG_SESSION_TYPE "wayland". The arguments are the two
// variables' values, null where unset.
inline bool wayland_display_named(const char* wayland_display, const char* session_type) {
    return (wayland_display != nullptr && *wayland_display != '\0') ||
           (session_type != nullptr && std::string_view(session_type) == "wayland");
}

// Called once, after glfwInit. On Windows GLFW opens XInput at start and asks
// it for game controllers, and under Wine that starts a thread inside
// xinput1_4.dll; glfwTerminate then frees the library, and Wine's unload
// lets that thread return into the unmapped library after it has reported
// its end, a crash as the program exits. The library is kept loaded until the
// process ends, which stops its thread first. Elsewhere it does nothing.
void keep_glfw_input_library_loaded();
