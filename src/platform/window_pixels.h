// ImGui in the window's device pixels on every window system.
//
// The program lays out and draws in device pixels, with sizes in points
// multiplied by the display scale. On X11 and Windows a GLFW window measures
// its size and pointer positions in device pixels already. On Wayland it
// measures them in the compositor's logical units and its framebuffer holds
// the output's device pixels (1.5 per unit at 150 %): there ImGui's display
// size and every pointer position are converted, so that the same rules
// give the same pixels everywhere.
#pragma once

struct GLFWwindow;

// Puts itself between GLFW and ImGui's GLFW backend for the pointer's
// position; call right after ImGui_ImplGlfw_InitForOpenGL.
void measure_window_in_pixels(GLFWwindow* window);

// The GLFW side of a new frame, in place of ImGui_ImplGlfw_NewFrame alone:
// the backend's frame, then ImGui's display size in device pixels, with no
// framebuffer scale of its own. The backend sets the window's cursor in
// every frame, and on Wayland each setting is a request and a commit to the
// compositor; here it sets it only when ImGui asks for another cursor than
// the last one set (the window keeps it, and on Wayland GLFW sets it again
// whenever the pointer enters).
void new_window_frame(GLFWwindow* window);

// The swap interval for the window's buffers: 1 (vertical sync) where a
// swap may tear, 0 on Wayland, where the compositor only ever shows whole
// frames, and where waiting for its frame event would block a swap in a
// window that is not shown (covered or on another workspace) for good.
int swap_interval();

// Device pixels per window unit in x and y: the framebuffer over the window.
struct PixelsPerUnit {
    float x = 1.0f;
    float y = 1.0f;
};
PixelsPerUnit pixels_per_unit(int window_width, int window_height, int framebuffer_width,
                              int framebuffer_height);
