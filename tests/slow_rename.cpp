// Preloaded into the program by the keeping tests (keeping_test.cpp): a
// temporary file of the program's (".vemdra...") takes its name two seconds
// after it first asks to, and the file "renaming" in the working folder says when
// it has asked, so that a test can act in between.
#include <dlfcn.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

namespace {

void wait_if_temporary(const char* from) {
    const char* name = strrchr(from, '/');
    name = name == nullptr ? from : name + 1;
    static bool waited = false;
    if (waited || strncmp(name, ".vemdra", 7) != 0) return;
    waited = true;
    const int marker = open("renaming", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (marker >= 0) close(marker);
    sleep(2);
}

}  // namespace

extern "C" int renameat(int from_folder, const char* from, int to_folder, const char* to) {
    wait_if_temporary(from);
    using real = int (*)(int, const char*, int, const char*);
    static const auto next = reinterpret_cast<real>(dlsym(RTLD_NEXT, "renameat"));
    return next(from_folder, from, to_folder, to);
}

extern "C" int renameat2(int from_folder, const char* from, int to_folder, const char* to,
                         unsigned int flags) {
    wait_if_temporary(from);
    using real = int (*)(int, const char*, int, const char*, unsigned int);
    static const auto next = reinterpret_cast<real>(dlsym(RTLD_NEXT, "renameat2"));
    return next(from_folder, from, to_folder, to, flags);
}
