// The system calls that write a save to the disk on Linux, reached through
// one table so that a test can record their order (what a missing flush
// breaks shows only after a power cut) or make one fail (an attribute that
// cannot be copied shows only on some file systems and setups).
#pragma once

#include <sys/types.h>

struct FileCalls {
    int (*open)(const char* path, int flags, mode_t mode);
    ssize_t (*write)(int fd, const void* data, size_t size);
    int (*fsync)(int fd);
    int (*close)(int fd);
    int (*rename)(const char* from, const char* to);
    // What a replaced file carries besides its bytes: its extended
    // attributes (the ACL among them), read from the old file by name and
    // put on the new one through its descriptor, and its mode bits.
    ssize_t (*llistxattr)(const char* path, char* names, size_t size);
    ssize_t (*lgetxattr)(const char* path, const char* name, void* value, size_t size);
    ssize_t (*flistxattr)(int fd, char* names, size_t size);
    ssize_t (*fgetxattr)(int fd, const char* name, void* value, size_t size);
    int (*fsetxattr)(int fd, const char* name, const void* value, size_t size, int flags);
    int (*fremovexattr)(int fd, const char* name);
    int (*fchmod)(int fd, mode_t mode);
};

// The system's own calls unless a test puts its own in.
extern FileCalls file_calls;
