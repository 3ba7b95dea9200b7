#include "platform/window_pixels.h"

#include <cfloat>

#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_impl_glfw.h>

namespace {

// The one window's sizes, kept from GLFW's size callbacks.
WindowSizes g_sizes;

// Whether the pointer is over the window, as the last enter or leave said.
bool g_pointer_inside = false;

// Whether the window has the focus, as the last focus event said.
bool g_focused = false;

// The time of the last frame, by GLFW's clock; 0 before the first.
double g_time = 0.0;

// The cursor ImGui's backend last set on the window; none before the first
// frame.
ImGuiMouseCursor g_cursor_set = ImGuiMouseCursor_COUNT;

// The pointer's last position over the window, in window units, as GLFW
// gave it.
double g_pointer_x = 0.0;
double g_pointer_y = 0.0;

void pointer_to_imgui(GLFWwindow* window, double x, double y) {
    g_pointer_x = x;
    g_pointer_y = y;
    const PixelPosition at = to_pixels(g_sizes, x, y);
    ImGui_ImplGlfw_CursorPosCallback(window, at.x, at.y);
}

// The sizes changed: the pointer, which has not moved, now lies over other
// device pixels. A scale change may come as a new framebuffer size alone,
// with no motion after it, and a click then must act on the pixel under the
// pointer, as converted at the new ratio.
void pointer_after_resize(GLFWwindow* window) {
    if (g_pointer_inside) pointer_to_imgui(window, g_pointer_x, g_pointer_y);
}

}  // namespace

PixelsPerUnit pixels_per_unit(int window_width, int window_height, int framebuffer_width,
                              int framebuffer_height) {
    // A minimised window has no size: nothing to convert until it has one.
    if (window_width <= 0 || window_height <= 0 || framebuffer_width <= 0 ||
        framebuffer_height <= 0) {
        return {};
    }
    return {static_cast<float>(framebuffer_width) / static_cast<float>(window_width),
            static_cast<float>(framebuffer_height) / static_cast<float>(window_height)};
}

void set_window_size(WindowSizes& sizes, int width, int height) {
    sizes.width = width;
    sizes.height = height;
    sizes.ratio = pixels_per_unit(sizes.width, sizes.height, sizes.framebuffer_width,
                                  sizes.framebuffer_height);
}

void set_framebuffer_size(WindowSizes& sizes, int width, int height) {
    sizes.framebuffer_width = width;
    sizes.framebuffer_height = height;
    sizes.ratio = pixels_per_unit(sizes.width, sizes.height, sizes.framebuffer_width,
                                  sizes.framebuffer_height);
}

PixelPosition to_pixels(const WindowSizes& sizes, double x, double y) {
    return {x * static_cast<double>(sizes.ratio.x), y * static_cast<double>(sizes.ratio.y)};
}

const WindowSizes& window_sizes() { return g_sizes; }

void measure_window_in_pixels(GLFWwindow* window) {
    // Asked once; from here on the callbacks tell every change.
    int width = 0;
    int height = 0;
    glfwGetWindowSize(window, &width, &height);
    set_window_size(g_sizes, width, height);
    glfwGetFramebufferSize(window, &width, &height);
    set_framebuffer_size(g_sizes, width, height);
    g_focused = glfwGetWindowAttrib(window, GLFW_FOCUSED) == GLFW_TRUE;
    glfwSetWindowSizeCallback(window, [](GLFWwindow* changed, int w, int h) {
        set_window_size(g_sizes, w, h);
        pointer_after_resize(changed);
    });
    glfwSetFramebufferSizeCallback(window, [](GLFWwindow* changed, int w, int h) {
        set_framebuffer_size(g_sizes, w, h);
        pointer_after_resize(changed);
    });
    glfwSetWindowFocusCallback(window, [](GLFWwindow* w, int focused) {
        g_focused = focused == GLFW_TRUE;
        ImGui_ImplGlfw_WindowFocusCallback(w, focused);
    });
    glfwSetCursorPosCallback(window, pointer_to_imgui);
    glfwSetCursorEnterCallback(window, [](GLFWwindow* w, int entered) {
        g_pointer_inside = entered == GLFW_TRUE;
        ImGui_ImplGlfw_CursorEnterCallback(w, entered);
        // On entering, ImGui's backend goes back to the last position it
        // was given, which may be one it read unconverted while the pointer
        // was away (see below); where the pointer entered, converted, wins.
        // GLFW knows that place by now on every system: X11 and Windows ask
        // for the pointer's position, and on Wayland it comes with the enter
        // (which our GLFW build takes; see scripts/patches/).
        if (g_pointer_inside) {
            double x = 0.0;
            double y = 0.0;
            glfwGetCursorPos(w, &x, &y);
            pointer_to_imgui(w, x, y);
        }
    });
}

int swap_interval() {
#ifdef GLFW_PLATFORM_WAYLAND  // GLFW 3.4 on; the Windows build's GLFW is older
    if (glfwGetPlatform() == GLFW_PLATFORM_WAYLAND) return 0;
#endif
    return 1;
}

void new_window_frame(GLFWwindow* window) {
    ImGuiIO& io = ImGui::GetIO();
    // The cursor the last frame asked for, which the backend sets now.
    const ImGuiMouseCursor wanted = ImGui::GetMouseCursor();
    if (wanted != g_cursor_set) {
        ImGui_ImplGlfw_NewFrame();
        g_cursor_set = wanted;
    } else if (g_focused && !g_pointer_inside) {
        // What the backend does while the window has the focus and the
        // pointer is elsewhere: it gives ImGui the pointer's position.
        double x = 0.0;
        double y = 0.0;
        glfwGetCursorPos(window, &x, &y);
        const PixelPosition at = to_pixels(g_sizes, x, y);
        io.AddMousePosEvent(static_cast<float>(at.x), static_cast<float>(at.y));
    }

    // The time step as the backend takes it: GLFW's clock may stand still
    // or step back on some machines.
    double now = glfwGetTime();
    if (now <= g_time) now = g_time + 0.00001;
    io.DeltaTime = g_time > 0.0 ? static_cast<float>(now - g_time) : 1.0f / 60.0f;
    g_time = now;

    io.DisplaySize = ImVec2(static_cast<float>(g_sizes.framebuffer_width),
                            static_cast<float>(g_sizes.framebuffer_height));
    io.DisplayFramebufferScale = ImVec2(1.0f, 1.0f);
    // A Wayland client learns nothing of the pointer outside its window:
    // GLFW reports the last position inside, which is handed on above (and
    // by the backend's frame) while the window has the focus. On X11 that
    // position lies outside the window and nothing is under it; here nothing
    // is either.
#ifdef GLFW_PLATFORM_WAYLAND  // GLFW 3.4 on; the Windows build's GLFW is older
    if (glfwGetPlatform() == GLFW_PLATFORM_WAYLAND && !g_pointer_inside) {
        io.AddMousePosEvent(-FLT_MAX, -FLT_MAX);
    }
#endif
}
