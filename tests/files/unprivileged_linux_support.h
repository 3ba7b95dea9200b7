// Running a piece of a test as an unprivileged user, and the kernel's rules
// for shared folders switched on for one scope, on Linux.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>

// The user the tests save as when they run as root.
inline constexpr uid_t kSavingUser = 65534;  // nobody

// Runs `work` where file permissions hold it back: as root, in a child
// process that has become the unprivileged user kSavingUser (root would
// write into any folder); as anyone else, right here. Returns what `work`
// returned, or why it could not run.
std::string without_root(const std::function<std::string()>& work);

// Sets the kernel setting /proc/sys/<name> (such as "fs/protected_symlinks")
// for one scope and gives it its old value back after.
class KernelSetting {
public:
    KernelSetting(const std::string& name, const std::string& value);
    ~KernelSetting();
    KernelSetting(const KernelSetting&) = delete;
    KernelSetting& operator=(const KernelSetting&) = delete;

    // Empty when the setting holds `value`; else why not, for a skip message.
    const std::string& failure() const { return failure_; }

private:
    std::string path_;
    std::string saved_;
    std::string failure_;
};
