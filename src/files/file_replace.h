// Saving a file as a plain write of it would, one implementation per OS.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// Puts `bytes` in the file `path` names. The path is opened as a plain write
// opens it, so the system follows any symbolic links (which stay as they
// are) and decides, as for a plain write, what may be written: where it
// refuses, the save fails and changes nothing. Anything that is not a
// regular file (a folder, a FIFO, a socket, a device) is refused and left as
// it is. A regular file is replaced in one step by a complete new one that
// takes on what the old one carries, made in the folder where the file
// really lies under the first name in `temporary_names` that is free (where
// the system allows, only once it is complete, so a save cut short leaves
// nothing behind); a failed save leaves the old file as it was, and takes
// away a file it made. A file with a second hard link, of another owner, of
// a group the new file got otherwise and cannot be given, in a folder where
// no new file may be created or no name removed, whose replacement the
// system refuses, or with something the system refuses to give a new file
// is instead overwritten where it is, as a plain write would, but not cut
// short first: the new length is reserved before anything is overwritten,
// the file is cut to it last, and the old bytes are put back on a failure.
// Returns an empty string on success, else a one-line description.
std::string replace_file(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes,
                         const std::vector<std::string>& temporary_names);

// `count` file names for replace_file, random so that nobody can plant files
// at them beforehand.
std::vector<std::string> random_temporary_names(int count);
