// The system calls that write a save to the disk on Linux, reached through
// one table so that a test can record their order: what a missing flush
// breaks shows only after a power cut.
#pragma once

#include <sys/types.h>

struct FileCalls {
    int (*open)(const char* path, int flags, mode_t mode);
    ssize_t (*write)(int fd, const void* data, size_t size);
    int (*fsync)(int fd);
    int (*close)(int fd);
    int (*rename)(const char* from, const char* to);
};

// The system's own calls unless a test puts its own in.
extern FileCalls file_calls;
