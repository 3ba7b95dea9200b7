#include "files/file_replace.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

namespace {

std::error_code last_error() {
    return std::error_code(static_cast<int>(GetLastError()), std::system_category());
}

bool write_all(HANDLE file, const std::vector<std::uint8_t>& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const std::size_t left = bytes.size() - done;
        const DWORD chunk = left > 0x40000000 ? 0x40000000 : static_cast<DWORD>(left);
        DWORD written = 0;
        if (!WriteFile(file, bytes.data() + done, chunk, &written, nullptr)) return false;
        done += written;
    }
    return true;
}

}  // namespace

ExistingFile inspect_existing_file(const std::filesystem::path& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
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
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return {true, last_error(), false};
    BY_HANDLE_FILE_INFORMATION info{};
    const bool known = GetFileInformationByHandle(file, &info) != 0;
    CloseHandle(file);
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
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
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
    const bool ok = write_all(file, bytes) && FlushFileBuffers(file);
    const std::error_code error = ok ? std::error_code{} : last_error();
    const bool closed = CloseHandle(file) != 0;
    if (ok && closed) {
        if (replaces == nullptr) return {};
        constexpr DWORD kept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                               FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
        const DWORD old_attributes = GetFileAttributesW(replaces->c_str());
        if (old_attributes == INVALID_FILE_ATTRIBUTES ||
            SetFileAttributesW(path.c_str(), (old_attributes & kept) != 0
                                                 ? old_attributes & kept
                                                 : FILE_ATTRIBUTE_NORMAL)) {
            return {};
        }
        // The picture would lose them: written in place instead.
        const std::error_code failed = last_error();
        DeleteFileW(path.c_str());
        return {true, failed, false, true};
    }
    const std::error_code reported = ok ? last_error() : error;
    DeleteFileW(path.c_str());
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
    if (GetFileAttributesW(to.c_str()) != INVALID_FILE_ATTRIBUTES) {
        if (ReplaceFileW(to.c_str(), from.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS,
                         nullptr, nullptr)) {
            HANDLE file = CreateFileW(to.c_str(), GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
            if (file != INVALID_HANDLE_VALUE) {
                FlushFileBuffers(file);
                CloseHandle(file);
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
    if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return {};
    }
    return last_error();
}

std::error_code write_in_place(const std::filesystem::path& path,
                               const std::vector<std::uint8_t>& bytes) {
    // TRUNCATE_EXISTING: the file was there when the save looked, and a save
    // never creates a file except by way of the temporary one.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                              TRUNCATE_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return last_error();
    const bool ok = write_all(file, bytes) && FlushFileBuffers(file);
    const std::error_code error = ok ? std::error_code{} : last_error();
    const bool closed = CloseHandle(file) != 0;
    if (!ok) return error;
    return closed ? std::error_code{} : last_error();
}
