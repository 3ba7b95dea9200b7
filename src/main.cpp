// Pindle: opens the window, runs the frame loop, and hands every frame to the
// editor's update.
#include <cstdint>
#include <cstdio>
#include <exception>
#include <memory>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include <GLFW/glfw3.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <imgui_impl_glfw.h>
#include <imgui_impl_opengl3.h>

#include "editor/pixel_editor.h"
#include "files/palette_file.h"
#include "platform/app_icon.h"
#include "platform/console.h"
#include "platform/glfw_libraries.h"
#include "platform/gl_texture_store.h"
#include "platform/save_dialog.h"
#include "platform/window_pixels.h"
#include "text/font_faces.h"
#include "text/text_layout.h"
#include "ui/app.h"
#include "ui/font_atlas.h"
#include "ui/frame_loop.h"

namespace {

std::string g_glfw_error = "unknown error";

struct Loop {
    GLFWwindow* window = nullptr;
    FontFaces* faces = nullptr;
    PixelEditor editor;
    AppContext app;
    FrameLoop frames;
    FrameSteps steps;
    bool fonts_dirty = false;
    // The font atlas's texture, once the renderer has made it.
    std::uintptr_t atlas_texture = 0;
    // A display scale reported by GLFW, taken at the next frame's start.
    float new_scale = 0.0f;
    // An exception from a frame drawn inside a window callback, for the loop
    // to rethrow.
    std::exception_ptr failure;
    // True while a frame is drawn from inside GLFW's event handling, where
    // GLFW must not be asked for events.
    bool in_callback = false;
};

void build_frame(Loop& loop) {
    if (loop.new_scale > 0.0f) {
        apply_display_scale(loop.app, loop.new_scale);
        loop.new_scale = 0.0f;
    }
    ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
    if (loop.fonts_dirty) {
        loop.fonts_dirty = false;
        load_fonts(*loop.faces, loop.app.scale);
        // The renderer's first frame makes the atlas's texture, with its
        // shaders; after that it is made again here.
        if (loop.atlas_texture != 0) {
            ImGui_ImplOpenGL3_DestroyFontsTexture();
            ImGui_ImplOpenGL3_CreateFontsTexture();
        }
        loop.frames.present_next = true;
    }
    ImGui_ImplOpenGL3_NewFrame();
    const auto atlas_texture = reinterpret_cast<std::uintptr_t>(atlas.TexID);
    if (atlas_texture != loop.atlas_texture) {
        sample_as_store_textures(atlas_texture);
        loop.atlas_texture = atlas_texture;
    }
    // Once the atlas is on the graphics card its CPU copy and the font files
    // read to build it are no longer needed.
    if (atlas.TexPixelsAlpha8 != nullptr || atlas.TexPixelsRGBA32 != nullptr) {
        atlas.ClearInputData();
        atlas.ClearTexData();
    }
    new_window_frame(loop.window);
    ImGui::NewFrame();
    update(loop.editor, loop.app);
    ImGui::Render();
}

void present_frame(Loop& loop) {
    const WindowSizes& sizes = window_sizes();
    glViewport(0, 0, sizes.framebuffer_width, sizes.framebuffer_height);
    glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
    glfwSwapBuffers(loop.window);
}

// The last frame presented again as it was, from the top-left corner of the
// window at its present size: while the save dialog is open no frame may
// run, yet an exposed or resized window must still show the editor. ImGui's
// draw data stays as the last frame left it until the next one begins.
void present_last_frame(Loop& loop) {
    ImDrawData* data = ImGui::GetDrawData();
    const int width = window_sizes().framebuffer_width;
    const int height = window_sizes().framebuffer_height;
    if (data == nullptr || !data->Valid || !should_draw(width, height)) return;
    const ImVec2 drawn = data->DisplaySize;
    data->DisplaySize = ImVec2(static_cast<float>(width) / data->FramebufferScale.x,
                               static_cast<float>(height) / data->FramebufferScale.y);
    present_frame(loop);
    data->DisplaySize = drawn;
}

// Waits for window events as long as the frame loop allows.
void collect_events(double wait) {
    if (wait == 0.0) {
        glfwPollEvents();
    } else if (wait < 0.0) {
        glfwWaitEvents();
    } else {
        glfwWaitEventsTimeout(wait);
    }
}

// The window names itself as the desktop entry is named (X11 WM_CLASS, which
// the entry's StartupWMClass repeats), so docks and task switchers match it to
// its launcher, and carries the application icon at every size it is drawn
// in. Hints are given before the window is made, the icon after.
void name_the_window() {
    glfwWindowHintString(GLFW_X11_CLASS_NAME, PINDLE_APP_ID);
    glfwWindowHintString(GLFW_X11_INSTANCE_NAME, PINDLE_APP_ID);
}

void give_the_window_its_icon(GLFWwindow* window) {
#ifdef GLFW_PLATFORM_WAYLAND  // GLFW 3.4 on; the Windows build's GLFW is older
    // A Wayland window has no icon of its own: the desktop shows the entry's,
    // found by the app_id.
    if (glfwGetPlatform() == GLFW_PLATFORM_WAYLAND) return;
#endif
    std::vector<AppIconImage> images = app_icon_images();
    std::vector<GLFWimage> icons;
    for (AppIconImage& image : images) icons.push_back(GLFWimage{image.side, image.side, image.rgba.data()});
    glfwSetWindowIcon(window, static_cast<int>(icons.size()), icons.data());
}

// The primary monitor's display scale, 0 where GLFW cannot tell (no monitor
// known yet).
float primary_monitor_scale() {
    GLFWmonitor* monitor = glfwGetPrimaryMonitor();
    if (monitor == nullptr) return 0.0f;
    float x = 0.0f;
    float y = 0.0f;
    glfwGetMonitorContentScale(monitor, &x, &y);
    return x;
}

// A fatal start-up stop, once the window is gone: the message on standard
// error and, in a console opened only for the program, a wait for Enter so
// that the message stays on screen.
int stop(const std::string& message) {
    std::cerr << message << '\n' << std::flush;
    hold_console_after_failure();
    return 1;
}

}  // namespace

int main() {
    set_up_console();
    glfwSetErrorCallback([](int, const char* description) { g_glfw_error = description; });
    choose_window_system();
    if (!glfwInit()) return stop("Error: " + g_glfw_error);
    keep_glfw_input_library_loaded();
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 3);
    glfwWindowHint(GLFW_OPENGL_PROFILE, GLFW_OPENGL_CORE_PROFILE);
    glfwWindowHint(GLFW_OPENGL_FORWARD_COMPAT, GLFW_TRUE);
    glfwWindowHint(GLFW_DEPTH_BITS, 0);
    glfwWindowHint(GLFW_STENCIL_BITS, 0);
    glfwWindowHint(GLFW_SAMPLES, 0);
    // 1280 x 720 points: at 150 % the window is 1920 x 1080 pixels.
    glfwWindowHint(GLFW_SCALE_TO_MONITOR, GLFW_TRUE);
    name_the_window();
#ifdef GLFW_WAYLAND_APP_ID  // GLFW 3.4 on; the Windows build's GLFW is older
    // Wayland: the desktop finds the window's entry, name and icon by this.
    glfwWindowHintString(GLFW_WAYLAND_APP_ID, PINDLE_APP_ID);
#endif

    // The interface's fonts are looked up and drawn into ImGui's atlas while
    // the window and its OpenGL context are made, which takes the most time
    // of the start, at the scale the window most likely gets: the primary
    // monitor's. Nothing else touches the fonts or ImGui meanwhile. The
    // faces are closed before ImGui ends, as everything below.
    FontFaces faces;
    ImFontAtlas atlas;
    const float atlas_scale = usable_scale(primary_monitor_scale());
    std::exception_ptr font_failure;
    std::thread font_loader([&] {
        try {
            load_fonts(atlas, faces, atlas_scale);
            // The palette names' font too, which their first frame opens.
            text_font(faces);
        } catch (...) {
            font_failure = std::current_exception();
        }
    });
    GLFWwindow* window = glfwCreateWindow(kWindowWidth, kWindowHeight, kWindowTitle, nullptr, nullptr);
    font_loader.join();
    if (font_failure) std::rethrow_exception(font_failure);
    if (window == nullptr) {
        glfwTerminate();
        return stop("Error: " + g_glfw_error);
    }
    glfwMakeContextCurrent(window);
    glfwSwapInterval(swap_interval());

    IMGUI_CHECKVERSION();
    ImGui::CreateContext(&atlas);
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    io.ConfigFlags |= ImGuiConfigFlags_NavEnableKeyboard;
    configure_frame_loop(io);
    ImGui_ImplGlfw_InitForOpenGL(window, true);
    measure_window_in_pixels(window);
    if (!ImGui_ImplOpenGL3_Init("#version 330 core")) {
        ImGui_ImplGlfw_Shutdown();
        ImGui::DestroyContext();
        glfwDestroyWindow(window);
        glfwTerminate();
        return stop("Error: the OpenGL 3 renderer could not be started");
    }

    Loop loop;
    loop.window = window;
    loop.faces = &faces;
    loop.app.rebuild_fonts = [&loop](float) { loop.fonts_dirty = true; };
    float scale_x = 1.0f;
    float scale_y = 1.0f;
    glfwGetWindowContentScale(window, &scale_x, &scale_y);
    apply_display_scale(loop.app, scale_x);
    loop.fonts_dirty = loop.app.scale != atlas_scale;
    glfwSetWindowContentScaleCallback(window, [](GLFWwindow* w, float scale, float) {
        static_cast<Loop*>(glfwGetWindowUserPointer(w))->new_scale = scale;
    });

    GlTextureStore textures;
    // While the dialog is open its own loop hands the window its events:
    // pings are answered, and an exposed or resized window shows its last
    // frame again (the refresh callback below). No frame runs meanwhile, and
    // the input read then is dropped once the dialog has closed
    // (after_present), so the editor's state stays as it was.
    std::unique_ptr<SaveDialog> dialog =
        make_native_save_dialog({window, [] { glfwPollEvents(); }});
    loop.app.textures = &textures;
    loop.app.save_dialog = dialog.get();
    loop.app.request_redraw = [&loop] {
        request_frames(loop.frames, kFramesAfterInput);
        glfwPostEmptyEvent();
    };
    loop.app.draw_text = [&faces](std::string_view text, float pixel_size, std::uint32_t color,
                                  int max_width, int max_height) {
        return draw_text(faces, lay_out_text(faces, text, pixel_size), color, max_width, max_height);
    };
    // After the save dialog: what reached the window meanwhile is read now,
    // to be dropped, and the part of the window the dialog covered is drawn
    // afresh (its expose may be among what was read).
    loop.app.take_window_input = [&loop] {
        if (!loop.in_callback) glfwPollEvents();
        loop.frames.present_next = true;
        request_frames(loop.frames, 1);
    };
    loop.steps.can_draw = [] {
        const WindowSizes& sizes = window_sizes();
        return should_draw(sizes.framebuffer_width, sizes.framebuffer_height);
    };
    loop.steps.build = [&loop] { build_frame(loop); };
    loop.steps.present = [&loop] { present_frame(loop); };
    // The save dialog, which after_present runs, handles GLFW's events from
    // its loop, which must not happen inside one of GLFW's callbacks: a save
    // asked for in a frame drawn there waits for the loop's next frame.
    loop.steps.after_present = [&loop] {
        if (loop.in_callback) {
            if (loop.app.save_requested) request_frames(loop.frames, 1);
            return;
        }
        after_present(loop.editor, loop.app);
    };
    // Exposed or resized: draw at once, which also keeps the picture on
    // screen while the window is being resized.
    glfwSetWindowUserPointer(window, &loop);
    // On Windows the callback runs inside the window procedure, and an
    // exception must not unwind through the system's frames (64-bit Windows
    // and Wine swallow it there): it is kept and rethrown by the loop.
    glfwSetWindowRefreshCallback(window, [](GLFWwindow* w) {
        Loop& current = *static_cast<Loop*>(glfwGetWindowUserPointer(w));
        if (current.failure) return;
        try {
            current.in_callback = true;
            if (current.app.saving) {
                present_last_frame(current);
            } else {
                present_now(current.frames, current.steps);
            }
            current.in_callback = false;
        } catch (...) {
            current.in_callback = false;
            current.failure = std::current_exception();
        }
    });

    std::string fatal;
    bool icon_given = false;
    try {
        while (!glfwWindowShouldClose(window)) {
            const double wait = loop.frames.wait;
            collect_events(wait);
            if (loop.failure) std::rethrow_exception(loop.failure);
            loop_pass(loop.frames, loop.steps, wait != 0.0);
            // The icon (several sizes, a large property on X11) waits until
            // the first frame is on screen.
            if (!icon_given && loop.frames.presented > 0) {
                give_the_window_its_icon(window);
                icon_given = true;
            }
        }
    } catch (const PaletteFileError& error) {
        fatal = error.what();
        if (!error.where.empty()) fatal += "\n" + error.where;
    }

    // Everything is released here, the last made first, each before the
    // library it belongs to ends; nothing is left for static destructors.
    // The textures of the icons and the names go while GL still exists.
    loop.app.save_dialog = nullptr;
    dialog.reset();
    loop.editor = PixelEditor{};
    loop.app.name_labels.clear();
    loop.app.textures = nullptr;
    // Every font face, the DirectWrite objects, then FreeType.
    close_font_faces(faces);
    // The font atlas's texture and the backends, then the context; an
    // unfinished frame (a fatal stop) needs no ending first.
    ImGui_ImplOpenGL3_Shutdown();
    ImGui_ImplGlfw_Shutdown();
    ImGui::DestroyContext();
    glfwDestroyWindow(window);
    glfwTerminate();
    return fatal.empty() ? 0 : stop(fatal);
}
