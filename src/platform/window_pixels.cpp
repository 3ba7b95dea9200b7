#include "platform/window_pixels.h"

#include <cfloat>

#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_impl_glfw.h>

namespace {

// Whether the pointer is over the window, as the last enter or leave said.
bool g_pointer_inside = false;

// The cursor ImGui's backend last set on the window; none before the first
// frame.
ImGuiMouseCursor g_cursor_set = ImGuiMouseCursor_COUNT;

PixelsPerUnit window_pixels_per_unit(GLFWwindow* window) {
    int width = 0;
    int height = 0;
    int framebuffer_width = 0;
    int framebuffer_height = 0;
    glfwGetWindowSize(window, &width, &height);
    glfwGetFramebufferSize(window, &framebuffer_width, &framebuffer_height);
    return pixels_per_unit(width, height, framebuffer_width, framebuffer_height);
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

void measure_window_in_pixels(GLFWwindow* window) {
    glfwSetCursorPosCallback(window, [](GLFWwindow* w, double x, double y) {
        const PixelsPerUnit ratio = window_pixels_per_unit(w);
        ImGui_ImplGlfw_CursorPosCallback(w, x * ratio.x, y * ratio.y);
    });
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
            const PixelsPerUnit ratio = window_pixels_per_unit(w);
            ImGui_ImplGlfw_CursorPosCallback(w, x * ratio.x, y * ratio.y);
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
    const bool same_cursor = wanted == g_cursor_set;
    if (same_cursor) io.ConfigFlags |= ImGuiConfigFlags_NoMouseCursorChange;
    ImGui_ImplGlfw_NewFrame();
    if (same_cursor) io.ConfigFlags &= ~ImGuiConfigFlags_NoMouseCursorChange;
    g_cursor_set = wanted;

    int width = 0;
    int height = 0;
    glfwGetFramebufferSize(window, &width, &height);
    io.DisplaySize = ImVec2(static_cast<float>(width), static_cast<float>(height));
    io.DisplayFramebufferScale = ImVec2(1.0f, 1.0f);
    // A Wayland client learns nothing of the pointer outside its window:
    // GLFW reports the last position inside, which ImGui's backend hands on
    // while the window has the focus, unconverted. On X11 that position lies
    // outside the window and nothing is under it; here nothing is either.
#ifdef GLFW_PLATFORM_WAYLAND  // GLFW 3.4 on; the Windows build's GLFW is older
    if (glfwGetPlatform() == GLFW_PLATFORM_WAYLAND && !g_pointer_inside) {
        io.AddMousePosEvent(-FLT_MAX, -FLT_MAX);
    }
#endif
}
