// Names and paths as lines of text for the console.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

// `path` as a line of UTF-8 text for the console, its characters as they
// are. What is not text there is written as escapes, so the line stays one
// valid line and still tells the exact name: each byte of a Linux name that
// is not UTF-8, and each control character (a line feed, say), as \xFF for
// the byte 0xFF; a lone UTF-16 surrogate of a Windows name as \u{D800}.
std::string path_for_display(const std::filesystem::path& path);
// The same for a name in Linux's bytes and in Windows's UTF-16.
std::string name_for_display(std::string_view bytes);
std::string name_for_display(std::wstring_view units);
