// What a save does at the level of its system calls, reached through the
// file_calls table: the order in which it reaches the disk (the file is
// flushed before the rename makes it the picture, and the folder after it,
// so that a power cut at any moment leaves either the old picture or the new
// one; no test can cut the power, so the calls are recorded instead), what
// it does when one of them is refused or fails, and what a save cut short
// leaves behind.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "files/file_calls_linux.h"
#include "files/png_export.h"
#include "attribute_test_support.h"
#include "png_test_support.h"

namespace fs = std::filesystem;

namespace {

// Every call the save makes through file_calls that opens, reads, reserves,
// writes, flushes, names or closes something, as "<call> <name>", the name
// being the last part of the path the call (or the open of its descriptor)
// was given; "<new>" for a file opened without a name, and the file's own
// name for one opened again through /proc/self/fd. Consecutive reads or
// writes of one file count once.
class RecordedCalls {
public:
    RecordedCalls() : saved_(file_calls) {
        current_ = this;
        file_calls.open = [](const char* path, int flags, mode_t mode) {
            const int fd = current_->saved_.open(path, flags, mode);
            const std::string fd_link = "/proc/self/fd/";
            current_->opened(fd, std::string(path).rfind(fd_link, 0) == 0
                                     ? current_->names_[std::atoi(path + fd_link.size())]
                                     : fs::path(path).filename().string());
            return fd;
        };
        file_calls.read = [](int fd, void* data, size_t size) {
            const std::string entry = "read " + current_->names_[fd];
            if (current_->calls.empty() || current_->calls.back() != entry) current_->add(entry);
            return current_->saved_.read(fd, data, size);
        };
        file_calls.fallocate = [](int fd, int mode, off_t offset, off_t length) {
            current_->add("reserve " + current_->names_[fd]);
            return current_->saved_.fallocate(fd, mode, offset, length);
        };
        file_calls.openat = [](int dir, const char* path, int flags, mode_t mode) {
            const int fd = current_->saved_.openat(dir, path, flags, mode);
            std::string name = fs::path(path).filename().string();
            if ((flags & O_TMPFILE) == O_TMPFILE) {
                name = "<new>";
            } else if (name == ".") {
                name = current_->names_[dir];
            }
            current_->opened(fd, name);
            return fd;
        };
        file_calls.write = [](int fd, const void* data, size_t size) {
            const std::string entry = "write " + current_->names_[fd];
            if (current_->calls.empty() || current_->calls.back() != entry) current_->add(entry);
            return current_->saved_.write(fd, data, size);
        };
        file_calls.ftruncate = [](int fd, off_t size) {
            current_->add("truncate " + current_->names_[fd]);
            return current_->saved_.ftruncate(fd, size);
        };
        file_calls.fsync = [](int fd) {
            current_->add("fsync " + current_->names_[fd]);
            return current_->saved_.fsync(fd);
        };
        file_calls.close = [](int fd) {
            current_->add("close " + current_->names_[fd]);
            return current_->saved_.close(fd);
        };
        file_calls.linkat = [](int from_dir, const char* from, int to_dir, const char* to,
                               int flags) {
            const std::string fd_link = "/proc/self/fd/";
            const std::string source = std::string(from).rfind(fd_link, 0) == 0
                                           ? current_->names_[std::atoi(from + fd_link.size())]
                                           : fs::path(from).filename().string();
            current_->add("link " + source + " " + to);
            return current_->saved_.linkat(from_dir, from, to_dir, to, flags);
        };
        file_calls.renameat = [](int from_dir, const char* from, int to_dir, const char* to) {
            current_->add(std::string("rename ") + from + " " + to);
            return current_->saved_.renameat(from_dir, from, to_dir, to);
        };
        file_calls.unlinkat = [](int dir, const char* path, int flags) {
            current_->add(std::string("unlink ") + path);
            return current_->saved_.unlinkat(dir, path, flags);
        };
    }
    ~RecordedCalls() {
        file_calls = saved_;
        current_ = nullptr;
    }
    RecordedCalls(const RecordedCalls&) = delete;
    RecordedCalls& operator=(const RecordedCalls&) = delete;

    std::vector<std::string> calls;

private:
    // Both keep errno as the call left it, for the save to read.
    void add(const std::string& call) {
        const int error = errno;
        calls.push_back(call);
        errno = error;
    }
    void opened(int fd, const std::string& name) {
        const int error = errno;
        if (fd >= 0) names_[fd] = name;
        add("open " + name + (fd >= 0 ? "" : " (" + std::string(std::strerror(error)) + ")"));
        errno = error;
    }

    static inline RecordedCalls* current_ = nullptr;
    FileCalls saved_;
    std::map<int, std::string> names_;
};

// Makes one of the save's system calls behave otherwise for one scope: fail
// as it would where the file system or the system's security rules refuse
// it, or stop the save there.
class FailingCall {
public:
    explicit FailingCall(const std::function<void(FileCalls&)>& break_one) : saved_(file_calls) {
        break_one(file_calls);
    }
    ~FailingCall() { file_calls = saved_; }
    FailingCall(const FailingCall&) = delete;
    FailingCall& operator=(const FailingCall&) = delete;

private:
    FileCalls saved_;
};

TEST(FileReplaceOrder, TheFileIsOnTheDiskBeforeItBecomesThePicture) {
    const std::vector<std::uint8_t> bytes(5000, 'x');
    struct Case {
        const char* name;
        // Prepares the folder; "target.png" is saved to.
        void (*prepare)(const TempFolder& folder);
        std::vector<std::string> calls;
        // Takes a facility away, or nothing.
        void (*break_one)(FileCalls& calls) = [](FileCalls&) {};
    };
    // <folder>: the folder's own name, which TempFolder picks. The file is
    // made without a name, flushed, and only then named and renamed over the
    // old one; the folder is flushed after that.
    const std::vector<std::string> replaced = {
        "open target.png (File exists)", "open target.png", "open <folder>",
        "open <new>", "write <new>", "fsync <new>", "link <new> new.tmp", "close <new>",
        "rename new.tmp target.png", "open <folder>", "fsync <folder>", "close <folder>",
        "close <folder>", "close target.png",
    };
    // Where the file system makes no file without a name, or /proc is
    // missing, the new file has its name from the start.
    const std::vector<std::string> named = {
        "open target.png (File exists)", "open target.png", "open <folder>",
        "open new.tmp", "write new.tmp", "fsync new.tmp", "close new.tmp",
        "rename new.tmp target.png", "open <folder>", "fsync <folder>", "close <folder>",
        "close <folder>", "close target.png",
    };
    std::vector<std::string> no_unnamed = named;
    no_unnamed.insert(no_unnamed.begin() + 3, "open <new> (Operation not supported)");
    const auto existing = [](const TempFolder& folder) {
        write_file_bytes(folder / "target.png", "old");
    };
    const Case cases[] = {
        // The save makes the file, empty, as a plain write would, and then
        // replaces it like any other.
        {"a new file", [](const TempFolder&) {},
         {"open target.png", "open <folder>", "open <new>", "write <new>", "fsync <new>",
          "link <new> new.tmp", "close <new>", "rename new.tmp target.png", "open <folder>",
          "fsync <folder>", "close <folder>", "close <folder>", "close target.png"}},
        {"an existing file", existing, replaced},
        {"no O_TMPFILE", existing, no_unnamed,
         [](FileCalls& calls) {
             calls.openat = [](int dir, const char* path, int flags, mode_t mode) {
                 if ((flags & O_TMPFILE) == O_TMPFILE) {
                     errno = EOPNOTSUPP;
                     return -1;
                 }
                 return ::openat(dir, path, flags, mode);
             };
         }},
        {"no /proc", existing, named,
         [](FileCalls& calls) {
             calls.readlink = [](const char*, char*, size_t) -> ssize_t {
                 errno = ENOENT;
                 return -1;
             };
         }},
        // Written in place: the old bytes are read first, to be put back on
        // a failure, and the new length reserved before anything is
        // overwritten; the file is cut to its new length only after the
        // write, and must reach the disk before the save reports success.
        {"a file with a second hard link",
         [](const TempFolder& folder) {
             write_file_bytes(folder / "target.png", "old");
             fs::create_hard_link(folder / "target.png", folder / "link.png");
         },
         {"open target.png (File exists)", "open target.png", "open <folder>", "open target.png",
          "read target.png", "close target.png", "reserve target.png", "write target.png",
          "truncate target.png", "fsync target.png", "close <folder>", "close target.png"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        c.prepare(folder);
        const std::vector<std::string> entries = folder.entries();
        std::vector<std::string> expected = c.calls;
        for (std::string& call : expected) {
            const auto at = call.find("<folder>");
            if (at != std::string::npos) call.replace(at, 8, folder.path().filename().string());
        }
        std::vector<std::string> calls;
        {
            const FailingCall taken_away(c.break_one);
            RecordedCalls recorded;
            ASSERT_EQ(replace_file(folder / "target.png", bytes, {"new.tmp"}), "");
            calls = recorded.calls;
        }
        EXPECT_EQ(calls, expected);
        EXPECT_EQ(read_file_bytes(folder / "target.png"), std::string(5000, 'x'));
        EXPECT_EQ(folder.entries(), entries.empty() ? std::vector<std::string>{"target.png"} : entries);
    }
}

// The inode of the file a test saves over, for fakes that act on that file
// alone; both files' attributes are read through their descriptors.
ino_t old_inode = 0;

bool is_old_file(int fd) {
    struct stat info {};
    return ::fstat(fd, &info) == 0 && info.st_ino == old_inode;
}

// Makes `target` hold "old" with mode 02640 and one user attribute, and
// notes it as the old file.
void make_old_file(const fs::path& target) {
    write_file_bytes(target, "old");
    fs::permissions(target, fs::perms(02640));
    ASSERT_TRUE(set_attribute(target, "user.test", "1"));
    struct stat info {};
    ASSERT_EQ(stat(target.c_str(), &info), 0);
    old_inode = info.st_ino;
}

// Where the system refuses the new file something the old one carries, the
// old file is written in place, as a plain write would, rather than replaced
// by a file that lacks some of it.
TEST(FileReplaceAttributes, WhatCannotBeCopiedIsKeptByWritingInPlace) {
    TempFolder probe;
    if (const std::string why = attribute_support(probe.path()); !why.empty()) GTEST_SKIP() << why;
    const std::string inherited_acl =
        acl_value({{kAclUserObj, 7}, {kAclUser, 7, 1234}, {kAclGroupObj, 7}, {kAclMask, 7},
                   {kAclOther, 7}});
    struct Case {
        const char* name;
        void (*break_one)(FileCalls& calls);
        // The folder hands an ACL down, which the old file lacks: the new
        // file's must be taken away.
        bool folder_acl;
    };
    const Case cases[] = {
        {"the old file's attributes cannot be listed",
         [](FileCalls& calls) {
             calls.flistxattr = [](int fd, char* names, size_t size) -> ssize_t {
                 if (!is_old_file(fd)) return ::flistxattr(fd, names, size);
                 errno = EACCES;
                 return -1;
             };
         },
         false},
        {"an attribute of the old file cannot be read",
         [](FileCalls& calls) {
             calls.fgetxattr = [](int fd, const char* name, void* value, size_t size) -> ssize_t {
                 if (!is_old_file(fd)) return ::fgetxattr(fd, name, value, size);
                 errno = EACCES;
                 return -1;
             };
         },
         false},
        {"the new file's attributes cannot be listed",
         [](FileCalls& calls) {
             calls.flistxattr = [](int fd, char* names, size_t size) -> ssize_t {
                 if (is_old_file(fd)) return ::flistxattr(fd, names, size);
                 errno = EACCES;
                 return -1;
             };
         },
         false},
        {"an attribute cannot be set",
         [](FileCalls& calls) {
             calls.fsetxattr = [](int, const char*, const void*, size_t, int) {
                 errno = EPERM;
                 return -1;
             };
         },
         false},
        {"an attribute is not supported on a new file",
         [](FileCalls& calls) {
             calls.fsetxattr = [](int, const char*, const void*, size_t, int) {
                 errno = ENOTSUP;
                 return -1;
             };
         },
         false},
        {"an inherited ACL cannot be taken away",
         [](FileCalls& calls) {
             calls.fremovexattr = [](int, const char*) {
                 errno = EPERM;
                 return -1;
             };
         },
         true},
        {"the mode cannot be set",
         [](FileCalls& calls) {
             calls.fchmod = [](int, mode_t) {
                 errno = EPERM;
                 return -1;
             };
         },
         false},
        // As the system does for a set-group-ID bit of a group the user is
        // not in: the call succeeds and the bit is gone.
        {"the mode is set without a bit",
         [](FileCalls& calls) {
             calls.fchmod = [](int fd, mode_t mode) { return ::fchmod(fd, mode & ~mode_t{02000}); };
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        const fs::path target = folder / "target.png";
        ASSERT_NO_FATAL_FAILURE(make_old_file(target));
        if (c.folder_acl) {
            ASSERT_TRUE(set_attribute(folder.path(), "system.posix_acl_default", inherited_acl));
        }
        struct stat before {};
        ASSERT_EQ(stat(target.c_str(), &before), 0);
        const auto attributes_before = attributes_of(target);
        {
            const FailingCall failing(c.break_one);
            EXPECT_EQ(replace_file(target, std::vector<std::uint8_t>(5000, 'x'), {"new.tmp"}), "");
        }
        struct stat after {};
        ASSERT_EQ(stat(target.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino) << "written in place";
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(attributes_of(target), attributes_before);
        EXPECT_EQ(read_file_bytes(target), std::string(5000, 'x'));
        EXPECT_EQ(folder.entries(), std::vector<std::string>{"target.png"});
    }

    // With every call working, the same file is replaced and keeps it all.
    TempFolder folder;
    const fs::path target = folder / "target.png";
    ASSERT_NO_FATAL_FAILURE(make_old_file(target));
    struct stat before {};
    ASSERT_EQ(stat(target.c_str(), &before), 0);
    ASSERT_EQ(replace_file(target, std::vector<std::uint8_t>(5000, 'x'), {"new.tmp"}), "");
    struct stat after {};
    ASSERT_EQ(stat(target.c_str(), &after), 0);
    EXPECT_NE(after.st_ino, before.st_ino) << "replaced";
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(attributes_of(target), (std::map<std::string, std::string>{{"user.test", "1"}}));
}

// An attribute that cannot be copied for any other reason than a refusal (a
// full disk, a quota, a broken disk) is no reason to write in place, which
// would cut the old file short on the same full disk: the save fails and
// the old file stays as it was, byte for byte.
TEST(FileReplaceAttributes, AFailureThatIsNoRefusalKeepsTheOldFile) {
    TempFolder probe;
    if (const std::string why = attribute_support(probe.path()); !why.empty()) GTEST_SKIP() << why;
    struct Case {
        const char* name;
        void (*break_one)(FileCalls& calls);
        const char* error;
    };
    const Case cases[] = {
        {"no room for an attribute",
         [](FileCalls& calls) {
             calls.fsetxattr = [](int, const char*, const void*, size_t, int) {
                 errno = ENOSPC;
                 return -1;
             };
         },
         "No space left on device"},
        {"the user's quota is used up",
         [](FileCalls& calls) {
             calls.fsetxattr = [](int, const char*, const void*, size_t, int) {
                 errno = EDQUOT;
                 return -1;
             };
         },
         "Disk quota exceeded"},
        {"the disk fails setting an attribute",
         [](FileCalls& calls) {
             calls.fsetxattr = [](int, const char*, const void*, size_t, int) {
                 errno = EIO;
                 return -1;
             };
         },
         "Input/output error"},
        {"the disk fails listing the old file's attributes",
         [](FileCalls& calls) {
             calls.flistxattr = [](int fd, char* names, size_t size) -> ssize_t {
                 if (!is_old_file(fd)) return ::flistxattr(fd, names, size);
                 errno = EIO;
                 return -1;
             };
         },
         "Input/output error"},
        {"the disk fails reading an attribute of the old file",
         [](FileCalls& calls) {
             calls.fgetxattr = [](int fd, const char* name, void* value, size_t size) -> ssize_t {
                 if (!is_old_file(fd)) return ::fgetxattr(fd, name, value, size);
                 errno = EIO;
                 return -1;
             };
         },
         "Input/output error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        const fs::path target = folder / "target.png";
        ASSERT_NO_FATAL_FAILURE(make_old_file(target));
        struct stat before {};
        ASSERT_EQ(stat(target.c_str(), &before), 0);
        const auto attributes_before = attributes_of(target);
        {
            const FailingCall failing(c.break_one);
            EXPECT_EQ(replace_file(target, std::vector<std::uint8_t>(5000, 'x'), {"new.tmp"}),
                      "cannot write " + target.string() + ": " + c.error);
        }
        struct stat after {};
        ASSERT_EQ(stat(target.c_str(), &after), 0);
        EXPECT_EQ(read_file_bytes(target), "old");
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(attributes_of(target), attributes_before);
        EXPECT_EQ(folder.entries(), std::vector<std::string>{"target.png"});
    }
}

// A file system without extended attributes (FAT on a memory stick) has none
// to lose: the file is replaced as usual, and keeps its mode.
TEST(FileReplaceAttributes, AFileSystemWithoutAttributesStillReplaces) {
    TempFolder folder;
    const fs::path target = folder / "target.png";
    write_file_bytes(target, "old");
    fs::permissions(target, fs::perms(0640));
    struct stat before {};
    ASSERT_EQ(stat(target.c_str(), &before), 0);
    {
        const FailingCall no_attributes([](FileCalls& calls) {
            calls.flistxattr = [](int, char*, size_t) -> ssize_t {
                errno = ENOTSUP;
                return -1;
            };
        });
        ASSERT_EQ(replace_file(target, std::vector<std::uint8_t>(5000, 'x'), {"new.tmp"}), "");
    }
    struct stat after {};
    ASSERT_EQ(stat(target.c_str(), &after), 0);
    EXPECT_NE(after.st_ino, before.st_ino) << "replaced";
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(read_file_bytes(target), std::string(5000, 'x'));
    EXPECT_EQ(folder.entries(), std::vector<std::string>{"target.png"});
}

// A save cut short (the program killed, the machine off) before the new file
// is complete leaves no file behind: it has no name until it is flushed. The
// save is stopped at each of its calls up to the flush, in a child process
// that ends there at once, as a kill would end it.
TEST(FileReplaceInterrupted, ASaveCutShortLeavesNothingBehind) {
    struct Case {
        const char* name;
        void (*stop)(FileCalls& calls);
    };
    const Case cases[] = {
        {"half-way through the write",
         [](FileCalls& calls) {
             calls.write = [](int fd, const void* data, size_t size) -> ssize_t {
                 if (::write(fd, data, size / 2) < 0) _exit(2);
                 _exit(0);
             };
         }},
        {"at the flush of the new file",
         [](FileCalls& calls) {
             calls.fsync = [](int) -> int { _exit(0); };
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        write_file_bytes(folder / "target.png", "old");
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            c.stop(file_calls);
            replace_file(folder / "target.png", std::vector<std::uint8_t>(5000, 'x'),
                         random_temporary_names(8));
            _exit(1);  // the save was not stopped
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        ASSERT_EQ(WEXITSTATUS(status), 0) << "the save did not reach the call";
        EXPECT_EQ(folder.entries(), std::vector<std::string>{"target.png"});
        EXPECT_EQ(read_file_bytes(folder / "target.png"), "old");
    }
}

// Where a fake moves the saved file away and puts another at its name.
fs::path take_over;

// A save that fails after the new file is made, when it is named or when it
// is renamed over the old one, takes the new file away again and leaves the
// old one as it was.
TEST(FileReplaceInterrupted, AFailedNameOrRenameLeavesNothingBehind) {
    struct Case {
        const char* name;
        void (*break_one)(FileCalls& calls);
        std::string error;  // after the target's path or the folder's
    };
    const Case cases[] = {
        {"the new file cannot be named",
         [](FileCalls& calls) {
             calls.linkat = [](int, const char*, int, const char*, int) {
                 errno = ENOSPC;
                 return -1;
             };
         },
         "cannot create file in <folder>: No space left on device"},
        {"the rename fails",
         [](FileCalls& calls) {
             calls.renameat = [](int, const char*, int, const char*) {
                 errno = EIO;
                 return -1;
             };
         },
         "cannot replace <target>: Input/output error"},
        // Someone put another file at the name after the save opened it:
        // that file is not replaced, nor the old one written.
        {"the name was taken over during the save",
         [](FileCalls& calls) {
             calls.fsync = [](int fd) {
                 if (!take_over.empty()) {
                     fs::rename(take_over, take_over.parent_path() / "moved.png");
                     write_file_bytes(take_over, "someone else's");
                     take_over.clear();
                 }
                 return ::fsync(fd);
             };
         },
         "cannot replace <target>: it was moved or replaced meanwhile"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        const fs::path target = folder / "target.png";
        write_file_bytes(target, "old");
        take_over = target;
        std::string expected = c.error;
        for (const auto& [mark, path] : {std::pair{"<folder>", folder.path()}, {"<target>", target}}) {
            const auto at = expected.find(mark);
            if (at != std::string::npos) expected.replace(at, std::strlen(mark), path.string());
        }
        std::vector<std::string> entries = {"target.png"};
        {
            const FailingCall failing(c.break_one);
            EXPECT_EQ(replace_file(target, std::vector<std::uint8_t>(5000, 'x'),
                                   random_temporary_names(8)),
                      expected);
        }
        if (take_over.empty()) {
            EXPECT_EQ(folder.entries(), (std::vector<std::string>{"moved.png", "target.png"}));
            EXPECT_EQ(read_file_bytes(folder / "moved.png"), "old");
            EXPECT_EQ(read_file_bytes(target), "someone else's");
        } else {
            EXPECT_EQ(folder.entries(), std::vector<std::string>{"target.png"});
            EXPECT_EQ(read_file_bytes(target), "old");
        }
        take_over.clear();
    }
}

// A file's bytes in runs, as "5000 x, 3000 o", for short failure messages.
std::string runs_of(const fs::path& path) {
    const std::string bytes = read_file_bytes(path);
    std::string runs;
    for (std::size_t at = 0; at < bytes.size();) {
        const std::size_t end = std::min(bytes.find_first_not_of(bytes[at], at), bytes.size());
        runs += (runs.empty() ? "" : ", ") + std::to_string(end - at) + " " + bytes[at];
        at = end;
    }
    return runs;
}

// Whether `data` holds the new picture of the tests below, all 'x'.
bool is_new_picture(const void* data, size_t size) {
    return size > 0 && static_cast<const char*>(data)[0] == 'x';
}

// A file with a second hard link is written in place, as a plain write
// would; whatever fails on the way, the old picture is there after, byte
// for byte and at its length. A full disk fails at the reservation, before
// anything is overwritten; a failure after it has the old bytes put back.
TEST(FileReplaceInPlace, AFailedWriteInPlaceLeavesTheOldPicture) {
    // Longer than the new picture, so that its length must come back too.
    const std::string old_picture(8000, 'o');
    struct Case {
        const char* name;
        void (*break_one)(FileCalls& calls);
        // After the target's path; "" for success.
        std::string error;
    };
    const Case cases[] = {
        {"no room for the new length",
         [](FileCalls& calls) {
             calls.fallocate = [](int, int, off_t, off_t) {
                 errno = ENOSPC;
                 return -1;
             };
         },
         ": No space left on device"},
        {"the quota is used up",
         [](FileCalls& calls) {
             calls.fallocate = [](int, int, off_t, off_t) {
                 errno = EDQUOT;
                 return -1;
             };
         },
         ": Disk quota exceeded"},
        {"the write fails half-way",
         [](FileCalls& calls) {
             calls.write = [](int fd, const void* data, size_t size) -> ssize_t {
                 if (!is_new_picture(data, size)) return ::write(fd, data, size);
                 if (size < 5000) {
                     errno = EIO;
                     return -1;
                 }
                 return ::write(fd, data, size / 2);
             };
         },
         ": Input/output error"},
        {"the flush fails",
         [](FileCalls& calls) {
             static bool failed_once = false;
             failed_once = false;
             calls.fsync = [](int fd) {
                 if (failed_once) return ::fsync(fd);
                 failed_once = true;
                 errno = EIO;
                 return -1;
             };
         },
         ": Input/output error"},
        // Written as a plain write would write it.
        {"the file system cannot reserve room",
         [](FileCalls& calls) {
             calls.fallocate = [](int, int, off_t, off_t) {
                 errno = EOPNOTSUPP;
                 return -1;
             };
         },
         ""},
        // Nothing can be put back: the line says so.
        {"the old picture cannot be read, and the write fails",
         [](FileCalls& calls) {
             calls.read = [](int, void*, size_t) -> ssize_t {
                 errno = EACCES;
                 return -1;
             };
             calls.write = [](int fd, const void* data, size_t size) -> ssize_t {
                 if (!is_new_picture(data, size)) return ::write(fd, data, size);
                 errno = ENOSPC;
                 return -1;
             };
         },
         ": No space left on device; the old picture could not be read to be put back: "
         "Permission denied"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        const fs::path target = folder / "target.png";
        write_file_bytes(target, old_picture);
        fs::create_hard_link(target, folder / "link.png");
        struct stat before {};
        ASSERT_EQ(stat(target.c_str(), &before), 0);
        std::string line;
        {
            const FailingCall failing(c.break_one);
            line = replace_file(target, std::vector<std::uint8_t>(5000, 'x'), {"new.tmp"});
        }
        EXPECT_EQ(line, c.error.empty() ? "" : "cannot write " + target.string() + c.error);
        struct stat after {};
        ASSERT_EQ(stat(target.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino) << "written in place";
        if (c.error.empty()) {
            EXPECT_EQ(runs_of(folder / "link.png"), "5000 x");
        } else if (c.error.find("could not") == std::string::npos) {
            EXPECT_EQ(runs_of(folder / "link.png"), "8000 o");
        }
        EXPECT_EQ(folder.entries(), (std::vector<std::string>{"link.png", "target.png"}));
    }
}

// A rename the system refuses where a plain write works (a file mounted over
// the name is busy, an append-only folder lets no name go, a name on
// another mount) ends as the plain write would: in place, the new file
// taken away. A rename that fails for another reason fails the save.
TEST(FileReplaceInPlace, ARefusedRenameEndsAsAPlainWrite) {
    struct Case {
        const char* name;
        int error;
        bool in_place;
    };
    const Case cases[] = {
        {"busy", EBUSY, true},
        {"not permitted", EPERM, true},
        {"denied", EACCES, true},
        {"another mount", EXDEV, true},
        {"a failing disk", EIO, false},
    };
    static int refusal = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        const fs::path target = folder / "target.png";
        write_file_bytes(target, "old");
        struct stat before {};
        ASSERT_EQ(stat(target.c_str(), &before), 0);
        refusal = c.error;
        std::string line;
        {
            const FailingCall refused([](FileCalls& calls) {
                calls.renameat = [](int, const char*, int, const char*) {
                    errno = refusal;
                    return -1;
                };
            });
            line = replace_file(target, std::vector<std::uint8_t>(5000, 'x'),
                                random_temporary_names(8));
        }
        struct stat after {};
        ASSERT_EQ(stat(target.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino);
        if (c.in_place) {
            EXPECT_EQ(line, "");
            EXPECT_EQ(runs_of(target), "5000 x");
        } else {
            EXPECT_EQ(line, "cannot replace " + target.string() + ": " + std::strerror(c.error));
            EXPECT_EQ(read_file_bytes(target), "old");
        }
        EXPECT_EQ(folder.entries(), std::vector<std::string>{"target.png"});
    }
}

// A write that writes nothing and reports no error ends the save instead of
// being tried for ever, whether the picture goes to a new file or in place.
// The fake gives up after many tries, so that a save that keeps trying ends
// too, with the picture written.
TEST(FileReplaceInPlace, AWriteThatWritesNothingEndsTheSave) {
    struct Case {
        const char* name;
        bool hard_link;
    };
    const Case cases[] = {{"to a new file", false}, {"in place", true}};
    static int tries = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        const fs::path target = folder / "target.png";
        write_file_bytes(target, "ooo");
        if (c.hard_link) fs::create_hard_link(target, folder / "link.png");
        const std::vector<std::string> entries = folder.entries();
        tries = 0;
        std::string line;
        {
            const FailingCall nothing([](FileCalls& calls) {
                calls.write = [](int fd, const void* data, size_t size) -> ssize_t {
                    if (!is_new_picture(data, size) || ++tries > 1000) return ::write(fd, data, size);
                    return 0;
                };
            });
            line = replace_file(target, std::vector<std::uint8_t>(5000, 'x'), {"new.tmp"});
        }
        EXPECT_EQ(line, "cannot write " + target.string() + ": Input/output error");
        EXPECT_EQ(tries, 1) << "tried again";
        EXPECT_EQ(runs_of(target), "3 o");
        EXPECT_EQ(folder.entries(), entries);
    }
}

// One step of a folder chain whose full path is longer than PATH_MAX.
const std::string kDeepStep = "deep" + std::string(200, 'd');
constexpr int kDeepSteps = 24;

// Makes the chain of kDeepSteps folders in `folder`, one step at a time,
// and two links into it, each shorter than PATH_MAX: `folder`/a to half of
// it, and b there to the rest. Returns the path through both links.
fs::path make_deep_folder(const fs::path& folder) {
    std::string first;
    std::string second;
    int fd = open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    for (int depth = 0; fd >= 0 && depth < kDeepSteps; ++depth) {
        EXPECT_EQ(mkdirat(fd, kDeepStep.c_str(), 0755), 0) << std::strerror(errno);
        const int next = openat(fd, kDeepStep.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        close(fd);
        fd = next;
        (depth < kDeepSteps / 2 ? first : second) += kDeepStep + "/";
    }
    EXPECT_GE(fd, 0) << std::strerror(errno);
    close(fd);
    fs::create_directory_symlink(first, folder / "a");
    fs::create_directory_symlink(second, folder / "a" / "b");
    return folder / "a" / "b";
}

// A save that made the file, which fails before it gets going, takes the
// empty file away again, as any other failed save of a new file does.
TEST(FileReplaceEarlyFailure, AFileTheSaveMadeIsTakenAwayOnAnyFailure) {
    struct Case {
        const char* name;
        // The path saved to, made in `folder`.
        fs::path (*prepare)(const TempFolder& folder);
        void (*break_one)(FileCalls& calls);
        // With <folder> for the folder and <target> for the path saved to.
        std::string error;
    };
    const Case cases[] = {
        // Where the file lies is longer than a path may be: /proc's link
        // cannot be read into a buffer of PATH_MAX, nor the path resolved.
        {"the folder cannot be found",
         [](const TempFolder& folder) { return make_deep_folder(folder.path()) / "target.png"; },
         [](FileCalls&) {}, "cannot find the folder of <target>: File name too long"},
        {"the folder cannot be opened",
         [](const TempFolder& folder) { return folder / "target.png"; },
         [](FileCalls& calls) {
             calls.open = [](const char* path, int flags, mode_t mode) {
                 if ((flags & O_DIRECTORY) != 0) {
                     errno = EACCES;
                     return -1;
                 }
                 return ::open(path, flags, mode);
             };
         },
         "cannot open the folder <folder>: Permission denied"},
        {"the new file cannot be flushed",
         [](const TempFolder& folder) { return folder / "target.png"; },
         [](FileCalls& calls) {
             calls.fsync = [](int) {
                 errno = EIO;
                 return -1;
             };
         },
         "cannot write <target>: Input/output error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        const fs::path target = c.prepare(folder);
        std::string expected = c.error;
        for (const auto& [mark, path] :
             {std::pair{"<folder>", folder.path()}, {"<target>", target}}) {
            const auto at = expected.find(mark);
            if (at != std::string::npos) expected.replace(at, std::strlen(mark), path.string());
        }
        {
            const FailingCall failing(c.break_one);
            EXPECT_EQ(replace_file(target, std::vector<std::uint8_t>(5000, 'x'), {"new.tmp"}),
                      expected);
        }
        struct stat left {};
        EXPECT_NE(lstat(target.c_str(), &left), 0) << "the file the save made is still there";
        EXPECT_EQ(errno, ENOENT);
        // Deeper than std::filesystem can remove.
        EXPECT_EQ(std::system(("rm -rf '" + folder.path().string() + "'/*").c_str()), 0);
    }
}

// The temporary names come from the system's random source, eight bytes of
// it each, so nobody can foresee them.
TEST(TemporaryNames, ComeFromTheSystemsRandomSource) {
    {
        const FailingCall counting([](FileCalls& calls) {
            calls.getrandom = [](void* buffer, size_t size, unsigned) -> ssize_t {
                // Fewer bytes than asked for at a time, as the call may give.
                const size_t given = std::min<size_t>(size, 5);
                for (size_t i = 0; i < given; ++i) {
                    static unsigned char next = 0;
                    static_cast<unsigned char*>(buffer)[i] = next++;
                }
                return static_cast<ssize_t>(given);
            };
        });
        EXPECT_EQ(random_temporary_names(2),
                  (std::vector<std::string>{".pindle-save-0001020304050607.tmp",
                                            ".pindle-save-08090a0b0c0d0e0f.tmp"}));
    }
    const std::vector<std::string> names = random_temporary_names(8);
    ASSERT_EQ(names.size(), 8u);
    for (const std::string& name : names) {
        EXPECT_TRUE(std::regex_match(name, std::regex(R"(\.pindle-save-[0-9a-f]{16}\.tmp)")))
            << name;
    }
}

}  // namespace
