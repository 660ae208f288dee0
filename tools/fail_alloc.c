/* An LD_PRELOAD library for tools/alloc-sweep.sh: makes the Nth memory
 * allocation of a process fail, as it would when memory runs out there.
 *
 *   VEMDRA_FAIL_ALLOC=N        the Nth allocation (from 1) returns null with
 *                              ENOMEM; every other one is served
 *   VEMDRA_COUNT_ALLOC=FILE    at exit, the number of allocations made is
 *                              written to FILE
 *
 * Every allocation entry of the C library is counted: malloc, calloc,
 * realloc, aligned_alloc, memalign, posix_memalign (operator new calls
 * malloc). The real work is done by glibc's own __libc_* entries. */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

extern void* __libc_malloc(size_t size);
extern void* __libc_calloc(size_t count, size_t size);
extern void* __libc_realloc(void* block, size_t size);
extern void* __libc_memalign(size_t alignment, size_t size);

static unsigned long made = 0;
static unsigned long failing = 0;  /* 0: none */
static int configured = 0;

/* True when this allocation is the one to fail. */
static int fails_now(void) {
    if (!configured) {
        const char* n = getenv("VEMDRA_FAIL_ALLOC");
        failing = n != NULL ? strtoul(n, NULL, 10) : 0;
        configured = 1;
    }
    ++made;
    if (made == failing) {
        errno = ENOMEM;
        return 1;
    }
    return 0;
}

void* malloc(size_t size) { return fails_now() ? NULL : __libc_malloc(size); }
void* calloc(size_t count, size_t size) { return fails_now() ? NULL : __libc_calloc(count, size); }
void* realloc(void* block, size_t size) { return fails_now() ? NULL : __libc_realloc(block, size); }
void* aligned_alloc(size_t alignment, size_t size) {
    return fails_now() ? NULL : __libc_memalign(alignment, size);
}
void* memalign(size_t alignment, size_t size) {
    return fails_now() ? NULL : __libc_memalign(alignment, size);
}
int posix_memalign(void** block, size_t alignment, size_t size) {
    if (fails_now()) return ENOMEM;
    void* got = __libc_memalign(alignment, size);
    if (got == NULL) return ENOMEM;
    *block = got;
    return 0;
}

__attribute__((destructor)) static void report_count(void) {
    const char* path = getenv("VEMDRA_COUNT_ALLOC");
    if (path == NULL) return;
    char text[32];
    const int length = snprintf(text, sizeof text, "%lu\n", made);
    const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return;
    if (write(fd, text, (size_t)length) < 0) { /* nothing to do about it */ }
    close(fd);
}
