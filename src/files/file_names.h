// Paths and file names as the file formats see them: UTF-8 text in and out,
// and the extension that picks a format.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// The path that UTF-8 `text` names, on every system.
inline std::filesystem::path path_from_utf8(std::string_view text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

// The path as UTF-8 text, on every system.
inline std::string utf8_of(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

// `text` with A-Z made a-z; every other character stays as it is.
template <class Char>
std::basic_string<Char> lower_ascii(std::basic_string<Char> text) {
    for (Char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<Char>(c - 'A' + 'a');
    }
    return text;
}

// What follows the last dot of the file name, in the path's own characters,
// so that a name the system cannot show as text still has one. A dot in a
// folder name is no extension; a name ending in a dot has none.
inline std::optional<std::filesystem::path::string_type> extension_of(
    const std::filesystem::path& path) {
    using String = std::filesystem::path::string_type;
    const String name = path.filename().native();
    const auto dot = name.find_last_of(static_cast<std::filesystem::path::value_type>('.'));
    if (dot == String::npos || dot + 1 == name.size()) return std::nullopt;
    return name.substr(dot + 1);
}

// "png" in any case.
inline bool is_png_extension(const std::filesystem::path::string_type& extension) {
    using Char = std::filesystem::path::value_type;
    return lower_ascii(extension) == std::filesystem::path::string_type{Char('p'), Char('n'), Char('g')};
}
