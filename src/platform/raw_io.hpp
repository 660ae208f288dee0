// The system calls that put a written file's bytes on the disk, reached
// through pointers so that a test can make them stop short, be interrupted
// or fail the way disks and network file systems sometimes do.
#pragma once

#include <sys/types.h>
#include <sys/uio.h>

struct raw_io {
    ssize_t (*writev)(int fd, const iovec* pieces, int count);
    int (*flush)(int fd);  // data and size on the disk
    int (*close)(int fd);
};

// The calls replace_file uses; the system's own unless a test changed them.
raw_io& file_io();
