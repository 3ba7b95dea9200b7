// Opening a file for reading without ever waiting on it.
#pragma once

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using ReadFile = std::unique_ptr<std::FILE, FileCloser>;

// What is said of a file that is there but is no regular file.
inline constexpr const char* kNotARegularFile = "not a regular file";

// The regular file at `path`, open for reading in binary. Anything else is
// refused at once, before a byte is read, since it could keep the program
// waiting for good (a named pipe with no writer, a device): a folder as "Is a
// directory", in the same words on every system, and the rest as
// kNotARegularFile. On failure returns null and sets `error` to the reason,
// in the system's words where it has them ("No such file or directory").
ReadFile open_regular_file(const std::filesystem::path& path, std::string& error);
