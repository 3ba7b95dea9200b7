#include "files/file_replace.h"

#include "files/display_name.h"
#include "files/file_calls_win32.h"

#include <bcrypt.h>

#include <cstdio>
#include <optional>
#include <string>
#include <system_error>

FileCalls file_calls = {
    ::CreateFileW,
    ::WriteFile,
    ::ReadFile,
    ::SetFilePointerEx,
    ::SetFileInformationByHandle,
    ::SetEndOfFile,
    ::FlushFileBuffers,
    ::CloseHandle,
    ::GetFileType,
    ::GetFileInformationByHandle,
    ::GetSecurityInfo,
    ::GetFinalPathNameByHandleW,
    ::GetFileAttributesW,
    ::SetFileAttributesW,
    ::ReplaceFileW,
    ::MoveFileExW,
    ::DeleteFileW,
};

namespace {

namespace fs = std::filesystem;

std::error_code error_of(DWORD code) {
    return std::error_code(static_cast<int>(code), std::system_category());
}

std::error_code last_error() { return error_of(GetLastError()); }

// A path as the failure lines show it: without the "\\?\" with which the
// system gives where a file really lies.
std::string shown(const std::wstring& path) {
    if (path.rfind(L"\\\\?\\UNC\\", 0) == 0) return path_for_display(L"\\\\" + path.substr(8));
    if (path.rfind(L"\\\\?\\", 0) == 0) return path_for_display(path.substr(4));
    return path_for_display(path);
}

// The folder part of `path`, "" for a bare name; a drive's root keeps its
// separator.
std::wstring folder_of(const std::wstring& path) {
    const std::size_t cut = path.find_last_of(L"\\/");
    if (cut == std::wstring::npos) return {};
    if (cut > 0 && path[cut - 1] == L':') return path.substr(0, cut + 1);
    return path.substr(0, cut);
}

std::wstring in_folder(const std::wstring& folder, const std::string& name) {
    const std::wstring wide = fs::path(name).wstring();
    if (folder.empty()) return wide;
    const wchar_t last = folder.back();
    return last == L'\\' || last == L'/' ? folder + wide : folder + L"\\" + wide;
}

// A handle that is closed when it goes.
class Handle {
public:
    explicit Handle(HANDLE file = INVALID_HANDLE_VALUE) : file_(file) {}
    ~Handle() { reset(); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    Handle(Handle&& other) noexcept : file_(other.file_) { other.file_ = INVALID_HANDLE_VALUE; }
    Handle& operator=(Handle&& other) noexcept {
        if (this != &other) {
            reset();
            file_ = other.file_;
            other.file_ = INVALID_HANDLE_VALUE;
        }
        return *this;
    }
    HANDLE get() const { return file_; }
    void reset() {
        if (file_ != INVALID_HANDLE_VALUE) file_calls.CloseHandle(file_);
        file_ = INVALID_HANDLE_VALUE;
    }

private:
    HANDLE file_;
};

// The owner of the file open as `file`, as bytes of its SID; nothing where
// the file system keeps none or the handle may not read it.
std::optional<std::string> owner_of(HANDLE file) {
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (file_calls.GetSecurityInfo(file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner,
                                   nullptr, nullptr, nullptr, &descriptor) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    std::optional<std::string> sid;
    if (owner != nullptr && IsValidSid(owner)) {
        sid = std::string(static_cast<const char*>(owner), GetLengthSid(owner));
    }
    LocalFree(descriptor);
    return sid;
}

// What a plain write of the chosen path would write to, judged before the
// save changes anything.
struct Target {
    // Where the file lies, every link followed, as the system gives it for
    // the opened file; the chosen path when nothing is there.
    std::wstring path;
    // A regular file on a disk is there.
    bool exists = false;
    // The failure line when a plain write would fail, or the save must not
    // go on: the file is left as it is.
    std::string failure;
    // A second hard link would keep the old picture if the file were
    // replaced: it is written where it is, as a plain write would.
    bool in_place = false;
    // The file that was opened, held open for the rest of the save: a write
    // in place goes through it, and a replace checks that the name still
    // leads to it (its volume and file ID).
    Handle file;
    BY_HANDLE_FILE_INFORMATION info{};
    std::optional<std::string> owner;
};

// Where the file `file` was opened at really lies; empty, with `error` set,
// when the system cannot say.
std::wstring final_path(HANDLE file, std::error_code& error) {
    std::wstring path(MAX_PATH, L'\0');
    error = error_of(ERROR_BUFFER_OVERFLOW);
    for (int attempt = 0; attempt < 4; ++attempt) {
        const DWORD length = file_calls.GetFinalPathNameByHandleW(
            file, path.data(), static_cast<DWORD>(path.size()),
            FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (length == 0) {
            error = last_error();
            return {};
        }
        if (length < path.size()) {
            path.resize(length);
            error.clear();
            return path;
        }
        // Too small: `length` counts the terminating null too.
        path.resize(length);
    }
    return {};
}

// Opens `chosen` as a plain write opens it, for writing and through any
// symbolic links or other reparse points, and decides on what was opened:
// where it lies, and whether it is a regular file on a disk. Opening for
// writing changes nothing and answers as a plain write would: the file's
// access rights, another program that holds it open. It is opened for
// reading too where the user may read it and no other program forbids it,
// so that a write in place can put the old bytes back. It is held open for
// the rest of the save; FILE_SHARE_DELETE keeps that from stopping another
// program from moving or deleting it meanwhile (the replace then finds that
// the name leads elsewhere).
Target open_target(const fs::path& chosen) {
    Target target;
    target.path = chosen.native();
    const auto fail = [&](const std::string& why) {
        target.failure = "cannot write " + shown(target.path) + ": " + why;
        target.file.reset();
        return std::move(target);
    };
    constexpr DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    HANDLE file = file_calls.CreateFileW(chosen.c_str(), GENERIC_READ | GENERIC_WRITE, share,
                                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE &&
        (GetLastError() == ERROR_ACCESS_DENIED || GetLastError() == ERROR_SHARING_VIOLATION)) {
        file = file_calls.CreateFileW(chosen.c_str(), GENERIC_WRITE, share, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    }
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        if (code != ERROR_FILE_NOT_FOUND && code != ERROR_PATH_NOT_FOUND) {
            return fail(error_of(code).message());
        }
        // Nothing there, and the save makes the file; but a link that points
        // to nothing is there all the same, and a new file renamed onto its
        // name would take the link's place.
        if (file_calls.GetFileAttributesW(chosen.c_str()) != INVALID_FILE_ATTRIBUTES) {
            return fail(error_of(code).message());
        }
        return target;
    }
    target.file = Handle(file);
    // A device or a pipe is no file to be replaced.
    if (file_calls.GetFileType(file) != FILE_TYPE_DISK) return fail("not a file on a disk");
    std::error_code unknown;
    const std::wstring real = final_path(file, unknown);
    if (!real.empty()) {
        target.path = real;
    } else {
        // A path through no link names the file itself; one through a link
        // that cannot be followed here is left alone.
        const DWORD attributes = file_calls.GetFileAttributesW(chosen.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES ||
            (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
            target.file.reset();
            target.failure =
                "cannot follow the link " + shown(target.path) + ": " + unknown.message();
            return target;
        }
    }
    if (!file_calls.GetFileInformationByHandle(file, &target.info)) {
        return fail(last_error().message());
    }
    // A folder opens only when asked for with FILE_FLAG_BACKUP_SEMANTICS,
    // and a plain write of it is denied.
    if ((target.info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        return fail(error_of(ERROR_ACCESS_DENIED).message());
    }
    // A plain write of a read-only file is refused. Windows refuses the
    // opening above already; Wine lets it through, and its MoveFileExW would
    // replace the file.
    if ((target.info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) != 0) {
        return fail(error_of(ERROR_ACCESS_DENIED).message());
    }
    target.exists = true;
    target.in_place = target.info.nNumberOfLinks > 1;
    target.owner = owner_of(file);
    return target;
}

// Whether `path` still names the file `info` describes: the same volume and
// file ID.
bool names_file(const std::wstring& path, const BY_HANDLE_FILE_INFORMATION& info) {
    const Handle file(file_calls.CreateFileW(
        path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    BY_HANDLE_FILE_INFORMATION now{};
    return file.get() != INVALID_HANDLE_VALUE &&
           file_calls.GetFileInformationByHandle(file.get(), &now) &&
           now.dwVolumeSerialNumber == info.dwVolumeSerialNumber &&
           now.nFileIndexHigh == info.nFileIndexHigh && now.nFileIndexLow == info.nFileIndexLow;
}

bool write_all(HANDLE file, const std::vector<std::uint8_t>& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const std::size_t left = bytes.size() - done;
        const DWORD chunk = left > 0x40000000 ? 0x40000000 : static_cast<DWORD>(left);
        DWORD written = 0;
        if (!file_calls.WriteFile(file, bytes.data() + done, chunk, &written, nullptr)) {
            return false;
        }
        // Nothing written and no error would be tried for ever: it ends the
        // save as a failure of the disk.
        if (written == 0) {
            SetLastError(ERROR_WRITE_FAULT);
            return false;
        }
        done += written;
    }
    return true;
}

// Why write_new_file failed; `code` is cleared on success.
struct NewFileError {
    // True when the file had been created before the failure; it has been
    // removed again.
    bool created = false;
    std::error_code code;
    // The system refused the user a new file there (no permission).
    bool denied = false;
    // The new file could not be given the attributes of the file it replaces;
    // it has been removed again and `code` says why.
    bool not_kept = false;
};

// Creates `path` as a new file holding `bytes`, flushed to the disk before
// this returns. Fails with errc::file_exists, touching nothing, when anything
// is at `path` already, even a link: a name left over from an earlier run or
// planted by someone else is never followed or truncated. `replaces`, when
// given, is the existing file the new one will replace: its attributes
// (hidden, system, ...) are put on the new file, and the new file must have
// its owner, `owner`, as ReplaceFileW does not hand that on (it is checked
// before the file holds a byte). ReplaceFileW keeps the rest of what it
// carries; Wine's keeps the new file's own attributes, and Windows's gives
// it the old file's all the same.
NewFileError write_new_file(const std::wstring& path, const std::vector<std::uint8_t>& bytes,
                            const std::wstring* replaces,
                            const std::optional<std::string>& owner) {
    // CREATE_NEW fails on any name that exists; with FILE_FLAG_OPEN_REPARSE_POINT
    // a link at the name counts as existing and is not followed. READ_CONTROL
    // to read its owner.
    HANDLE file = file_calls.CreateFileW(path.c_str(), GENERIC_WRITE | READ_CONTROL, 0, nullptr,
                                         CREATE_NEW,
                                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                                         nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        // Both mean the name is taken; callers look for one code.
        if (code == ERROR_FILE_EXISTS || code == ERROR_ALREADY_EXISTS) {
            return {false, std::make_error_code(std::errc::file_exists), false};
        }
        return {false, error_of(code), code == ERROR_ACCESS_DENIED};
    }
    if (replaces != nullptr && owner_of(file) != owner) {
        // Another owner than the old file's: written in place instead.
        file_calls.CloseHandle(file);
        file_calls.DeleteFileW(path.c_str());
        return {true, error_of(ERROR_INVALID_OWNER), false, true};
    }
    // The file must be on the disk before it takes the old one's name:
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

// Flushes what the file at `path` holds to the disk.
void flush(const std::wstring& path) {
    HANDLE file = file_calls.CreateFileW(path.c_str(), GENERIC_WRITE,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return;
    file_calls.FlushFileBuffers(file);
    file_calls.CloseHandle(file);
}

// Gives the new file `temporary` the name of the existing file `target` with
// ReplaceFileW, which hands it what the old file carries, as a plain write
// would keep it: its access rights, its attributes, its alternate data
// streams (such as the zone mark of a downloaded file) and its creation time.
// No flag lets it go on when the access rights cannot be handed on: that
// save fails, the old file as it was. ReplaceFileW keeps the old file under
// `backup`, a free name in the same folder, until the new one has its name,
// so that it is never lost on the way; it is removed after. It has no
// write-through flag, so the file is flushed again through its new name.
// Whatever fails, one picture at least is left, and the line tells where
// the other one lies when it is not where it was.
std::string swap_in(const std::wstring& target, const std::wstring& temporary,
                    const std::wstring& backup) {
    if (file_calls.ReplaceFileW(target.c_str(), temporary.c_str(), backup.c_str(), 0, nullptr,
                                nullptr)) {
        file_calls.DeleteFileW(backup.c_str());
        flush(target);
        return {};
    }
    const DWORD code = GetLastError();
    const std::string failed = "cannot replace " + shown(target) + ": " + error_of(code).message();
    const std::string new_kept = "; the new picture is in " + shown(temporary);
    if (code == ERROR_UNABLE_TO_MOVE_REPLACEMENT) {
        // With a backup name both files keep their names. Were the old one
        // gone all the same (to the backup name), its name is free and the
        // new picture takes it; without MOVEFILE_REPLACE_EXISTING this move
        // replaces nothing. The backup goes once the new picture has its
        // name, as after a replace that worked.
        if (file_calls.MoveFileExW(temporary.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH)) {
            file_calls.DeleteFileW(backup.c_str());
            return {};
        }
        return failed + new_kept;
    }
    if (code == ERROR_UNABLE_TO_MOVE_REPLACEMENT_2) {
        // The old file lies under the backup name and the new one under its
        // own, already with the old one's streams and attributes: the old
        // one goes back to its name.
        if (file_calls.MoveFileExW(backup.c_str(), target.c_str(), MOVEFILE_WRITE_THROUGH)) {
            return failed + new_kept;
        }
        return failed + "; the old picture is in " + shown(backup) + ", the new one in " +
               shown(temporary);
    }
    // Any other error leaves both files under their names and no backup.
    file_calls.DeleteFileW(temporary.c_str());
    return failed;
}

// Overwrites the opened file `file` where it is, as a plain write does, but
// so that a failure leaves the old picture. Its bytes are read first (where
// the user may read it); the new length is reserved before anything is
// overwritten, so that a full disk fails the save with the file untouched;
// the new bytes go over the old ones from the start, with no truncation
// first; its end is set to the new length last, and it is flushed. Where the
// write, the end or the flush fails, the old bytes and length are put back.
// A file system that cannot reserve room is written all the same, as a
// plain write would be. `lost` says why the old picture could not be put
// back, if so.
std::error_code write_in_place(HANDLE file, const std::vector<std::uint8_t>& bytes,
                               std::string& lost) {
    const auto seek = [&](std::size_t offset) {
        LARGE_INTEGER at{};
        at.QuadPart = static_cast<LONGLONG>(offset);
        return file_calls.SetFilePointerEx(file, at, nullptr, FILE_BEGIN) != 0;
    };
    std::optional<std::vector<std::uint8_t>> old;
    std::error_code unread;
    if (seek(0)) {
        old.emplace();
        std::vector<std::uint8_t> buffer(65536);
        for (;;) {
            DWORD got = 0;
            if (!file_calls.ReadFile(file, buffer.data(), static_cast<DWORD>(buffer.size()), &got,
                                     nullptr)) {
                unread = last_error();
                old.reset();
                break;
            }
            if (got == 0) break;
            old->insert(old->end(), buffer.begin(), buffer.begin() + got);
        }
    } else {
        unread = last_error();
    }
    if (!old || bytes.size() > old->size()) {
        FILE_ALLOCATION_INFO reserve{};
        reserve.AllocationSize.QuadPart = static_cast<LONGLONG>(bytes.size());
        if (!file_calls.SetFileInformationByHandle(file, FileAllocationInfo, &reserve,
                                                   sizeof reserve)) {
            const DWORD code = GetLastError();
            if (code != ERROR_INVALID_PARAMETER && code != ERROR_NOT_SUPPORTED &&
                code != ERROR_INVALID_FUNCTION && code != ERROR_CALL_NOT_IMPLEMENTED) {
                return error_of(code);
            }
        }
    }
    if (seek(0) && write_all(file, bytes) && seek(bytes.size()) && file_calls.SetEndOfFile(file) &&
        file_calls.FlushFileBuffers(file)) {
        return {};
    }
    const std::error_code error = last_error();
    if (!old) {
        lost = "the old picture could not be read to be put back: " + unread.message();
    } else if (!seek(0) || !write_all(file, *old) || !seek(old->size()) ||
               !file_calls.SetEndOfFile(file) || !file_calls.FlushFileBuffers(file)) {
        lost = "the old picture could not be put back: " + last_error().message();
    }
    return error;
}

}  // namespace

std::vector<std::string> random_temporary_names(int count) {
    // From the system's random source, so that nobody can plant a file at
    // the name beforehand; fixed in length and independent of the target's
    // name, so a long target name cannot push it past the file system's
    // limit on name length.
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) {
        unsigned long long value = 0;
        if (BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(&value), sizeof value,
                            BCRYPT_USE_SYSTEM_PREFERRED_RNG) < 0) {
            break;
        }
        char name[40];
        std::snprintf(name, sizeof name, ".pindle-save-%016llx.tmp", value);
        names.emplace_back(name);
    }
    return names;
}

// A save succeeds and fails where a plain write of the file would, and the
// file keeps what a plain write keeps. Within that, writing straight into the
// target would destroy a file the user chose to replace as soon as it is
// opened, and leave it truncated when the disk is full or the write fails
// half-way; so the new file is written beside it and swapped in under its
// name, which leaves the old one as it was on any failure. The temporary
// file sits in the target's folder so the swap never has to cross volumes.
// Where a swap would not keep what a plain write keeps, the file is written
// in place.
std::string replace_file(const fs::path& chosen, const std::vector<std::uint8_t>& bytes,
                         const std::vector<std::string>& temporary_names) {
    Target target = open_target(chosen);
    if (!target.failure.empty()) return target.failure;
    const std::wstring folder = folder_of(target.path);
    const std::string folder_text = folder.empty() ? "." : shown(folder);

    const auto write_over = [&]() -> std::string {
        std::string lost;
        const std::error_code failed = write_in_place(target.file.get(), bytes, lost);
        if (!failed) return {};
        return "cannot write " + shown(target.path) + ": " + failed.message() +
               (lost.empty() ? "" : "; " + lost);
    };
    if (target.in_place) return write_over();

    NewFileError error{false, std::make_error_code(std::errc::file_exists), false};
    std::wstring temporary;
    std::size_t used = 0;
    for (; used < temporary_names.size(); ++used) {
        temporary = in_folder(folder, temporary_names[used]);
        error = write_new_file(temporary, bytes, target.exists ? &target.path : nullptr,
                               target.owner);
        // A taken name is left alone and the next one tried.
        if (error.code != std::errc::file_exists) break;
    }
    // A folder that takes no new file may still let the user write the file
    // that is in it, as a plain write would; and a file whose owner or
    // attributes cannot all be given to a new one is written in place to
    // keep them.
    if (target.exists && (error.denied || error.not_kept)) return write_over();
    if (error.code && !error.created) {
        return "cannot create file in " + folder_text + ": " + error.code.message();
    }
    if (error.code) return "cannot write " + shown(target.path) + ": " + error.code.message();

    if (!target.exists) {
        // Nothing to keep: the new file takes the free name. Without
        // MOVEFILE_REPLACE_EXISTING nothing that has appeared there since is
        // replaced; write-through returns once the move is on the disk.
        if (file_calls.MoveFileExW(temporary.c_str(), target.path.c_str(),
                                   MOVEFILE_WRITE_THROUGH)) {
            return {};
        }
        return "cannot replace " + shown(target.path) + ": " + last_error().message() +
               "; the new picture is in " + shown(temporary);
    }
    // The replace must replace the file that was opened and no other that
    // took its name meanwhile; the handle is let go only for it.
    target.file.reset();
    if (!names_file(target.path, target.info)) {
        file_calls.DeleteFileW(temporary.c_str());
        return "cannot replace " + shown(target.path) + ": it was moved or replaced meanwhile";
    }
    // The backup takes the next free name.
    for (std::size_t i = used + 1; i < temporary_names.size(); ++i) {
        const std::wstring backup = in_folder(folder, temporary_names[i]);
        if (file_calls.GetFileAttributesW(backup.c_str()) == INVALID_FILE_ATTRIBUTES &&
            GetLastError() == ERROR_FILE_NOT_FOUND) {
            return swap_in(target.path, temporary, backup);
        }
    }
    file_calls.DeleteFileW(temporary.c_str());
    return "cannot create file in " + folder_text + ": " +
           std::make_error_code(std::errc::file_exists).message();
}
