#include "files/file_replace.h"

#include "files/display_name.h"

#include <optional>
#include <random>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>

#include "files/file_calls_linux.h"

FileCalls file_calls = {
    [](const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); },
    ::write,
    ::fsync,
    ::close,
    ::rename,
    ::llistxattr,
    ::lgetxattr,
    ::flistxattr,
    ::fgetxattr,
    ::fsetxattr,
    ::fremovexattr,
    ::fchmod,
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


std::error_code last_error() { return std::error_code(errno, std::generic_category()); }

std::filesystem::path folder_of(const std::filesystem::path& path) {
    std::filesystem::path folder = path.parent_path();
    return folder.empty() ? "." : folder;
}

// Writes all of `bytes`, going on after short writes (a write that stops at
// the file size limit or a signal) until one fails.
bool write_all(int fd, const std::vector<std::uint8_t>& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t written = file_calls.write(fd, bytes.data() + done, bytes.size() - done);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<std::size_t>(written);
    }
    return true;
}


// Calls `fill(buffer, size)` as the xattr calls want it: first to learn the
// size, then to fill; again if the value grew in between.
template <typename Fill>
std::optional<std::string> read_sized(Fill fill) {
    for (int attempt = 0; attempt < 8; ++attempt) {
        const ssize_t size = fill(nullptr, 0);
        if (size < 0) return std::nullopt;
        std::string buffer(static_cast<std::size_t>(size), '\0');
        const ssize_t got = fill(buffer.data(), buffer.size());
        if (got >= 0) {
            buffer.resize(static_cast<std::size_t>(got));
            return buffer;
        }
        if (errno != ERANGE) return std::nullopt;
    }
    return std::nullopt;
}

// The names of a file's extended attributes; none on a file system that has
// none. Nothing when they cannot be listed.
template <typename List>
std::optional<std::vector<std::string>> attribute_names(List list) {
    const std::optional<std::string> names = read_sized(list);
    if (!names) {
        if (errno == ENOTSUP) return std::vector<std::string>{};
        return std::nullopt;
    }
    std::vector<std::string> split;
    for (std::size_t at = 0; at < names->size();) {
        const std::size_t end = std::min(names->find('\0', at), names->size());
        if (end > at) split.push_back(names->substr(at, end - at));
        at = end + 1;
    }
    return split;
}

constexpr const char* kAccessAcl = "system.posix_acl_access";

// Gives the new file `fd` what a plain write of `old` would keep: every
// extended attribute the user may read and set, the ACL among them, and
// exactly the old mode bits, and takes away what the new file got that the
// old one lacks (such as an ACL inherited from the folder). False when any of
// it cannot be done: the caller then writes the old file in place instead.
// The new file is still empty here, so nothing can be read through what it
// briefly carries on the way.
bool take_on_attributes(int fd, const std::filesystem::path& old, mode_t old_mode) {
    const char* old_path = old.c_str();
    const auto old_names = attribute_names([&](char* buffer, std::size_t size) {
        return file_calls.llistxattr(old_path, buffer, size);
    });
    const auto new_names = attribute_names(
        [&](char* buffer, std::size_t size) { return file_calls.flistxattr(fd, buffer, size); });
    if (!old_names || !new_names) return false;

    for (const std::string& name : *new_names) {
        if (std::find(old_names->begin(), old_names->end(), name) != old_names->end()) continue;
        if (file_calls.fremovexattr(fd, name.c_str()) != 0) return false;
    }
    // The ACL last: it sets the owner's mode bits too, and the user may set
    // their own attributes only while the file is writable to its owner.
    std::vector<std::string> order = *old_names;
    std::stable_partition(order.begin(), order.end(),
                          [](const std::string& name) { return name != kAccessAcl; });
    for (const std::string& name : order) {
        const auto value = read_sized([&](char* buffer, std::size_t size) {
            return file_calls.lgetxattr(old_path, name.c_str(), buffer, size);
        });
        if (!value) return false;
        // One the new file has already (as a security label often is) is
        // left as it is: setting it may need a right the user lacks.
        const auto current = read_sized([&](char* buffer, std::size_t size) {
            return file_calls.fgetxattr(fd, name.c_str(), buffer, size);
        });
        if (current == value) continue;
        if (file_calls.fsetxattr(fd, name.c_str(), value->data(), value->size(), 0) != 0) {
            return false;
        }
    }
    // The ACL's entries for owner, mask and others are the mode bits, so
    // setting the old mode again agrees with it. The system may quietly drop
    // a set-group-ID bit, which is checked for.
    const mode_t wanted = old_mode & 07777;
    if (file_calls.fchmod(fd, wanted) != 0) return false;
    struct stat info {};
    if (::fstat(fd, &info) != 0) return false;
    if ((info.st_mode & 07777) != wanted) {
        errno = EPERM;
        return false;
    }
    return true;
}


ExistingFile inspect_existing_file(const std::filesystem::path& path) {
    struct stat info {};
    // Nothing there, or something that is no file (a folder, a device): the
    // save goes the usual way and reports what stands in it.
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return {};

    // Opening for writing without truncating changes nothing and answers as
    // a plain write would: the file's permissions and ACLs, a read-only
    // mount, a program that is running. The rename would not ask.
    const int fd = ::open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return {true, last_error(), false};
    ::close(fd);

    // A new file belongs to the user and to their group, or to the folder's
    // group where the folder passes its group on; a plain write keeps the
    // file's own.
    const std::filesystem::path folder = folder_of(path);
    struct stat folder_info {};
    const bool inherits_group =
        ::stat(folder.c_str(), &folder_info) == 0 && (folder_info.st_mode & S_ISGID) != 0;
    const gid_t new_group = inherits_group ? folder_info.st_gid : ::getegid();
    const bool folder_writable =
        ::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
    const bool in_place = info.st_nlink > 1 || info.st_uid != ::geteuid() ||
                          info.st_gid != new_group || !folder_writable;
    return {true, {}, in_place};
}

NewFileError write_new_file(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes,
                            const std::filesystem::path* replaces) {
    // What the old file is: taken before the new one exists.
    struct stat old_info {};
    if (replaces != nullptr && ::lstat(replaces->c_str(), &old_info) != 0) {
        return {false, last_error(), false, true};
    }
    // O_EXCL fails on any name that exists, a dangling link included, so
    // nothing is ever opened through a link. A replacement starts readable to
    // its owner alone, and gets the old file's rights before it holds a byte.
    const mode_t start_mode = replaces != nullptr ? 0600 : 0666;
    const int fd = file_calls.open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, start_mode);
    if (fd < 0) return {false, last_error(), errno == EACCES || errno == EPERM};

    if (replaces != nullptr && !take_on_attributes(fd, *replaces, old_info.st_mode)) {
        const std::error_code error = last_error();
        file_calls.close(fd);
        ::unlink(path.c_str());
        return {true, error, false, true};
    }

    // The file must be on the disk before it is renamed over the old one:
    // otherwise a power cut right after the save can leave an empty file.
    const bool ok = write_all(fd, bytes) && file_calls.fsync(fd) == 0;
    const std::error_code error = ok ? std::error_code{} : last_error();
    const bool closed = file_calls.close(fd) == 0;
    if (ok && closed) return {};
    const std::error_code reported = ok ? last_error() : error;
    ::unlink(path.c_str());
    return {true, reported, false};
}

std::error_code move_replacing(const std::filesystem::path& from, const std::filesystem::path& to) {
    // rename(2) replaces the target atomically.
    if (file_calls.rename(from.c_str(), to.c_str()) != 0) return last_error();
    // The rename is only durable once the folder is on the disk too. Some file
    // systems cannot sync a folder; the file is in place all the same, so this
    // is done where it can be and not reported otherwise.
    const int fd = file_calls.open(folder_of(to).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (fd >= 0) {
        file_calls.fsync(fd);
        file_calls.close(fd);
    }
    return {};
}

std::error_code write_in_place(const std::filesystem::path& path,
                               const std::vector<std::uint8_t>& bytes) {
    // No O_CREAT: the file was there when the save looked, and a save never
    // creates a file except by way of the temporary one.
    const int fd = file_calls.open(path.c_str(), O_WRONLY | O_TRUNC | O_NOCTTY | O_CLOEXEC, 0);
    if (fd < 0) return last_error();
    const bool ok = write_all(fd, bytes) && file_calls.fsync(fd) == 0;
    const std::error_code error = ok ? std::error_code{} : last_error();
    const bool closed = file_calls.close(fd) == 0;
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

