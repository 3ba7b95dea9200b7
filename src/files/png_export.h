// Writing the picture as a PNG file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "editor/pixel_editor.h"
#include "files/display_name.h"
#include "files/file_replace.h"

class SaveDialog;

// width x height x 3 bytes, rows top to bottom; black where no stored pixel
// covers a position.
std::vector<std::uint8_t> picture_rgb_buffer(const PixelEditor& editor);

// Writes an 8-bit RGB buffer to `path`; the extension picks the format
// ("png", any case). Succeeds and fails where a plain write of the file
// would; an existing file is replaced only once the new one is complete,
// unless it has to be written in place (see replace_file). Returns an empty
// string on success, else a one-line description.
std::string write_image_file(const std::filesystem::path& path, const std::vector<std::uint8_t>& rgb,
                             std::uint32_t width, std::uint32_t height);

// Asks the dialog for a path and writes the picture there, reporting
// "Image saved to <path>" on `out` or "Failed to save image: <reason>" on `err`
// (the path as path_for_display shows it); only a cancel reports nothing.
void save_png(const PixelEditor& editor, SaveDialog& dialog);
void save_png(const PixelEditor& editor, SaveDialog& dialog, std::ostream& out, std::ostream& err);
