#include "files/read_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

namespace {

std::string message_of(int error) { return std::generic_category().message(error); }

// Closes the descriptor and gives the reason, for each way out below.
ReadFile refuse(int fd, std::string& error, std::string reason) {
    ::close(fd);
    error = std::move(reason);
    return nullptr;
}

}  // namespace

ReadFile open_regular_file(const std::filesystem::path& path, std::string& error) {
    // Without O_NONBLOCK, opening a named pipe waits for a writer, maybe for
    // ever; with it the open returns at once whatever the file is, and the
    // file's type is asked of what was opened, so it cannot be swapped in
    // between. O_NOCTTY: a terminal opened here never becomes the program's.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        const int open_error = errno;
        // A socket is a file that no open() takes at all.
        struct stat info {};
        if (open_error == ENXIO && ::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
            error = kNotARegularFile;
        } else {
            error = message_of(open_error);
        }
        return nullptr;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0) return refuse(fd, error, message_of(errno));
    if (S_ISDIR(info.st_mode)) return refuse(fd, error, message_of(EISDIR));
    if (!S_ISREG(info.st_mode)) return refuse(fd, error, kNotARegularFile);
    // A regular file never makes a read wait; the flag goes all the same, so
    // the stream reads as any other.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        return refuse(fd, error, message_of(errno));
    }
    std::FILE* file = ::fdopen(fd, "rb");
    if (file == nullptr) return refuse(fd, error, message_of(errno));
    return ReadFile(file);
}
