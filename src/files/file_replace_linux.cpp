#include "files/file_replace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {

std::error_code last_error() { return std::error_code(errno, std::generic_category()); }

// Writes all of `bytes`, going on after short writes (a write that stops at
// the file size limit or a signal) until one fails.
bool write_all(int fd, const std::vector<std::uint8_t>& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t written = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<std::size_t>(written);
    }
    return true;
}

}  // namespace

NewFileError write_new_file(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes,
                            std::optional<std::filesystem::perms> permissions) {
    // O_EXCL fails on any name that exists, a dangling link included, so
    // nothing is ever opened through a link.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return {false, last_error()};

    // The file must be on the disk before it is renamed over the old one:
    // otherwise a power cut right after the save can leave an empty file.
    const bool ok = (!permissions || ::fchmod(fd, static_cast<mode_t>(*permissions)) == 0) &&
                    write_all(fd, bytes) && ::fsync(fd) == 0;
    const std::error_code error = ok ? std::error_code{} : last_error();
    const bool closed = ::close(fd) == 0;
    if (ok && closed) return {};
    const std::error_code reported = ok ? last_error() : error;
    ::unlink(path.c_str());
    return {true, reported};
}

std::error_code move_replacing(const std::filesystem::path& from, const std::filesystem::path& to) {
    // rename(2) replaces the target atomically.
    if (::rename(from.c_str(), to.c_str()) != 0) return last_error();
    // The rename is only durable once the folder is on the disk too. Some file
    // systems cannot sync a folder; the file is in place all the same, so this
    // is done where it can be and not reported otherwise.
    std::filesystem::path folder = to.parent_path();
    if (folder.empty()) folder = ".";
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
    return {};
}
