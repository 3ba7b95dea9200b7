// A save against the user's own plain write of the same file, side by side:
// each setup is made twice, the user writes one copy directly
// (open(O_WRONLY | O_CREAT | O_TRUNC) and write, as a shell's ">" does) and
// saves the other with Pindle, and both must end alike. Where the kernel
// refuses the plain write (its rules for links, FIFOs and files in shared
// folders, a read-only file, a full disk) the save must fail too and change
// nothing; where the plain write works the save must leave the same files.
// Two differences are allowed: the save writes only into regular files, and
// refuses a FIFO, a socket or a device that a plain write would write into;
// and where a full disk makes both fail, the plain write has cut the old
// picture short while the save leaves it whole, also where it would have
// written the file in place (a hard link, a group the user is not in).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "files/file_replace.h"
#include "attribute_test_support.h"
#include "png_test_support.h"
#include "unprivileged_linux_support.h"

namespace fs = std::filesystem;

namespace {

// Someone other than the saving user and root.
constexpr uid_t kOtherUser = 1000;

// The picture's bytes: more than a few blocks, less than a pipe holds.
std::vector<std::uint8_t> picture_bytes() {
    std::vector<std::uint8_t> bytes(40000);
    std::uint32_t noise = 12345;
    for (std::uint8_t& byte : bytes) {
        noise = noise * 1664525u + 1013904223u;
        byte = static_cast<std::uint8_t>(noise >> 24);
    }
    return bytes;
}

// The user's plain write; O_NONBLOCK only so that a FIFO without a reader
// fails at once rather than waiting for one (it changes nothing else).
std::string plain_write(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) return std::strerror(errno);
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t written = write(fd, bytes.data() + done, bytes.size() - done);
        if (written < 0) {
            const std::string error = std::strerror(errno);
            close(fd);
            return error;
        }
        done += static_cast<std::size_t>(written);
    }
    return close(fd) == 0 ? "" : std::strerror(errno);
}

// A short fingerprint of a file's bytes.
std::string digest(const std::string& bytes) {
    std::uint64_t hash = 14695981039346656037ull;
    for (const char byte : bytes) hash = (hash ^ static_cast<unsigned char>(byte)) * 1099511628211ull;
    std::ostringstream text;
    text << bytes.size() << " bytes #" << std::hex << hash;
    return text.str();
}

// Everything under `root` that a save could change, one line per entry,
// with paths relative to `root`: what it is, its owner and mode, a regular
// file's bytes and attributes, where a link points. Sorted by path, as two
// file systems may list a folder in different orders.
std::string snapshot(const fs::path& root) {
    std::vector<std::string> entries;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        std::ostringstream lines;
        const fs::path path = entry.path();
        struct stat info {};
        if (lstat(path.c_str(), &info) != 0) continue;
        lines << path.lexically_relative(root).string() << ": " << std::oct << (info.st_mode & 07777)
              << std::dec << ' ' << info.st_uid << ':' << info.st_gid << ' ';
        if (S_ISREG(info.st_mode)) {
            lines << "file of " << digest(read_file_bytes(path));
            for (const auto& [name, value] : attributes_of(path)) {
                lines << ", " << name << '=' << digest(value);
            }
        } else if (S_ISLNK(info.st_mode)) {
            lines << "link to " << fs::read_symlink(path).string();
        } else if (S_ISDIR(info.st_mode)) {
            lines << "folder";
        } else if (S_ISFIFO(info.st_mode)) {
            lines << "FIFO";
        } else if (S_ISSOCK(info.st_mode)) {
            lines << "socket";
        } else {
            lines << "device " << major(info.st_rdev) << ',' << minor(info.st_rdev);
        }
        lines << '\n';
        entries.push_back(lines.str());
    }
    std::sort(entries.begin(), entries.end());
    std::string all;
    for (const std::string& entry : entries) all += entry;
    return all;
}

void make_folder(const fs::path& path, uid_t owner, mode_t mode) {
    ASSERT_EQ(mkdir(path.c_str(), 0700), 0) << path;
    ASSERT_EQ(lchown(path.c_str(), owner, owner), 0) << path;
    ASSERT_EQ(chmod(path.c_str(), mode), 0) << path;
}

void make_file(const fs::path& path, const std::string& bytes, uid_t owner, mode_t mode) {
    write_file_bytes(path, bytes);
    ASSERT_EQ(lchown(path.c_str(), owner, owner), 0) << path;
    ASSERT_EQ(chmod(path.c_str(), mode), 0) << path;
}

void make_link(const fs::path& path, const std::string& points_to, uid_t owner) {
    ASSERT_EQ(symlink(points_to.c_str(), path.c_str()), 0) << path;
    ASSERT_EQ(lchown(path.c_str(), owner, owner), 0) << path;
}

void make_node(const fs::path& path, mode_t mode, dev_t device, uid_t owner) {
    ASSERT_EQ(mknod(path.c_str(), mode, device), 0) << path << ": " << std::strerror(errno);
    ASSERT_EQ(lchown(path.c_str(), owner, owner), 0) << path;
}

void make_socket(const fs::path& path, uid_t owner) {
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(path.string().size(), sizeof address.sun_path);
    std::strcpy(address.sun_path, path.c_str());
    ASSERT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0)
        << std::strerror(errno);
    close(fd);
    ASSERT_EQ(lchown(path.c_str(), owner, owner), 0);
}

// One copy of a setup, under `root`: the user's own folder home/ (which no
// one else may enter) and a folder sticky/ that everyone may write, as /tmp.
void make_base(const fs::path& root) {
    make_folder(root, 0, 0755);
    make_folder(root / "home", kSavingUser, 0700);
    make_folder(root / "sticky", 0, 01777);
}

// How both writes went, as text: empty on success, else the system's
// message (plain) or Pindle's line.
struct Run {
    std::string plain;
    std::string pindle;
};

// Runs both writes as the unprivileged user on two copies of a setup made by
// `prepare` under `root`/plain and `root`/pindle, and checks they end alike.
struct Case {
    const char* name;
    std::function<void(const fs::path& copy)> prepare;
    const char* target;  // relative to the copy
    // What the plain write gives: "" for success, else the system's message.
    const char* plain;
    // Pindle's line, with {path} for the target: "" for success.
    const char* pindle;
    // A FIFO the test holds open for reading, so that a write can go in.
    bool reader = false;
};

// What is in the FIFO `reader` reads from, taken out.
std::string drain(int reader) {
    std::string got;
    char buffer[4096];
    for (ssize_t n; (n = read(reader, buffer, sizeof buffer)) > 0;) {
        got.append(buffer, static_cast<std::size_t>(n));
    }
    return got;
}

void run_case(const Case& c, const fs::path& folder) {
    SCOPED_TRACE(c.name);
    const std::vector<std::uint8_t> bytes = picture_bytes();
    const fs::path plain_copy = folder / "plain";
    const fs::path pindle_copy = folder / "pindle";
    for (const fs::path& copy : {plain_copy, pindle_copy}) {
        ASSERT_NO_FATAL_FAILURE(c.prepare(copy));
        if (::testing::Test::IsSkipped()) return;
    }
    const auto state = [&](const fs::path& copy, int reader) {
        std::string lines = snapshot(copy);
        if (reader >= 0) lines += "in the FIFO: " + digest(drain(reader)) + "\n";
        return lines;
    };
    const auto open_reader = [&](const fs::path& copy) {
        return c.reader ? open((copy / c.target).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1;
    };
    const int plain_reader = open_reader(plain_copy);
    const int pindle_reader = open_reader(pindle_copy);
    ASSERT_EQ(plain_reader >= 0, c.reader);
    ASSERT_EQ(pindle_reader >= 0, c.reader);
    const std::string pindle_before = state(pindle_copy, pindle_reader);

    const fs::path plain_target = plain_copy / c.target;
    const fs::path pindle_target = pindle_copy / c.target;
    const std::string plain = without_root([&] { return plain_write(plain_target, bytes); });
    const std::string pindle = without_root(
        [&] { return replace_file(pindle_target, bytes, random_temporary_names(8)); });
    const std::string plain_after = state(plain_copy, plain_reader);
    const std::string pindle_after = state(pindle_copy, pindle_reader);
    if (c.reader) {
        close(plain_reader);
        close(pindle_reader);
    }

    // The setup is what it claims: the plain write succeeds or fails as said.
    EXPECT_EQ(plain, c.plain);
    std::string expected = c.pindle;
    if (const auto at = expected.find("{path}"); at != std::string::npos) {
        expected.replace(at, 6, pindle_target.string());
    }
    EXPECT_EQ(pindle, expected);
    if (pindle.empty()) {
        EXPECT_EQ(pindle_after, plain_after) << "the save leaves what the plain write leaves";
    } else {
        EXPECT_EQ(pindle_after, pindle_before) << "a failed save changes nothing";
    }
}

// Unmounts the small file system of one copy when the test is done with it.
struct MountedDisk {
    fs::path at;
    ~MountedDisk() {
        if (!at.empty()) ::umount(at.c_str());
    }
};

// Fills the file system at `mount_point` to the last block, also what it
// reserves while writes are pending, with a file "filler" there.
void fill_disk(const fs::path& mount_point) {
    const fs::path filler = mount_point / "filler";
    const int fd = open(filler.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    const std::string block(4096, 'f');
    for (const std::size_t size : {std::size_t{4096}, std::size_t{1024}, std::size_t{1}}) {
        while (write(fd, block.data(), size) == static_cast<ssize_t>(size)) {
        }
        fsync(fd);
    }
    close(fd);
}

// Small file systems of a test's own, and bind mounts, each mounted over a
// folder or file of one copy and unmounted, last first, when the test is
// done with them.
class Mounts {
public:
    Mounts() = default;
    ~Mounts() {
        for (auto at = points_.rbegin(); at != points_.rend(); ++at) ::umount(at->c_str());
    }
    Mounts(const Mounts&) = delete;
    Mounts& operator=(const Mounts&) = delete;

    // A 1 MiB ext4 image beside the copy (so that what the kernel writes
    // into it does not count as a change), with `options` for the mount.
    void ext4(const fs::path& copy, const std::string& options) {
        const fs::path image = copy.string() + ".img";
        const fs::path mount_point = copy / "disk";
        ASSERT_EQ(mkdir(mount_point.c_str(), 0755), 0);
        run("truncate -s 1M '" + image.string() + "' && mkfs.ext4 -q -F -b 1024 -m 0 -N 64 "
            "-O ^has_journal '" + image.string() + "' >/dev/null 2>&1 && mount -o loop" +
                (options.empty() ? "" : "," + options) + " '" + image.string() + "' '" +
                mount_point.string() + "' 2>/dev/null",
            mount_point, "a small ext4 file system on a loop device");
    }
    // A tmpfs of `size` bytes.
    void tmpfs(const fs::path& copy, const std::string& size) {
        const fs::path mount_point = copy / "disk";
        ASSERT_EQ(mkdir(mount_point.c_str(), 0755), 0);
        run("mount -t tmpfs -o size=" + size + ",mode=0755 tmpfs '" + mount_point.string() + "'",
            mount_point, "a tmpfs");
    }
    // The file `from` mounted over the file `to`.
    void bind(const fs::path& from, const fs::path& to) {
        run("mount --bind '" + from.string() + "' '" + to.string() + "'", to, "a bind mount");
    }

private:
    void run(const std::string& commands, const fs::path& mount_point, const std::string& what) {
        if (std::system(commands.c_str()) != 0) GTEST_SKIP() << "no " << what << " could be mounted";
        points_.push_back(mount_point);
    }
    std::vector<fs::path> points_;
};

// A group the saving user is not in, and one for a folder.
constexpr gid_t kOtherGroup = 4321;
constexpr gid_t kFolderGroup = 1234;

// Where the file system, a mount or a folder's attribute has the last word:
// the new file's group, a rename the system refuses, a full disk under a
// file that is written in place.
TEST(PlainWriteSideBySide, SmallFileSystemsAndMountsOfTheirOwn) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to mount small file systems";
    const KernelSetting symlinks("fs/protected_symlinks", "1");
    const KernelSetting regular("fs/protected_regular", "1");
    const KernelSetting fifos("fs/protected_fifos", "1");
    for (const KernelSetting* setting : {&symlinks, &regular, &fifos}) {
        if (!setting->failure().empty()) GTEST_SKIP() << setting->failure();
    }
    // One case's mounts, gone before its folder.
    std::unique_ptr<Mounts> mounts;
    // The user's folder on a disk of its own, of the folder group.
    const auto grpid_folder = [&](const fs::path& copy) {
        make_folder(copy, 0, 0755);
        ASSERT_NO_FATAL_FAILURE(mounts->ext4(copy, "grpid"));
        ASSERT_EQ(chown((copy / "disk").c_str(), kSavingUser, kFolderGroup), 0);
    };
    const auto small_tmpfs = [&](const fs::path& copy) {
        make_folder(copy, 0, 0755);
        ASSERT_NO_FATAL_FAILURE(mounts->tmpfs(copy, "128k"));
        ASSERT_EQ(chown((copy / "disk").c_str(), kSavingUser, kSavingUser), 0);
    };
    const std::string full = "cannot write {path}: No space left on device";
    const Case cases[] = {
        // Every new file takes the folder's group there: the new file is
        // given the old one's, as the user belongs to it.
        {"the user's picture in a folder of another group, mounted grpid",
         [&](const fs::path& copy) {
             ASSERT_NO_FATAL_FAILURE(grpid_folder(copy));
             make_file(copy / "disk/x.png", "old picture", kSavingUser, 0640);
         },
         "disk/x.png", "", ""},
        // The user cannot give a new file that group: written in place.
        {"a picture of a group the user is not in, in a folder mounted grpid",
         [&](const fs::path& copy) {
             ASSERT_NO_FATAL_FAILURE(grpid_folder(copy));
             make_file(copy / "disk/x.png", "old picture", kSavingUser, 0640);
             ASSERT_EQ(chown((copy / "disk/x.png").c_str(), kSavingUser, kOtherGroup), 0);
         },
         "disk/x.png", "", ""},
        // A rename over a mount point is refused (busy): written in place,
        // into the file mounted there, as the plain write writes.
        {"a picture with another file mounted over it",
         [&](const fs::path& copy) {
             make_base(copy);
             make_file(copy / "home/x.png", "the picture under the mount", kSavingUser, 0644);
             const fs::path mounted = copy.string() + ".mounted";
             make_file(mounted, "old picture", kSavingUser, 0644);
             ASSERT_NO_FATAL_FAILURE(mounts->bind(mounted, copy / "home/x.png"));
         },
         "home/x.png", "", ""},
        // A name once made there cannot be taken away, nor renamed over:
        // written in place, with no new file left behind.
        {"a picture in an append-only folder",
         [&](const fs::path& copy) {
             make_folder(copy, 0, 0755);
             ASSERT_NO_FATAL_FAILURE(mounts->ext4(copy, ""));
             ASSERT_EQ(chown((copy / "disk").c_str(), kSavingUser, kSavingUser), 0);
             make_file(copy / "disk/x.png", "old picture", kSavingUser, 0644);
             ASSERT_EQ(std::system(("chattr +a '" + (copy / "disk").string() + "'").c_str()), 0);
         },
         "disk/x.png", "", ""},
        // Differs from the plain write on purpose: the plain write cuts the
        // picture short, the save keeps it whole (the new length is
        // reserved before anything is overwritten).
        {"a full disk, a picture with a second hard link",
         [&](const fs::path& copy) {
             ASSERT_NO_FATAL_FAILURE(small_tmpfs(copy));
             make_file(copy / "disk/x.png", "old picture", kSavingUser, 0644);
             ASSERT_EQ(link((copy / "disk/x.png").c_str(), (copy / "disk/link.png").c_str()), 0);
             ASSERT_NO_FATAL_FAILURE(fill_disk(copy / "disk"));
         },
         "disk/x.png", "No space left on device", full.c_str()},
        {"a full disk, a picture of a group the user is not in",
         [&](const fs::path& copy) {
             ASSERT_NO_FATAL_FAILURE(small_tmpfs(copy));
             make_file(copy / "disk/x.png", "old picture", kSavingUser, 0640);
             ASSERT_EQ(chown((copy / "disk/x.png").c_str(), kSavingUser, kOtherGroup), 0);
             ASSERT_NO_FATAL_FAILURE(fill_disk(copy / "disk"));
         },
         "disk/x.png", "No space left on device", full.c_str()},
    };
    for (const Case& c : cases) {
        TempFolder folder;
        fs::permissions(folder.path(), fs::perms(0755));
        mounts = std::make_unique<Mounts>();
        run_case(c, folder.path());
        mounts.reset();
        if (::testing::Test::IsSkipped()) return;
    }
}

TEST(PlainWriteSideBySide, TheKernelDecidesForTheSaveAsForAPlainWrite) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to make files of other users and devices";
    // Debian's settings; restored when the test ends.
    const KernelSetting symlinks("fs/protected_symlinks", "1");
    const KernelSetting regular("fs/protected_regular", "1");
    const KernelSetting fifos("fs/protected_fifos", "1");
    for (const KernelSetting* setting : {&symlinks, &regular, &fifos}) {
        if (!setting->failure().empty()) GTEST_SKIP() << setting->failure();
    }

    const std::string refused = "cannot write {path}: Permission denied";
    const std::string not_regular = "cannot write {path}: not a regular file";
    const Case cases[] = {
        {"another user's link in a sticky folder, to the user's file",
         [](const fs::path& copy) {
             make_base(copy);
             make_file(copy / "home/diary.txt", "dear diary", kSavingUser, 0644);
             make_link(copy / "sticky/x.png", "../home/diary.txt", kOtherUser);
         },
         "sticky/x.png", "Permission denied", refused.c_str()},
        {"another user's dangling link in a sticky folder",
         [](const fs::path& copy) {
             make_base(copy);
             make_link(copy / "sticky/x.png", "../home/new.png", kOtherUser);
         },
         "sticky/x.png", "Permission denied", refused.c_str()},
        {"a 0666 file another user planted in a sticky folder",
         [](const fs::path& copy) {
             make_base(copy);
             make_file(copy / "sticky/x.png", "planted", kOtherUser, 0666);
         },
         "sticky/x.png", "Permission denied", refused.c_str()},
        {"another user's FIFO in a sticky folder",
         [](const fs::path& copy) {
             make_base(copy);
             make_node(copy / "sticky/x.png", S_IFIFO | 0666, 0, kOtherUser);
         },
         "sticky/x.png", "Permission denied", refused.c_str()},
        {"the user's own dangling link",
         [](const fs::path& copy) {
             make_base(copy);
             make_link(copy / "home/x.png", "new.png", kSavingUser);
         },
         "home/x.png", "", ""},
        {"the user's own link to the user's file",
         [](const fs::path& copy) {
             make_base(copy);
             make_file(copy / "home/diary.txt", "dear diary", kSavingUser, 0640);
             make_link(copy / "home/x.png", "diary.txt", kSavingUser);
         },
         "home/x.png", "", ""},
        {"a new file", [](const fs::path& copy) { make_base(copy); }, "home/x.png", "", ""},
        {"the user's file",
         [](const fs::path& copy) {
             make_base(copy);
             make_file(copy / "home/x.png", "old picture", kSavingUser, 0640);
         },
         "home/x.png", "", ""},
        {"a read-only file",
         [](const fs::path& copy) {
             make_base(copy);
             make_file(copy / "home/x.png", "old picture", kSavingUser, 0444);
         },
         "home/x.png", "Permission denied", refused.c_str()},
        {"a FIFO without a reader",
         [](const fs::path& copy) {
             make_base(copy);
             make_node(copy / "home/x.png", S_IFIFO | 0644, 0, kSavingUser);
         },
         "home/x.png", "No such device or address",
         "cannot write {path}: No such device or address"},
        // The plain write goes into the FIFO; the save does not.
        {"a FIFO with a reader",
         [](const fs::path& copy) {
             make_base(copy);
             make_node(copy / "home/x.png", S_IFIFO | 0644, 0, kSavingUser);
         },
         "home/x.png", "", not_regular.c_str(), true},
        {"a socket",
         [](const fs::path& copy) {
             make_base(copy);
             make_socket(copy / "home/x.png", kSavingUser);
         },
         "home/x.png", "No such device or address",
         "cannot write {path}: No such device or address"},
        // The plain write goes to the device; the save does not.
        {"a device node (as /dev/null)",
         [](const fs::path& copy) {
             make_base(copy);
             make_node(copy / "home/x.png", S_IFCHR | 0666, makedev(1, 3), kSavingUser);
         },
         "home/x.png", "", not_regular.c_str()},
        {"a folder",
         [](const fs::path& copy) {
             make_base(copy);
             make_folder(copy / "home/x.png", kSavingUser, 0755);
         },
         "home/x.png", "Is a directory", "cannot write {path}: Is a directory"},
    };
    for (const Case& c : cases) {
        TempFolder folder;
        fs::permissions(folder.path(), fs::perms(0755));
        run_case(c, folder.path());
    }
}

// A disk full to the last block: the plain write truncates the file and then
// fails, the save fails and keeps the old file whole, also when the file
// carries attributes (as a browser puts on what it downloads) that a new file
// would need room for.
TEST(PlainWriteSideBySide, AFullDiskKeepsTheOldFile) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to mount a small file system";
    struct Disk {
        const char* name;
        bool attributes;
    };
    const Disk disks[] = {{"without attributes", false}, {"with attributes", true}};
    for (const Disk& disk : disks) {
        TempFolder folder;
        fs::permissions(folder.path(), fs::perms(0755));
        std::vector<MountedDisk> mounted(2);
        std::size_t next = 0;
        const Case c{
            disk.name,
            [&](const fs::path& copy) {
                make_folder(copy, 0, 0755);
                // Beside the copy, so that what the kernel writes into it
                // does not count as a change.
                const fs::path image = copy.string() + ".img";
                const fs::path mount_point = copy / "disk";
                ASSERT_EQ(mkdir(mount_point.c_str(), 0755), 0);
                const std::string commands =
                    "truncate -s 1M '" + image.string() + "' && mkfs.ext4 -q -F -b 1024 -m 0 "
                    "-N 64 -O ^has_journal '" + image.string() + "' >/dev/null 2>&1 && "
                    "mount -o loop '" + image.string() + "' '" + mount_point.string() +
                    "' 2>/dev/null";
                if (std::system(commands.c_str()) != 0) {
                    GTEST_SKIP() << "no small ext4 file system could be mounted on a loop device";
                }
                mounted[next++].at = mount_point;
                ASSERT_EQ(lchown(mount_point.c_str(), kSavingUser, kSavingUser), 0);
                const fs::path file = mount_point / "x.png";
                make_file(file, "old picture", kSavingUser, 0644);
                if (disk.attributes) {
                    ASSERT_TRUE(set_attribute(file, "user.xdg.origin.url",
                                              "https://example.org/" + std::string(280, 'a')));
                    ASSERT_TRUE(set_attribute(file, "user.xdg.referrer.url",
                                              "https://example.org/" + std::string(180, 'r')));
                }
                ASSERT_NO_FATAL_FAILURE(fill_disk(mount_point));
            },
            "disk/x.png", "No space left on device",
            "cannot write {path}: No space left on device"};
        run_case(c, folder.path());
        if (::testing::Test::IsSkipped()) return;
    }
}

}  // namespace
