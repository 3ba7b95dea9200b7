// The native save-file dialog behind one small interface, so tests can
// replace it.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

struct GLFWwindow;

class SaveDialog {
public:
    virtual ~SaveDialog() = default;
    // Asks for a path to save a PNG under, offering "pixel_art.png". Returns
    // the chosen path as the system gave it (on Linux any bytes, which need
    // not be UTF-8), or nothing when cancelled. A dialog that cannot be shown
    // at all (GTK that cannot open its display) throws std::runtime_error
    // with the reason, one line.
    virtual std::optional<std::filesystem::path> choose_png_path() = 0;
};

// The window the dialog belongs to. The dialog is that window's child: the
// desktop keeps it above the window and treats the two as one program.
struct DialogOwner {
    GLFWwindow* window = nullptr;
    // Handles what the window system has sent the window meanwhile, without
    // running a frame: called from the dialog's own loop whenever the
    // window's connection has something, so that the window answers the
    // window system's pings and redraws itself while the dialog is open.
    // Needed on Linux only: on Windows the dialog's loop hands the window
    // its messages itself.
    std::function<void()> serve_window;
};

std::unique_ptr<SaveDialog> make_native_save_dialog(DialogOwner owner);
