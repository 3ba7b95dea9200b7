// The file system calls of a save, one file per OS.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <system_error>
#include <vector>

// What is at a save's target already, judged as a plain write of the file
// would judge it.
struct ExistingFile {
    // A regular file is there.
    bool exists = false;
    // Why the user may not write that file: a plain write would fail with
    // this, so the save fails with it too and leaves the file alone.
    std::error_code denied;
    // The file is written where it is instead of being replaced by a new
    // one, because a replacement would undo what a plain write keeps: a
    // second hard link, an owner or group other than a new file would get,
    // or a folder in which the user may write the file but not create one.
    bool in_place = false;
};

// Looks at `path` (no link: the caller has followed them) without changing it.
ExistingFile inspect_existing_file(const std::filesystem::path& path);

// Why write_new_file failed; `code` is cleared on success.
struct NewFileError {
    // True when the file had been created before the failure; it has been
    // removed again.
    bool created = false;
    std::error_code code;
    // The system refused the user a new file there (no permission).
    bool denied = false;
    // The new file could not be given what the file it replaces carries
    // (see write_new_file), so a replacement would lose it; the new file has
    // been removed again and `code` says why.
    bool not_kept = false;
};

// Creates `path` as a new file holding `bytes`, flushed to the disk before
// this returns. Fails with errc::file_exists, touching nothing, when anything
// is at `path` already, even a link: a name left over from an earlier run or
// planted by someone else is never followed or truncated. `replaces`, when
// given, is the existing file the new one will be renamed over: the new file
// takes what a plain write of that file would keep (on Linux its exact mode
// bits, its ACL and its other extended attributes; on Windows the rename
// itself keeps them) before any byte is written, and never has more
// permissions than it.
NewFileError write_new_file(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes,
                            const std::filesystem::path* replaces);

// Renames `from` to `to`, replacing a file already at `to` in one step, so a
// reader sees either the old file or the new one, never a mix; the new name is
// on the disk when this returns. Both paths lie in the same folder. On Windows
// a replaced file's access rights, attributes, streams and creation time stay
// with the name. Returns the system's error, or a cleared code.
std::error_code move_replacing(const std::filesystem::path& from, const std::filesystem::path& to);

// Overwrites the existing file `path` with `bytes` as a plain write does:
// opened without being created, truncated, written and flushed to the disk.
// Returns the system's error, or a cleared code.
std::error_code write_in_place(const std::filesystem::path& path,
                               const std::vector<std::uint8_t>& bytes);
