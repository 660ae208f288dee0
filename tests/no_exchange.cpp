// Preloaded into the program by the keeping tests (keeping_test.cpp) to make
// the file system behave like FAT or exFAT: two names can't be exchanged in
// one step (renameat2 with RENAME_EXCHANGE fails with EINVAL) and a file can
// have no second name (linkat fails with EPERM).
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

extern "C" {

int renameat2(int from_folder, const char* from, int to_folder, const char* to,
              unsigned int flags) {
    if ((flags & RENAME_EXCHANGE) != 0 || (flags & RENAME_NOREPLACE) != 0) {
        errno = EINVAL;
        return -1;
    }
    return renameat(from_folder, from, to_folder, to);
}

int linkat(int, const char*, int, const char*, int) {
    errno = EPERM;
    return -1;
}

int link(const char*, const char*) {
    errno = EPERM;
    return -1;
}
}
