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
// position, the window's size and its focus; call right after
// ImGui_ImplGlfw_InitForOpenGL.
void measure_window_in_pixels(GLFWwindow* window);

// The GLFW side of a new frame, in place of ImGui_ImplGlfw_NewFrame: the
// time step, ImGui's display size in device pixels with no framebuffer
// scale of its own, and the pointer where the backend would give it. It
// asks the window system for nothing that GLFW's callbacks have told
// already: on X11 every size or focus query is a round trip to the server,
// and the backend makes three in every frame. The backend's own frame runs
// only to set the window's cursor, when ImGui asks for another than the
// last one set: on Wayland each setting is a request and a commit to the
// compositor (the window keeps its cursor, and on Wayland GLFW sets it
// again whenever the pointer enters).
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

// The window's size in its own units and its framebuffer's in device
// pixels, as GLFW's size callbacks last gave them (a minimised window may
// have no size), with the ratio between them.
struct WindowSizes {
    int width = 0;
    int height = 0;
    int framebuffer_width = 0;
    int framebuffer_height = 0;
    PixelsPerUnit ratio;
};
void set_window_size(WindowSizes& sizes, int width, int height);
void set_framebuffer_size(WindowSizes& sizes, int width, int height);

// A pointer position in window units converted to device pixels.
struct PixelPosition {
    double x = 0.0;
    double y = 0.0;
};
PixelPosition to_pixels(const WindowSizes& sizes, double x, double y);

// The sizes of the window measure_window_in_pixels was given.
const WindowSizes& window_sizes();
