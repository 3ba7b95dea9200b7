#include "files/file_replace.h"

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

}  // namespace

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
