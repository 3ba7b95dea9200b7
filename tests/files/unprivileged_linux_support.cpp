#include "unprivileged_linux_support.h"

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

std::string without_root(const std::function<std::string()>& work) {
    if (geteuid() != 0) return work();
    int pipe_ends[2];
    if (pipe(pipe_ends) != 0) return "no pipe";
    const pid_t child = fork();
    if (child == 0) {
        close(pipe_ends[0]);
        std::string result = "cannot give up root";
        if (setgroups(0, nullptr) == 0 && setresgid(kSavingUser, kSavingUser, kSavingUser) == 0 &&
            setresuid(kSavingUser, kSavingUser, kSavingUser) == 0) {
            result = work();
        }
        const ssize_t written = write(pipe_ends[1], result.data(), result.size());
        _exit(written == static_cast<ssize_t>(result.size()) ? 0 : 1);
    }
    close(pipe_ends[1]);
    std::string result;
    char buffer[256];
    for (ssize_t got; (got = read(pipe_ends[0], buffer, sizeof buffer)) > 0;) {
        result.append(buffer, static_cast<std::size_t>(got));
    }
    close(pipe_ends[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "the child failed: " + result;
    return result;
}

namespace {

std::string read_setting(const std::string& path) {
    std::ifstream file(path);
    std::string value;
    std::getline(file, value);
    return value;
}

bool write_setting(const std::string& path, const std::string& value) {
    std::ofstream file(path);
    file << value << '\n';
    file.flush();
    return static_cast<bool>(file);
}

}  // namespace

KernelSetting::KernelSetting(const std::string& name, const std::string& value)
    : path_("/proc/sys/" + name), saved_(read_setting(path_)) {
    if (saved_ == value) {
        saved_.clear();
        return;
    }
    if (saved_.empty()) {
        failure_ = path_ + " cannot be read";
    } else if (!write_setting(path_, value) || read_setting(path_) != value) {
        failure_ = path_ + " cannot be set to " + value + " (it is " + read_setting(path_) + ")";
    }
}

KernelSetting::~KernelSetting() {
    if (!saved_.empty()) write_setting(path_, saved_);
}
