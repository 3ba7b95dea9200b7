// The system calls that write a save to the disk on Linux, reached through
// one table so that a test can record their order (what a missing flush
// breaks shows only after a power cut), make one fail (an attribute that
// cannot be copied, a full disk, a file system without O_TMPFILE show only
// on some setups) or stop the save at one of them (as a kill would).
#pragma once

#include <sys/stat.h>
#include <sys/types.h>
#include <fcntl.h>

#include <cstddef>

struct FileCalls {
    // The chosen path, opened as a plain write opens it.
    int (*open)(const char* path, int flags, mode_t mode);
    // The temporary file and the folder, relative to the folder's descriptor.
    int (*openat)(int dir, const char* path, int flags, mode_t mode);
    ssize_t (*write)(int fd, const void* data, size_t size);
    // A file written in place: its old bytes read first, to be put back if
    // the write fails, its new length reserved before anything is
    // overwritten, and its length set last.
    ssize_t (*read)(int fd, void* data, size_t size);
    off_t (*lseek)(int fd, off_t offset, int whence);
    int (*fallocate)(int fd, int mode, off_t offset, off_t length);
    int (*ftruncate)(int fd, off_t size);
    int (*fsync)(int fd);
    int (*close)(int fd);
    int (*fstat)(int fd, struct stat* info);
    int (*fstatat)(int dir, const char* path, struct stat* info, int flags);
    // What the folder's file system says of it (append-only, immutable).
    int (*statx)(int dir, const char* path, int flags, unsigned mask, struct statx* info);
    // Where an open descriptor's file lies: /proc/self/fd/<n>.
    ssize_t (*readlink)(const char* path, char* target, size_t size);
    // Where /proc is missing: the chosen path with its links resolved.
    char* (*realpath)(const char* path, char* resolved);
    int (*linkat)(int from_dir, const char* from, int to_dir, const char* to, int flags);
    int (*renameat)(int from_dir, const char* from, int to_dir, const char* to);
    int (*unlinkat)(int dir, const char* path, int flags);
    // What a replaced file carries besides its bytes: its extended
    // attributes (the ACL among them), read from the old file and put on the
    // new one, both through their descriptors, and its mode bits.
    ssize_t (*flistxattr)(int fd, char* names, size_t size);
    ssize_t (*fgetxattr)(int fd, const char* name, void* value, size_t size);
    int (*fsetxattr)(int fd, const char* name, const void* value, size_t size, int flags);
    int (*fremovexattr)(int fd, const char* name);
    int (*fchmod)(int fd, mode_t mode);
    // The new file given the old one's group, where it got another.
    int (*fchown)(int fd, uid_t owner, gid_t group);
    // The temporary names' randomness.
    ssize_t (*getrandom)(void* buffer, size_t size, unsigned flags);
};

// The system's own calls unless a test puts its own in.
extern FileCalls file_calls;
