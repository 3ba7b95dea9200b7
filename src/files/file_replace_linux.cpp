#include "files/file_replace.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <system_error>

#include "files/display_name.h"
#include "files/file_calls_linux.h"

FileCalls file_calls = {
    [](const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); },
    [](int dir, const char* path, int flags, mode_t mode) {
        return ::openat(dir, path, flags, mode);
    },
    ::write,
    ::read,
    ::lseek,
    ::fallocate,
    ::ftruncate,
    ::fsync,
    ::close,
    ::fstat,
    ::fstatat,
    ::statx,
    ::readlink,
    ::realpath,
    ::linkat,
    ::renameat,
    ::unlinkat,
    ::flistxattr,
    ::fgetxattr,
    ::fsetxattr,
    ::fremovexattr,
    ::fchmod,
    ::fchown,
    ::getrandom,
};

namespace {

namespace fs = std::filesystem;

std::error_code last_error() { return std::error_code(errno, std::generic_category()); }

// A descriptor that is closed when it goes; for those whose close reports
// nothing worth knowing (the new file's is checked where it is closed).
class Descriptor {
public:
    explicit Descriptor(int fd = -1) : fd_(fd) {}
    ~Descriptor() { reset(); }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }
    void reset(int fd = -1) {
        if (fd_ >= 0) file_calls.close(fd_);
        fd_ = fd;
    }
    // Closes it now, with the close's own answer.
    bool close() {
        const int fd = fd_;
        fd_ = -1;
        return file_calls.close(fd) == 0;
    }

private:
    int fd_;
};

// Writes all of `bytes`, going on after short writes (a write that stops at
// the file size limit or a signal) until one fails. A write that writes
// nothing and reports no error would be tried for ever: it ends the save as
// a failure of the disk.
bool write_all(int fd, const std::vector<std::uint8_t>& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t written = file_calls.write(fd, bytes.data() + done, bytes.size() - done);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (written == 0) {
            errno = EIO;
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

// The names of the extended attributes of the file open as `fd`; none on a
// file system that has none. Nothing when they cannot be listed.
std::optional<std::vector<std::string>> attribute_names(int fd) {
    const std::optional<std::string> names = read_sized(
        [&](char* buffer, std::size_t size) { return file_calls.flistxattr(fd, buffer, size); });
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

std::optional<std::string> attribute_value(int fd, const std::string& name) {
    return read_sized([&](char* buffer, std::size_t size) {
        return file_calls.fgetxattr(fd, name.c_str(), buffer, size);
    });
}

// The system refused the user something (a permission, a security rule, a
// file system that has no such thing), as opposed to failing at it: a full
// disk, a quota, a broken disk.
bool is_refusal(std::error_code error) {
    return error == std::errc::permission_denied || error == std::errc::operation_not_permitted ||
           error == std::errc::not_supported || error == std::errc::operation_not_supported ||
           error == std::errc::argument_list_too_long;
}

constexpr const char* kAccessAcl = "system.posix_acl_access";

// Gives the new file `fd` what a plain write of the old file `old_fd` would
// keep: every extended attribute the user may read and set, the ACL among
// them, and exactly the old mode bits, and takes away what the new file got
// that the old one lacks (such as an ACL inherited from the folder). Returns
// the first failure, or a cleared code. The new file is still empty here, so
// nothing can be read through what it briefly carries on the way.
std::error_code take_on_attributes(int fd, int old_fd, mode_t old_mode) {
    const auto old_names = attribute_names(old_fd);
    if (!old_names) return last_error();
    const auto new_names = attribute_names(fd);
    if (!new_names) return last_error();

    for (const std::string& name : *new_names) {
        if (std::find(old_names->begin(), old_names->end(), name) != old_names->end()) continue;
        if (file_calls.fremovexattr(fd, name.c_str()) != 0) return last_error();
    }
    // The ACL last: it sets the owner's mode bits too, and the user may set
    // their own attributes only while the file is writable to its owner.
    std::vector<std::string> order = *old_names;
    std::stable_partition(order.begin(), order.end(),
                          [](const std::string& name) { return name != kAccessAcl; });
    for (const std::string& name : order) {
        const auto value = attribute_value(old_fd, name);
        if (!value) return last_error();
        // One the new file has already (as a security label often is) is
        // left as it is: setting it may need a right the user lacks.
        if (attribute_value(fd, name) == value) continue;
        if (file_calls.fsetxattr(fd, name.c_str(), value->data(), value->size(), 0) != 0) {
            return last_error();
        }
    }
    // The ACL's entries for owner, mask and others are the mode bits, so
    // setting the old mode again agrees with it. The system may quietly drop
    // a set-group-ID bit, which is checked for.
    const mode_t wanted = old_mode & 07777;
    if (file_calls.fchmod(fd, wanted) != 0) return last_error();
    struct stat info {};
    if (file_calls.fstat(fd, &info) != 0) return last_error();
    if ((info.st_mode & 07777) != wanted) return std::make_error_code(std::errc::operation_not_permitted);
    return {};
}

// The chosen path opened for writing, as a plain write opens it.
struct Target {
    int fd = -1;
    // The open made the file: nothing was at the name.
    bool created = false;
    // Why it could not be opened; `making` when nothing was at the name and
    // no file could be made there.
    std::error_code error;
    bool making = false;
};

// Opens `path` as a plain write does, so that the kernel follows the links
// and applies its rules for links, FIFOs and files in shared folders (the
// fs.protected_* settings), and the save works on whatever it opened. First
// with O_EXCL, to know whether the save made the file; a file made through a
// dangling link does not count as made by the save, so a failed save leaves
// it, empty, as a failed plain write would. O_NONBLOCK keeps a FIFO from
// holding the save until someone reads; O_NOCTTY keeps a terminal from
// becoming the program's.
Target open_target(const fs::path& path) {
    const int flags = O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    int fd = file_calls.open(path.c_str(), flags | O_EXCL, 0666);
    if (fd >= 0) return {fd, true, {}, false};
    if (errno != EEXIST) return {-1, false, last_error(), true};
    fd = file_calls.open(path.c_str(), flags, 0666);
    if (fd < 0) return {-1, false, last_error(), false};
    return {fd, false, {}, false};
}

// The path of the file open as `fd`, as the kernel knows it; where /proc is
// missing, `chosen` with its links resolved, which only counts once the
// caller has checked that the name found is the file that was opened.
// `proc` tells which.
std::optional<fs::path> where_file_lies(int fd, const fs::path& chosen, bool& proc) {
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    std::string target(PATH_MAX, '\0');
    const ssize_t length = file_calls.readlink(link.c_str(), target.data(), target.size());
    proc = length > 0 && static_cast<std::size_t>(length) < target.size();
    if (proc) {
        target.resize(static_cast<std::size_t>(length));
        return fs::path(target);
    }
    char* resolved = file_calls.realpath(chosen.c_str(), nullptr);
    if (resolved == nullptr) return std::nullopt;
    fs::path found(resolved);
    std::free(resolved);
    return found;
}

// Whether `name` in the folder `dir` is the file `file` (no link followed).
bool names_file(int dir, const std::string& name, const struct stat& file) {
    struct stat now {};
    return file_calls.fstatat(dir, name.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
           now.st_dev == file.st_dev && now.st_ino == file.st_ino;
}

// The bytes of the file open as `fd`, read through a second descriptor of
// the same file (the save's own is opened for writing alone, as a plain
// write opens it); nothing where the user may not read the file or /proc is
// missing.
std::optional<std::vector<std::uint8_t>> read_back(int fd) {
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const Descriptor reader(file_calls.open(link.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC, 0));
    if (reader.get() < 0) return std::nullopt;
    std::vector<std::uint8_t> bytes;
    std::vector<std::uint8_t> buffer(65536);
    for (;;) {
        const ssize_t got = file_calls.read(reader.get(), buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (got == 0) return bytes;
        bytes.insert(bytes.end(), buffer.begin(), buffer.begin() + got);
    }
}

// Overwrites the opened file where it is, as a plain write does, but so that
// a failure leaves the old picture. Its bytes are read first; the new length
// is reserved before anything is overwritten, so that a full disk fails the
// save with the file untouched; the new bytes go over the old ones from the
// start, with no truncation first (blocks the file has need no new room);
// the file is cut to the new length last and flushed. Where the write, the
// cut or the flush fails, the old bytes and length are put back. A file
// system that cannot reserve room is written all the same, as a plain write
// would be. `lost` says why the old picture could not be put back, if so.
std::error_code write_in_place(int fd, const std::vector<std::uint8_t>& bytes, std::string& lost) {
    const std::optional<std::vector<std::uint8_t>> old = read_back(fd);
    const std::error_code unread = old ? std::error_code{} : last_error();
    const auto length = static_cast<off_t>(bytes.size());
    if (length > 0) {
        int reserved = 0;
        do {
            reserved = file_calls.fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, length);
        } while (reserved != 0 && errno == EINTR);
        if (reserved != 0 && errno != EOPNOTSUPP && errno != ENOSYS) return last_error();
    }
    if (file_calls.lseek(fd, 0, SEEK_SET) == 0 && write_all(fd, bytes) &&
        file_calls.ftruncate(fd, length) == 0 && file_calls.fsync(fd) == 0) {
        return {};
    }
    const std::error_code error = last_error();
    if (!old) {
        lost = "the old picture could not be read to be put back: " + unread.message();
    } else if (file_calls.lseek(fd, 0, SEEK_SET) != 0 || !write_all(fd, *old) ||
               file_calls.ftruncate(fd, static_cast<off_t>(old->size())) != 0 ||
               file_calls.fsync(fd) != 0) {
        lost = "the old picture could not be put back: " + last_error().message();
    }
    return error;
}

// A rename or a new name is only durable once the folder is on the disk too.
// Some file systems cannot sync a folder, and a folder the user may not read
// cannot be opened for it; the file is in place all the same, so this is done
// where it can be and not reported otherwise.
void sync_folder(int dir) {
    const int fd = file_calls.openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (fd >= 0) {
        file_calls.fsync(fd);
        file_calls.close(fd);
    }
}

// The new file, open as `fd`: nameless while it is an O_TMPFILE, named
// `name` in the folder once linked in (or from the start, where the file
// system has no O_TMPFILE or /proc is missing).
struct Temporary {
    Descriptor fd;
    std::string name;
};

// Makes the new file in the folder `dir`, readable to the user alone until
// it takes on the old file's rights.
std::error_code open_temporary(int dir, bool unnamed, const std::vector<std::string>& names,
                               Temporary& temporary) {
    if (unnamed) {
        const int fd = file_calls.openat(dir, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
        if (fd >= 0) {
            temporary.fd.reset(fd);
            return {};
        }
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return last_error();
    }
    for (const std::string& name : names) {
        // O_EXCL fails on any name that exists, a dangling link included, so
        // nothing left over from an earlier run or planted by someone else
        // is ever followed or truncated; the next name is tried.
        const int fd =
            file_calls.openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0) {
            temporary.fd.reset(fd);
            temporary.name = name;
            return {};
        }
        if (errno != EEXIST) return last_error();
    }
    return std::make_error_code(std::errc::file_exists);
}

// Gives a nameless new file the first free name of `names` in `dir`.
// AT_EMPTY_PATH would need a capability; /proc's link to the descriptor
// does not.
std::error_code link_temporary(int dir, const std::vector<std::string>& names,
                               Temporary& temporary) {
    if (!temporary.name.empty()) return {};
    const std::string link = "/proc/self/fd/" + std::to_string(temporary.fd.get());
    for (const std::string& name : names) {
        if (file_calls.linkat(AT_FDCWD, link.c_str(), dir, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            temporary.name = name;
            return {};
        }
        if (errno != EEXIST) return last_error();
    }
    return std::make_error_code(std::errc::file_exists);
}

// Takes the new file away again after a failure.
void discard(int dir, Temporary& temporary) {
    temporary.fd.reset();
    if (!temporary.name.empty()) file_calls.unlinkat(dir, temporary.name.c_str(), 0);
}

}  // namespace

std::vector<std::string> random_temporary_names(int count) {
    // Random from the system's source, so that nobody can foresee a name and
    // plant a file at it; fixed in length and independent of the target's
    // name, so a long target name cannot push it past the file system's
    // limit on name length.
    constexpr std::size_t kBytesPerName = 8;
    std::vector<unsigned char> random(static_cast<std::size_t>(std::max(count, 0)) * kBytesPerName);
    for (std::size_t done = 0; done < random.size();) {
        const ssize_t got = file_calls.getrandom(random.data() + done, random.size() - done, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            throw std::system_error(last_error(), "cannot pick a temporary name");
        }
        done += static_cast<std::size_t>(got);
    }
    std::vector<std::string> names;
    for (std::size_t at = 0; at < random.size(); at += kBytesPerName) {
        std::string name = ".pindle-save-";
        for (std::size_t i = at; i < at + kBytesPerName; ++i) {
            char digits[3];
            std::snprintf(digits, sizeof digits, "%02x", random[i]);
            name += digits;
        }
        names.push_back(name + ".tmp");
    }
    return names;
}

// A save succeeds and fails where a plain write of the file would, because
// it starts as one: the chosen path is opened as a plain write opens it, and
// the kernel, not this program, follows the links and applies its rules.
// What was opened decides the rest. Anything but a regular file is refused
// and left as it is. A regular file is not written through that descriptor
// at once: that would destroy the old picture as soon as it is truncated,
// and leave it cut short when the disk fills or the write fails half-way.
// Instead the new file is made in the folder where the opened file really
// lies (so the rename never crosses file systems), takes on what the old
// file carries, is written and flushed, and is then renamed over exactly
// that file, which swaps the complete file in at once and leaves the old
// one as it was on any failure. Where a rename would not keep what a plain
// write keeps, the system refuses the new file something the old one has
// (checked on the new file, not foreseen), or refuses the rename itself,
// the opened file is written in place instead, in a way that keeps the old
// picture when the write fails.
std::string replace_file(const fs::path& chosen, const std::vector<std::uint8_t>& bytes,
                         const std::vector<std::string>& temporary_names) {
    const std::string shown = path_for_display(chosen);
    const auto cannot_write = [&](std::error_code error) {
        return "cannot write " + shown + ": " + error.message();
    };

    const Target target = open_target(chosen);
    if (target.fd < 0) {
        if (!target.making) return cannot_write(target.error);
        const fs::path folder = chosen.parent_path();
        return "cannot create file in " + (folder.empty() ? "." : path_for_display(folder)) +
               ": " + target.error.message();
    }
    Descriptor opened(target.fd);
    struct stat info {};
    // The folder, open once found, and the file's name in it.
    Descriptor dir;
    std::string name;
    // A file the save made is taken away again on any failure: through the
    // folder once it is open, else by the chosen path, which named it when
    // it was made (a name reached through a link never counts as made).
    // Only if the name still leads to that file.
    const auto failed = [&](std::string message) {
        if (!target.created) return message;
        if (dir.get() >= 0) {
            if (names_file(dir.get(), name, info)) file_calls.unlinkat(dir.get(), name.c_str(), 0);
        } else if (names_file(AT_FDCWD, chosen.string(), info)) {
            file_calls.unlinkat(AT_FDCWD, chosen.c_str(), 0);
        }
        return message;
    };
    if (file_calls.fstat(opened.get(), &info) != 0) return cannot_write(last_error());
    // A FIFO, a socket, a device or a terminal takes no picture, and a
    // rename would put a file in its place.
    if (!S_ISREG(info.st_mode)) return "cannot write " + shown + ": not a regular file";

    bool proc = false;
    const std::optional<fs::path> real = where_file_lies(opened.get(), chosen, proc);
    if (!real) {
        const std::error_code error = last_error();
        return failed("cannot find the folder of " + shown + ": " + error.message());
    }
    const fs::path folder = real->parent_path().empty() ? fs::path("/") : real->parent_path();
    const std::string folder_text = path_for_display(folder);
    dir.reset(file_calls.open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC, 0));
    if (dir.get() < 0) {
        const std::error_code error = last_error();
        return failed("cannot open the folder " + folder_text + ": " + error.message());
    }
    name = real->filename().string();
    const std::string changed = "cannot replace " + shown + ": it was moved or replaced meanwhile";
    if (!names_file(dir.get(), name, info)) return failed(changed);

    const auto write_over = [&]() -> std::string {
        std::string lost;
        const std::error_code error = write_in_place(opened.get(), bytes, lost);
        if (!error) return {};
        return failed(cannot_write(error) + (lost.empty() ? "" : "; " + lost));
    };

    // A plain write keeps the file's owner and its other hard links, and
    // works in a folder where the user may write the file but not make one
    // or not take a name away (an append-only folder, which would keep the
    // new file's name for good once a rename is refused).
    const bool folder_writable = ::faccessat(dir.get(), ".", W_OK | X_OK, AT_EACCESS) == 0;
    struct statx folder_info {};
    const bool append_only =
        file_calls.statx(dir.get(), "", AT_EMPTY_PATH, 0, &folder_info) == 0 &&
        (folder_info.stx_attributes_mask & folder_info.stx_attributes &
         (STATX_ATTR_APPEND | STATX_ATTR_IMMUTABLE)) != 0;
    if (info.st_nlink > 1 || info.st_uid != ::geteuid() || !folder_writable || append_only) {
        return write_over();
    }

    Temporary temporary;
    std::error_code error = open_temporary(dir.get(), proc, temporary_names, temporary);
    // A folder that takes no new file may still let the user write the file
    // that is in it, as a plain write would.
    if (error && is_refusal(error)) return write_over();
    if (error) return failed("cannot create file in " + folder_text + ": " + error.message());

    // The new file's owner and group are checked, not foreseen: a file
    // system mounted with grpid, a set-group-ID folder, or a server that
    // imposes a group gives it the folder's. It takes the old file's group
    // where the user belongs to it; otherwise, and where its owner differs,
    // the file is written in place, so that no one else may read it. This
    // comes before the mode is set, as a change of group drops a
    // set-group-ID bit.
    struct stat made {};
    if (file_calls.fstat(temporary.fd.get(), &made) != 0) {
        error = last_error();
        discard(dir.get(), temporary);
        return failed(cannot_write(error));
    }
    if (made.st_uid != info.st_uid) {
        discard(dir.get(), temporary);
        return write_over();
    }
    if (made.st_gid != info.st_gid &&
        file_calls.fchown(temporary.fd.get(), static_cast<uid_t>(-1), info.st_gid) != 0) {
        error = last_error();
        discard(dir.get(), temporary);
        return is_refusal(error) ? write_over() : failed(cannot_write(error));
    }

    // A file whose attributes the system refuses to a new one is written in
    // place to keep them. Any other failure (a full disk among them) ends
    // the save with the old file as it was.
    error = take_on_attributes(temporary.fd.get(), opened.get(), info.st_mode);
    if (error) {
        discard(dir.get(), temporary);
        return is_refusal(error) ? write_over() : failed(cannot_write(error));
    }

    // The file must be on the disk before it is renamed over the old one:
    // otherwise a power cut right after the save can leave an empty file.
    if (!write_all(temporary.fd.get(), bytes) || file_calls.fsync(temporary.fd.get()) != 0) {
        error = last_error();
        discard(dir.get(), temporary);
        return failed(cannot_write(error));
    }
    // A nameless file gets its name only now that it is complete, so a save
    // cut short before this leaves nothing behind.
    error = link_temporary(dir.get(), temporary_names, temporary);
    if (error) {
        discard(dir.get(), temporary);
        return failed("cannot create file in " + folder_text + ": " + error.message());
    }
    if (!temporary.fd.close()) {
        error = last_error();
        discard(dir.get(), temporary);
        return failed(cannot_write(error));
    }

    // renameat replaces the target in one step, so a reader sees either the
    // old file or the new one. It must replace the file that was opened and
    // no other that took its name meanwhile.
    if (!names_file(dir.get(), name, info)) {
        discard(dir.get(), temporary);
        return failed(changed);
    }
    // A rename the system refuses where a plain write works (a file mounted
    // over the name, which is busy; a folder that lets no name go) ends as
    // the plain write would: in place, with the new file taken away.
    if (file_calls.renameat(dir.get(), temporary.name.c_str(), dir.get(), name.c_str()) != 0) {
        error = last_error();
        discard(dir.get(), temporary);
        if (is_refusal(error) || error == std::errc::device_or_resource_busy ||
            error == std::errc::cross_device_link) {
            return write_over();
        }
        return failed("cannot replace " + shown + ": " + error.message());
    }
    sync_folder(dir.get());
    return {};
}
