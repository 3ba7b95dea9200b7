#include "files/read_file.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

namespace {

std::string message_of(int error) { return std::generic_category().message(error); }

}  // namespace

ReadFile open_regular_file(const std::filesystem::path& path, std::string& error) {
    // Windows opens no folder as a file and says only "Permission denied":
    // asked first, so a folder is named as on other systems.
    std::error_code ignored;
    if (std::filesystem::is_directory(path, ignored)) {
        error = message_of(EISDIR);
        return nullptr;
    }
    errno = 0;
    ReadFile file(_wfopen(path.c_str(), L"rb"));
    if (!file) {
        error = errno != 0 ? message_of(errno) : "cannot open file";
        return nullptr;
    }
    // A device (NUL, CON) or a pipe opens, but is no file to read.
    struct _stat64 info {};
    if (_fstat64(_fileno(file.get()), &info) != 0 || (info.st_mode & _S_IFMT) != _S_IFREG) {
        error = kNotARegularFile;
        return nullptr;
    }
    return file;
}
