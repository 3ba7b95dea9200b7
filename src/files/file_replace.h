// Saving a file as a plain write of it would, one implementation per OS.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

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
