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

// Windows has only the read-only attribute for permissions, and MoveFileExW
// refuses to replace a read-only file anyway, so `permissions` change nothing
// here.
NewFileError write_new_file(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes,
                            std::optional<std::filesystem::perms>) {
    // CREATE_NEW fails on any name that exists; with FILE_FLAG_OPEN_REPARSE_POINT
    // a link at the name counts as existing and is not followed.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        // Both mean the name is taken; callers look for one code.
        if (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS) {
            return {false, std::make_error_code(std::errc::file_exists)};
        }
        return {false, std::error_code(static_cast<int>(code), std::system_category())};
    }
    // The file must be on the disk before it is renamed over the old one:
    // otherwise a power cut right after the save can leave an empty file.
    const bool ok = write_all(file, bytes) && FlushFileBuffers(file);
    const std::error_code error = ok ? std::error_code{} : last_error();
    const bool closed = CloseHandle(file) != 0;
    if (ok && closed) return {};
    const std::error_code reported = ok ? last_error() : error;
    DeleteFileW(path.c_str());
    return {true, reported};
}

// MoveFileExW takes the wide paths as they are, so names outside the ANSI code
// page survive. Write-through makes the call return only once the move is on
// disk, so a power cut right after a reported save cannot bring back the old
// file.
std::error_code move_replacing(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        return {};
    }
    return last_error();
}
