#include "files/file_replace.h"

#include "files/display_name.h"

#include <optional>
#include <random>
#include <string>
#include <system_error>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "files/file_calls_win32.h"

FileCalls file_calls = {
    ::CreateFileW,       ::WriteFile,   ::FlushFileBuffers, ::CloseHandle,
    ::GetFileType,       ::GetFileInformationByHandle, ::GetFinalPathNameByHandleW,
    ::GetFileAttributesW, ::SetFileAttributesW, ::ReplaceFileW, ::MoveFileExW, ::DeleteFileW,
};

namespace {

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

// Renames `from` to `to`, replacing a file already at `to` in one step, so a
// reader sees either the old file or the new one, never a mix; the new name is
// on the disk when this returns. Both paths lie in the same folder. On Windows
// a replaced file's access rights, attributes, streams and creation time stay
// with the name. Returns the system's error, or a cleared code.

// Overwrites the existing file `path` with `bytes` as a plain write does:
// opened without being created, truncated, written and flushed to the disk.
// Returns the system's error, or a cleared code.


std::error_code last_error() {
    return std::error_code(static_cast<int>(GetLastError()), std::system_category());
}

bool write_all(HANDLE file, const std::vector<std::uint8_t>& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const std::size_t left = bytes.size() - done;
        const DWORD chunk = left > 0x40000000 ? 0x40000000 : static_cast<DWORD>(left);
        DWORD written = 0;
        if (!file_calls.WriteFile(file, bytes.data() + done, chunk, &written, nullptr)) return false;
        done += written;
    }
    return true;
}


ExistingFile inspect_existing_file(const std::filesystem::path& path) {
    const DWORD attributes = file_calls.GetFileAttributesW(path.c_str());
    // Nothing there, or a folder: the save goes the usual way and reports
    // what stands in it.
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return {};
    }
    // A plain write of a read-only file is refused. MoveFileExW refuses to
    // replace one on Windows, but Wine's lets it through and the file would
    // lose the attribute, so it is checked here.
    if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) {
        return {true, std::error_code(ERROR_ACCESS_DENIED, std::system_category()), false};
    }
    // Opening for writing changes nothing and answers as a plain write would:
    // the file's access rights, another program that holds it open.
    HANDLE file = file_calls.CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return {true, last_error(), false};
    BY_HANDLE_FILE_INFORMATION info{};
    const bool known = file_calls.GetFileInformationByHandle(file, &info) != 0;
    file_calls.CloseHandle(file);
    // A second hard link would keep the old picture if the file were
    // replaced. A folder that takes no new file shows only when the
    // temporary file cannot be created; the save then writes in place too.
    return {true, {}, known && info.nNumberOfLinks > 1};
}

// What a replaced file carries is kept by ReplaceFileW in move_replacing.
// Its attributes (hidden, system, ...) are also put on the new file here:
// Wine's ReplaceFileW keeps the new file's own, and Windows's gives it the
// old file's all the same.
NewFileError write_new_file(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes,
                            const std::filesystem::path* replaces) {
    // CREATE_NEW fails on any name that exists; with FILE_FLAG_OPEN_REPARSE_POINT
    // a link at the name counts as existing and is not followed.
    HANDLE file = file_calls.CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        // Both mean the name is taken; callers look for one code.
        if (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS) {
            return {false, std::make_error_code(std::errc::file_exists), false};
        }
        return {false, std::error_code(static_cast<int>(code), std::system_category()),
                code == ERROR_ACCESS_DENIED};
    }
    // The file must be on the disk before it is renamed over the old one:
    // otherwise a power cut right after the save can leave an empty file.
    const bool ok = write_all(file, bytes) && file_calls.FlushFileBuffers(file);
    const std::error_code error = ok ? std::error_code{} : last_error();
    const bool closed = file_calls.CloseHandle(file) != 0;
    if (ok && closed) {
        if (replaces == nullptr) return {};
        constexpr DWORD kept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                               FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
        const DWORD old_attributes = file_calls.GetFileAttributesW(replaces->c_str());
        if (old_attributes == INVALID_FILE_ATTRIBUTES ||
            file_calls.SetFileAttributesW(path.c_str(), (old_attributes & kept) != 0
                                                 ? old_attributes & kept
                                                 : FILE_ATTRIBUTE_NORMAL)) {
            return {};
        }
        // The picture would lose them: written in place instead.
        const std::error_code failed = last_error();
        file_calls.DeleteFileW(path.c_str());
        return {true, failed, false, true};
    }
    const std::error_code reported = ok ? last_error() : error;
    file_calls.DeleteFileW(path.c_str());
    return {true, reported, false};
}

// ReplaceFileW swaps the new file in under the old one's name and gives it
// what the old file carries, as a plain write would keep it: its access
// rights, its attributes (hidden, archive, ...), its alternate data streams
// (such as the zone mark of a downloaded file) and its creation time. Where
// no file is there yet there is nothing to keep, and MoveFileExW makes the
// name. Both take the wide paths as they are, so names outside the ANSI code
// page survive. Write-through makes MoveFileExW return only once the move is
// on disk; ReplaceFileW has no such flag, so the file is flushed again
// through its new name.
std::error_code move_replacing(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (file_calls.GetFileAttributesW(to.c_str()) != INVALID_FILE_ATTRIBUTES) {
        if (file_calls.ReplaceFileW(to.c_str(), from.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS,
                         nullptr, nullptr)) {
            HANDLE file = file_calls.CreateFileW(to.c_str(), GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
            if (file != INVALID_HANDLE_VALUE) {
                file_calls.FlushFileBuffers(file);
                file_calls.CloseHandle(file);
            }
            return {};
        }
        const DWORD code = GetLastError();
        // With this code the old file is gone already and the new one is
        // still at `from`: the name is free, and moving it there saves the
        // picture at least. With the others nothing has changed.
        if (code != ERROR_UNABLE_TO_MOVE_REPLACEMENT) {
            return std::error_code(static_cast<int>(code), std::system_category());
        }
    }
    if (file_calls.MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return {};
    }
    return last_error();
}

std::error_code write_in_place(const std::filesystem::path& path,
                               const std::vector<std::uint8_t>& bytes) {
    // TRUNCATE_EXISTING: the file was there when the save looked, and a save
    // never creates a file except by way of the temporary one.
    HANDLE file = file_calls.CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                              TRUNCATE_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return last_error();
    const bool ok = write_all(file, bytes) && file_calls.FlushFileBuffers(file);
    const std::error_code error = ok ? std::error_code{} : last_error();
    const bool closed = file_calls.CloseHandle(file) != 0;
    if (!ok) return error;
    return closed ? std::error_code{} : last_error();
}

// The file a path names: through any chain of symbolic links, so that saving
// onto a link updates the file it points to and leaves the link a link. A
// path that is no link is its own target.
namespace fs = std::filesystem;

std::optional<fs::path> link_target(fs::path path, std::error_code& ec) {
    // As many links as Linux itself follows before it gives up with ELOOP.
    for (int hops = 0; hops < 40; ++hops) {
        if (!fs::is_symlink(fs::symlink_status(path, ec))) {
            ec.clear();
            return path;
        }
        const fs::path points_to = fs::read_symlink(path, ec);
        if (ec) return std::nullopt;
        path = points_to.is_absolute() ? points_to : path.parent_path() / points_to;
    }
    ec = std::make_error_code(std::errc::too_many_symbolic_link_levels);
    return std::nullopt;
}


}  // namespace

std::vector<std::string> random_temporary_names(int count) {
    // Random, so that nobody can plant a file at the name beforehand; fixed in
    // length and independent of the target's name, so a long target name
    // cannot push it past the file system's limit on name length.
    static std::mt19937_64 random{std::random_device{}()};
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) {
        char name[40];
        std::snprintf(name, sizeof name, ".pindle-save-%016llx.tmp",
                      static_cast<unsigned long long>(random()));
        names.emplace_back(name);
    }
    return names;
}

// A save succeeds and fails where a plain write of the file would, and the
// file keeps what a plain write keeps. Within that, writing straight into the
// target would destroy a file the user chose to replace as soon as it is
// opened, and leave it truncated when the disk is full or the write fails
// half-way; so the new file is written beside it and renamed over it, which
// swaps the complete file in at once and leaves the old one as it was on any
// failure. The temporary file sits in the target's folder so the rename never
// has to cross file systems. Where a rename would not keep what a plain write
// keeps, the file is written in place.
std::string replace_file(const fs::path& chosen, const std::vector<std::uint8_t>& bytes,
                         const std::vector<std::string>& temporary_names) {
    std::error_code ec;
    const std::optional<fs::path> found = link_target(chosen, ec);
    if (!found) return "cannot follow the link " + path_for_display(chosen) + ": " + ec.message();
    const fs::path target = *found;
    const fs::path folder = target.parent_path();
    const std::string folder_text = folder.empty() ? "." : path_for_display(folder);

    const auto write_over = [&]() -> std::string {
        const std::error_code failed = write_in_place(target, bytes);
        return failed ? "cannot write " + path_for_display(target) + ": " + failed.message() : "";
    };
    const ExistingFile existing = inspect_existing_file(target);
    if (existing.denied) {
        return "cannot write " + path_for_display(target) + ": " + existing.denied.message();
    }
    if (existing.in_place) return write_over();

    NewFileError error{false, std::make_error_code(std::errc::file_exists), false};
    fs::path temporary;
    for (const std::string& name : temporary_names) {
        temporary = folder / fs::path(name);
        // A replacement takes on what the old file carries, as its mode and ACL.
        error = write_new_file(temporary, bytes, existing.exists ? &target : nullptr);
        // A taken name is left alone and the next one tried.
        if (error.code != std::errc::file_exists) break;
    }
    // A folder that takes no new file may still let the user write the file
    // that is in it, as a plain write would; and a file whose attributes
    // cannot all be given to a new one is written in place to keep them.
    if (existing.exists && (error.denied || error.not_kept)) return write_over();
    if (error.code && !error.created) {
        return "cannot create file in " + folder_text + ": " + error.code.message();
    }
    if (error.code) return "cannot write " + path_for_display(target) + ": " + error.code.message();

    ec = move_replacing(temporary, target);
    if (ec) {
        std::error_code ignored;
        fs::remove(temporary, ignored);
        return "cannot replace " + path_for_display(target) + ": " + ec.message();
    }
    return {};
}

