// The order in which a save reaches the disk: the file is flushed before the
// rename makes it the picture, and the folder after it, so that a power cut
// at any moment leaves either the old picture or the new one. No test can cut
// the power, so the system calls are recorded instead.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "files/file_calls_linux.h"
#include "files/png_export.h"
#include "attribute_test_support.h"
#include "png_test_support.h"

namespace fs = std::filesystem;

namespace {

// Every call the save makes through file_calls, as "<call> <name>", the name
// being the last part of the path the call (or the open of its descriptor)
// was given. Consecutive writes to one file count once.
class RecordedCalls {
public:
    RecordedCalls() : saved_(file_calls) {
        current_ = this;
        file_calls.open = [](const char* path, int flags, mode_t mode) {
            const int fd = current_->saved_.open(path, flags, mode);
            if (fd >= 0) current_->names_[fd] = fs::path(path).filename().string();
            current_->add("open " + fs::path(path).filename().string());
            return fd;
        };
        file_calls.write = [](int fd, const void* data, size_t size) {
            const std::string entry = "write " + current_->names_[fd];
            if (current_->calls.empty() || current_->calls.back() != entry) current_->add(entry);
            return current_->saved_.write(fd, data, size);
        };
        file_calls.fsync = [](int fd) {
            current_->add("fsync " + current_->names_[fd]);
            return current_->saved_.fsync(fd);
        };
        file_calls.close = [](int fd) {
            current_->add("close " + current_->names_[fd]);
            return current_->saved_.close(fd);
        };
        file_calls.rename = [](const char* from, const char* to) {
            current_->add("rename " + fs::path(from).filename().string() + " " +
                          fs::path(to).filename().string());
            return current_->saved_.rename(from, to);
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
    void add(const std::string& call) { calls.push_back(call); }

    static inline RecordedCalls* current_ = nullptr;
    FileCalls saved_;
    std::map<int, std::string> names_;
};

TEST(FileReplaceOrder, TheFileIsOnTheDiskBeforeItBecomesThePicture) {
    const std::vector<std::uint8_t> bytes(5000, 'x');
    struct Case {
        const char* name;
        // Prepares the folder; "target.png" is saved to.
        void (*prepare)(const TempFolder& folder);
        std::vector<std::string> calls;
    };
    // <folder>: the folder's own name, which TempFolder picks.
    const std::vector<std::string> replaced = {
        "open new.tmp",  "write new.tmp", "fsync new.tmp", "close new.tmp",
        "rename new.tmp target.png",      "open <folder>", "fsync <folder>", "close <folder>",
    };
    const Case cases[] = {
        {"a new file", [](const TempFolder&) {}, replaced},
        {"an existing file",
         [](const TempFolder& folder) { write_file_bytes(folder / "target.png", "old"); },
         replaced},
        // Written in place: the same file must reach the disk before the
        // save reports success.
        {"a file with a second hard link",
         [](const TempFolder& folder) {
             write_file_bytes(folder / "target.png", "old");
             fs::create_hard_link(folder / "target.png", folder / "link.png");
         },
         {"open target.png", "write target.png", "fsync target.png", "close target.png"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempFolder folder;
        c.prepare(folder);
        std::vector<std::string> expected = c.calls;
        for (std::string& call : expected) {
            const auto at = call.find("<folder>");
            if (at != std::string::npos) call.replace(at, 8, folder.path().filename().string());
        }
        std::vector<std::string> calls;
        {
            RecordedCalls recorded;
            ASSERT_EQ(replace_file(folder / "target.png", bytes, {"new.tmp"}), "");
            calls = recorded.calls;
        }
        EXPECT_EQ(calls, expected);
        EXPECT_EQ(read_file_bytes(folder / "target.png"), std::string(5000, 'x'));
    }
}

// Makes one of the calls that give a new file the old one's attributes fail,
// as it would where the file system or the system's security rules refuse
// the user one of them, for one scope.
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

// Where the new file cannot be given everything the old one carries, the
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
             calls.llistxattr = [](const char*, char*, size_t) -> ssize_t {
                 errno = EIO;
                 return -1;
             };
         },
         false},
        {"an attribute of the old file cannot be read",
         [](FileCalls& calls) {
             calls.lgetxattr = [](const char*, const char*, void*, size_t) -> ssize_t {
                 errno = EACCES;
                 return -1;
             };
         },
         false},
        {"the new file's attributes cannot be listed",
         [](FileCalls& calls) {
             calls.flistxattr = [](int, char*, size_t) -> ssize_t {
                 errno = EIO;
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
        write_file_bytes(target, "old");
        fs::permissions(target, fs::perms(02640));
        ASSERT_TRUE(set_attribute(target, "user.test", "1"));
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
    write_file_bytes(target, "old");
    fs::permissions(target, fs::perms(02640));
    ASSERT_TRUE(set_attribute(target, "user.test", "1"));
    struct stat before {};
    ASSERT_EQ(stat(target.c_str(), &before), 0);
    ASSERT_EQ(replace_file(target, std::vector<std::uint8_t>(5000, 'x'), {"new.tmp"}), "");
    struct stat after {};
    ASSERT_EQ(stat(target.c_str(), &after), 0);
    EXPECT_NE(after.st_ino, before.st_ino) << "replaced";
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(attributes_of(target), (std::map<std::string, std::string>{{"user.test", "1"}}));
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
            calls.llistxattr = [](const char*, char*, size_t) -> ssize_t {
                errno = ENOTSUP;
                return -1;
            };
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

}  // namespace
