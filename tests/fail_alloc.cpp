// A library preloaded into the built vemdra by the allocation sweep
// (alloc_sweep_test.cpp): it makes the Nth memory allocation of the process
// fail, as it would when memory runs out at that point.
//
//   VEMDRA_FAIL_ALLOC=N      the Nth allocation (from 1) returns null with
//                            ENOMEM; every other one is served
//   VEMDRA_COUNT_ALLOC=FILE  at exit, the number of allocations made is
//                            written to FILE
//
// Every allocation entry of the C library is counted: malloc, calloc,
// realloc, aligned_alloc, memalign and posix_memalign (operator new calls
// malloc). The blocks come from glibc's own __libc_* entries.
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* block, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
}

namespace {

unsigned long made = 0;
unsigned long failing = 0;  // 0: none
bool configured = false;

// True when this allocation is the one to fail.
bool fails_now() {
    if (!configured) {
        const char* n = std::getenv("VEMDRA_FAIL_ALLOC");
        failing = n != nullptr ? std::strtoul(n, nullptr, 10) : 0;
        configured = true;
    }
    if (++made != failing) return false;
    errno = ENOMEM;
    return true;
}

__attribute__((destructor)) void report_count() {
    const char* path = std::getenv("VEMDRA_COUNT_ALLOC");
    if (path == nullptr) return;
    char text[32];
    const int length = std::snprintf(text, sizeof text, "%lu\n", made);
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || length <= 0) return;
    if (::write(fd, text, static_cast<std::size_t>(length)) < 0) {
        // nothing to be done
    }
    ::close(fd);
}

}  // namespace

extern "C" {

void* malloc(std::size_t size) { return fails_now() ? nullptr : __libc_malloc(size); }
void* calloc(std::size_t count, std::size_t size) {
    return fails_now() ? nullptr : __libc_calloc(count, size);
}
void* realloc(void* block, std::size_t size) {
    return fails_now() ? nullptr : __libc_realloc(block, size);
}
void* aligned_alloc(std::size_t alignment, std::size_t size) {
    return fails_now() ? nullptr : __libc_memalign(alignment, size);
}
void* memalign(std::size_t alignment, std::size_t size) {
    return fails_now() ? nullptr : __libc_memalign(alignment, size);
}
int posix_memalign(void** block, std::size_t alignment, std::size_t size) {
    if (fails_now()) return ENOMEM;
    void* got = __libc_memalign(alignment, size);
    if (got == nullptr) return ENOMEM;
    *block = got;
    return 0;
}

}  // extern "C"
