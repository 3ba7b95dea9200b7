// Names and paths as lines of text for the console.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

// `path` as a line of UTF-8 text for the console, its characters as they
// are. What is not text there is written as escapes, so the line stays one
// valid line, no part of it reaches a terminal as a control sequence, and it
// still tells the exact name: each byte of a Linux name that is not UTF-8 or
// is part of a control character, as \xFF for the byte 0xFF (U+009B, two
// bytes in UTF-8, as \xC2\x9B); a control character of a Windows name as
// \x9B for its code unit; a lone UTF-16 surrogate of a Windows name as
// \u{D800}. The control characters are C0 (U+0000 to U+001F: a line feed,
// the escape character), DEL and C1 (U+0080 to U+009F).
std::string path_for_display(const std::filesystem::path& path);
// The same for a name in Linux's bytes and in Windows's UTF-16.
std::string name_for_display(std::string_view bytes);
std::string name_for_display(std::wstring_view units);
