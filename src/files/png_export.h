// Writing the picture as a PNG file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "editor/pixel_editor.h"

class SaveDialog;

// width x height x 3 bytes, rows top to bottom; black where no stored pixel
// covers a position.
std::vector<std::uint8_t> picture_rgb_buffer(const PixelEditor& editor);

// `path` as a line of UTF-8 text for the console, its characters as they
// are. What is not text there is written as escapes, so the line stays one
// valid line and still tells the exact name: each byte of a Linux name that
// is not UTF-8, and each control character (a line feed, say), as \xFF for
// the byte 0xFF; a lone UTF-16 surrogate of a Windows name as \u{D800}.
std::string path_for_display(const std::filesystem::path& path);
// The same for a name in Linux's bytes and in Windows's UTF-16.
std::string name_for_display(std::string_view bytes);
std::string name_for_display(std::wstring_view units);

// Writes an 8-bit RGB buffer to `path`; the extension picks the format
// ("png", any case). Succeeds and fails where a plain write of the file
// would; an existing file is replaced only once the new one is complete,
// unless it has to be written in place (see replace_file). Returns an empty
// string on success, else a one-line description.
std::string write_image_file(const std::filesystem::path& path, const std::vector<std::uint8_t>& rgb,
                             std::uint32_t width, std::uint32_t height);

// Puts `bytes` in the file `path` names (through any symbolic links, which
// stay as they are). A file the user may not write is left alone and the
// save fails, as a plain write would. Otherwise the bytes go into a new
// temporary file beside it, under the first name in `temporary_names` that
// is free, which is then renamed over the file; a file with a second hard
// link, of another owner or group than a new file would have, or in a
// folder where no new file may be created is instead overwritten where it
// is, as a plain write would.
// Returns an empty string on success, else a one-line description.
std::string replace_file(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes,
                         const std::vector<std::string>& temporary_names);

// `count` file names for replace_file, random so that nobody can plant files
// at them beforehand.
std::vector<std::string> random_temporary_names(int count);

// Asks the dialog for a path and writes the picture there, reporting
// "Image saved to <path>" on `out` or "Failed to save image: <reason>" on `err`
// (the path as path_for_display shows it); only a cancel reports nothing.
void save_png(const PixelEditor& editor, SaveDialog& dialog);
void save_png(const PixelEditor& editor, SaveDialog& dialog, std::ostream& out, std::ostream& err);
