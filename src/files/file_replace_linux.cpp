#include "files/file_replace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "files/file_calls_linux.h"

FileCalls file_calls = {
    [](const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); },
    ::write,
    ::fsync,
    ::close,
    ::rename,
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
                            std::optional<std::filesystem::perms> permissions) {
    // O_EXCL fails on any name that exists, a dangling link included, so
    // nothing is ever opened through a link.
    const int fd = file_calls.open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return {false, last_error(), errno == EACCES || errno == EPERM};

    // The file must be on the disk before it is renamed over the old one:
    // otherwise a power cut right after the save can leave an empty file.
    const bool ok = (!permissions || ::fchmod(fd, static_cast<mode_t>(*permissions)) == 0) &&
                    write_all(fd, bytes) && file_calls.fsync(fd) == 0;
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
