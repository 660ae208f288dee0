/* What the two floor programs share: the 24-bit bitmap layout that vemdra
 * writes, whole-file reads and writes with one system call each, and the
 * buffers.
 *
 * The floor programs do the raw file work of a job and nothing else: one
 * read per input file, one open, write and close per output file, no checks
 * beyond what keeps them from crashing on the benchmark's own files, no
 * temporary files. Their outputs are byte for byte what vemdra writes for the
 * same input, so a benchmark can compare both.
 *
 * Built with -DHUGE_PAGES, every buffer of 2 MiB or more is mapped 2 MiB
 * aligned and advised for transparent huge pages (Linux): the kernel then
 * fills far fewer pages when it copies a file into or out of it. That is the
 * huge-page floor, the fastest way to do the same work that we know of. */
#ifndef VEMDRA_BENCH_FLOOR_H
#define VEMDRA_BENCH_FLOOR_H

#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

enum {
    HEADERS = 54, /* 14-byte file header + 40-byte info header */
    GRID_W = 874, /* the grid block, at the sheet's top left */
    GRID_H = 1461,
    TILE_W = 96,
    TILE_H = 72,
    CELL = 97, /* a tile and the grid line before it */
    CELL_H = 73,
    COLUMNS = 9,
    ROWS = 20,
    TILE_ROW_BYTES = 3 * TILE_W, /* 288: no padding */
    TILE_FILE = HEADERS + TILE_ROW_BYTES * TILE_H,
};

static size_t stride_of(int32_t width) { return ((size_t)width * 3 + 3) & ~(size_t)3; }

static uint32_t get32(const unsigned char* at) {
    return (uint32_t)at[0] | (uint32_t)at[1] << 8 | (uint32_t)at[2] << 16 | (uint32_t)at[3] << 24;
}

static void set32(unsigned char* at, uint32_t v) {
    at[0] = (unsigned char)v;
    at[1] = (unsigned char)(v >> 8);
    at[2] = (unsigned char)(v >> 16);
    at[3] = (unsigned char)(v >> 24);
}

/* The 54 header bytes vemdra writes for a width x height bottom-up picture. */
static void put_headers(unsigned char* h, int32_t width, int32_t height) {
    const uint32_t rows = (uint32_t)(stride_of(width) * (size_t)height);
    memset(h, 0, HEADERS);
    h[0] = 'B';
    h[1] = 'M';
    set32(h + 2, HEADERS + rows);
    set32(h + 10, HEADERS);
    set32(h + 14, 40);
    set32(h + 18, (uint32_t)width);
    set32(h + 22, (uint32_t)height);
    h[26] = 1;  /* planes */
    h[28] = 24; /* bits per pixel */
    set32(h + 34, rows);
}

#ifdef HUGE_PAGES
enum { HUGE_PAGE = 2u << 20 };

/* An anonymous mapping, cut to start and end on 2 MiB boundaries. */
static void* buffer(size_t size) {
    if (size < HUGE_PAGE) return malloc(size);
    const size_t length = (size + HUGE_PAGE - 1) & ~(size_t)(HUGE_PAGE - 1);
    unsigned char* map =
        mmap(NULL, length + HUGE_PAGE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (map == MAP_FAILED) return NULL;
    const size_t lead = (HUGE_PAGE - (uintptr_t)map % HUGE_PAGE) % HUGE_PAGE;
    if (lead > 0) munmap(map, lead);
    munmap(map + lead + length, HUGE_PAGE - lead);
    madvise(map + lead, length, MADV_HUGEPAGE);
    return map + lead;
}
#else
static void* buffer(size_t size) { return malloc(size); }
#endif

static void* buffer_or_die(size_t size) {
    void* p = buffer(size);
    if (p == NULL) {
        fprintf(stderr, "floor: out of memory\n");
        exit(1);
    }
    return p;
}

/* Opens `path` for reading; its size in *size. -1 when it can't be opened. */
static int open_input(const char* path, size_t* size) {
    const int fd = open(path, O_RDONLY);
    struct stat info;
    if (fd < 0) return -1;
    if (fstat(fd, &info) != 0) {
        close(fd);
        return -1;
    }
    *size = (size_t)info.st_size;
    return fd;
}

/* One read of `size` bytes from `fd` into `into`, then close. */
static void read_input(int fd, const char* path, void* into, size_t size) {
    if (read(fd, into, size) != (ssize_t)size) {
        fprintf(stderr, "floor: can't read %s whole\n", path);
        exit(1);
    }
    close(fd);
}

/* The path of `file` in `folder`, in one buffer that the next call reuses. */
static char name[8192];

static const char* in_folder(const char* folder, const char* file) {
    snprintf(name, sizeof name, "%s/%s", folder, file);
    return name;
}

/* One open, one write, one close. */
static void write_output(const char* path, const void* bytes, size_t size) {
    const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (fd < 0 || write(fd, bytes, size) != (ssize_t)size) {
        perror(path);
        exit(1);
    }
    close(fd);
}

#endif
