// Helpers shared by the tests: scratch folders, file bytes, generated
// pictures and running the built program as a process.
#pragma once

// VEMDRA_TEST_ASAN is defined in a build under AddressSanitizer, which
// reserves terabytes of address space for its shadow memory (so no limit on
// the address space can hold there).
#if defined(__SANITIZE_ADDRESS__)
#define VEMDRA_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VEMDRA_TEST_ASAN 1
#endif
#endif

// The seams of some tests are libraries preloaded into the program, which
// AddressSanitizer's runtime does not allow (it must come first): under it
// those tests are left to the ordinary build.
#ifdef VEMDRA_TEST_ASAN
#define NEEDS_PRELOADING() GTEST_SKIP() << "AddressSanitizer's runtime allows no preloaded library"
#else
#define NEEDS_PRELOADING() static_cast<void>(0)
#endif

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "bitmap/bitmap_file.hpp"
#include "bitmap/bmp_format.hpp"

namespace fs = std::filesystem;

using bytes = std::vector<std::uint8_t>;

// A fresh empty folder under the system's temporary folder, removed with
// everything in it when the object goes.
struct temp_folder {
    fs::path path;
    temp_folder();
    ~temp_folder();
    temp_folder(const temp_folder&) = delete;
    temp_folder& operator=(const temp_folder&) = delete;
    fs::path operator/(const std::string& name) const { return path / name; }
};

// The Trash the program keeps replaced files in during the tests (under a
// home folder of the test program's own, set for the program too).
fs::path trash_folder();

bytes read_file_bytes(const fs::path& path);
void write_file_bytes(const fs::path& path, const bytes& contents);

// Stored rows (bottom first, padded to row_stride) of a width x height
// picture whose every pixel differs from its neighbours: blue, green and red
// are derived from x, the row counted from the top, and `seed`.
bytes test_pixels(std::int32_t width, std::int32_t height, std::uint32_t seed = 0);

// The blue-green-red bytes of pixel (x, y), y counted from the top, in stored
// rows of a picture `height` rows high.
const std::uint8_t* pixel_at(const std::uint8_t* rows, std::int32_t stride, std::int32_t height,
                             std::int32_t x, std::int32_t y);

// Little-endian fields at byte `at` of a file being put together.
void put_u16(bytes& file, std::size_t at, std::uint32_t value);
void put_u32(bytes& file, std::size_t at, std::uint32_t value);

// A whole 24-bit bitmap file (54-byte headers + rows) as the tool writes it.
bytes bitmap_file(std::int32_t width, std::int32_t height, const bytes& rows);

// The first 70 bytes of a 32-bit bitmap with an alpha mask (a 56-byte
// header, bit fields for red, green, blue and alpha), width x height pixels
// (`height` negative: stored top-down). The caller appends the pixels and
// sets the file's size (offset 2).
bytes alpha_mask_bitmap_head(std::int32_t width, std::int32_t height);

// Writes a generated picture as a bitmap file and returns its rows.
bytes write_test_bitmap(const fs::path& path, std::int32_t width, std::int32_t height,
                        std::uint32_t seed = 0);

// Rewrites a 24-bit bitmap written bottom-up as the same picture stored top
// row first (a negative height).
void store_top_down(const fs::path& path);

// Gives every bitmap file directly in `folder` other bytes for the same
// pixels (a mark in its header's reserved field), so that an extract over
// it has each file to write anew rather than leave as it is.
void mark_bitmaps_in(const fs::path& folder);

struct decoded {
    std::int32_t width = 0, height = 0;
    bytes rows;  // packed at row_stride(width), bottom row first
};
// Reads a bitmap with the tool's reader; fails the test unless it is read.
decoded read_test_bitmap(const fs::path& path);

struct run_result {
    int status = -1;  // exit status, or 128 + signal
    std::string err;  // everything written to the standard error stream
    std::string out;
};

struct run_options {
    fs::path folder;                     // working folder; empty: the current one
    std::uint64_t file_size_limit = 0;   // RLIMIT_FSIZE in bytes; 0: none
    std::uint64_t memory_limit = 0;      // RLIMIT_AS in bytes; 0: none
    std::uint64_t open_files_limit = 0;  // RLIMIT_NOFILE; 0: none
    unsigned time_limit = 60;            // seconds before the program is ended (status 142)
    // Called with the running program's process id before its output is
    // read, to act on it while it runs.
    std::function<void(pid_t)> while_running = {};
    // Variables set in the program's environment (replacing inherited ones
    // of the same name); the rest of the environment is passed on.
    std::vector<std::pair<std::string, std::string>> environment{};
    // Runs the program without the privileges that let root read and write
    // any file, so that file permissions refuse it as they refuse a player.
    bool without_file_privileges = false;
    // A program (found on PATH) and its arguments that run vemdra, such as
    // {"unshare", "-pf"}; empty: vemdra runs directly.
    std::vector<std::string> launcher{};
};

// Runs the built vemdra with `args` (no shell) and waits for it.
run_result run_vemdra(const std::vector<std::string>& args, const run_options& options = {});

// Names of the files directly in `folder`, sorted.
std::vector<std::string> file_names(const fs::path& folder);
