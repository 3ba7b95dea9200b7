// The native save-file dialog behind one small interface, so tests can
// replace it.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>

class SaveDialog {
public:
    virtual ~SaveDialog() = default;
    // Asks for a path to save a PNG under, offering "pixel_art.png". Returns
    // the chosen path as the system gave it (on Linux any bytes, which need
    // not be UTF-8), or nothing when cancelled or on failure.
    virtual std::optional<std::filesystem::path> choose_png_path() = 0;
};

std::unique_ptr<SaveDialog> make_native_save_dialog();
