// Preloaded into the program by the keeping tests (keeping_test.cpp): the
// Trash's files/ folder can't be flushed, and nothing can be moved back out
// of it, as on a disk that fails while a file is being kept.
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// True when `fd` is a folder named "files".
bool is_files_folder(int fd) {
    char link[64];
    char path[PATH_MAX + 1] = {};
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t size = readlink(link, path, PATH_MAX);
    if (size < 6) return false;
    return strcmp(path + size - 6, "/files") == 0;
}

}  // namespace

extern "C" int fsync(int fd) {
    struct stat info {};
    if (fstat(fd, &info) == 0 && S_ISDIR(info.st_mode) && is_files_folder(fd)) {
        errno = EIO;
        return -1;
    }
    return static_cast<int>(syscall(SYS_fsync, fd));
}

extern "C" int renameat(int from_folder, const char* from, int to_folder, const char* to) {
    if (from_folder >= 0 && is_files_folder(from_folder)) {
        errno = EACCES;
        return -1;
    }
    return static_cast<int>(syscall(SYS_renameat, from_folder, from, to_folder, to));
}
