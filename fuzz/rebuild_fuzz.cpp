// Fuzz target for rebuild_sheet.
//
// The input is cut at every "VMDR" into parts. Part 0 becomes Bottom.bmp and
// part 1 Right.bmp (an empty part: no such file); parts 2 to 5 become tile
// files, the first byte of each choosing the cell (its value modulo 180, row
// by row) and the rest being the file, which may be 0 bytes long. The files
// go into a folder of this process, rebuild_sheet assembles a sheet from it,
// and the result is checked against what the files say:
// - the sheet is 874 + the width of Right.bmp by 1461 + the height of
//   Bottom.bmp (counting the margins that decode), and a file of exactly that
//   size; when that many pixel bytes don't fit a bitmap, no sheet is written;
// - the call succeeds exactly when every file decodes, every tile is 96 x 72
//   and each margin fits beside the grid block;
// - nothing but the sheet is added to the folder.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bitmap/bitmap_decode.hpp"
#include "fuzz_check.hpp"
#include "sheet/commands.hpp"
#include "sheet/layout.hpp"

// Present when a sanitizer runtime is linked: where its reports go.
extern "C" __attribute__((weak)) void __sanitizer_set_report_fd(void* fd);

namespace {

namespace fs = std::filesystem;
using part = std::span<const std::uint8_t>;

constexpr std::string_view separator = "VMDR";
constexpr std::size_t first_tile_part = 2;
constexpr std::size_t max_tile_parts = 4;

// Sheets with more pixel bytes than this are not assembled: filling and
// writing a large canvas would take most of the run's time without reaching
// new code. Margins so large that the size limit refuses them still are.
constexpr std::uint64_t canvas_budget = std::uint64_t{16} << 20;

fs::path work_folder, tile_folder, sheet_path;
int quiet_fd = -1;  // /dev/null, standard error while rebuild_sheet runs
int loud_fd = -1;   // the original standard error

void remove_work_folder() {
    std::error_code ignored;
    fs::remove_all(work_folder, ignored);
}

std::vector<part> split_input(const std::uint8_t* data, std::size_t size) {
    const auto* sep = reinterpret_cast<const std::uint8_t*>(separator.data());
    std::vector<part> parts;
    const std::uint8_t* start = data;
    const std::uint8_t* end = data + size;
    for (;;) {
        const std::uint8_t* cut = std::search(start, end, sep, sep + separator.size());
        parts.emplace_back(start, static_cast<std::size_t>(cut - start));
        if (cut == end) break;
        start = cut + separator.size();
    }
    return parts;
}

void write_file(const fs::path& path, part contents) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(contents.data()), static_cast<std::streamsize>(contents.size()));
    out.close();
    fuzz_check(out.good(), "an input file can be written to the work folder");
}

// The size of the picture in `file`, or 0 x 0 when the reader rejects it.
struct picture_size {
    std::int32_t width = 0, height = 0;
    bool decodes() const { return width > 0; }
};
picture_size decoded_size(part file) {
    byte_buffer copy = make_buffer(file.size());
    if (!file.empty()) std::memcpy(copy.data.get(), file.data(), file.size());
    pixel_image image;
    if (!decode_bitmap(std::move(copy), image).empty()) return {};
    return {image.width, image.height};
}

bool run_rebuild_quietly() {
    std::fflush(stderr);
    ::dup2(quiet_fd, 2);
    const bool done = rebuild_sheet(sheet_path.string(), tile_folder.string());
    std::fflush(stderr);
    ::dup2(loud_fd, 2);
    return done;
}

std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Width and height from the header of the written sheet, and its file size.
struct written_sheet {
    std::int64_t width = 0, height = 0;
    std::uintmax_t file_size = 0;
};
written_sheet read_sheet_header() {
    std::ifstream in(sheet_path, std::ios::binary);
    std::uint8_t h[headers_size] = {};
    in.read(reinterpret_cast<char*>(h), headers_size);
    fuzz_check(in.good(), "the written sheet has its headers");
    const auto s32 = [&](std::size_t at) {
        return static_cast<std::int32_t>(std::uint32_t{h[at]} | std::uint32_t{h[at + 1]} << 8 |
                                         std::uint32_t{h[at + 2]} << 16 | std::uint32_t{h[at + 3]} << 24);
    };
    return {s32(18), s32(22), fs::file_size(sheet_path)};
}

void clean_work_folder() {
    for (const auto& entry : fs::directory_iterator(tile_folder)) fs::remove(entry.path());
    fs::remove(sheet_path);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    work_folder = fs::temp_directory_path() / ("vemdra-rebuild-fuzz-" + std::to_string(::getpid()));
    tile_folder = work_folder / "tiles";
    sheet_path = work_folder / "sheet.bmp";
    remove_work_folder();  // left by an earlier process with the same id
    fs::create_directories(tile_folder);
    std::atexit(remove_work_folder);
    quiet_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    loud_fd = ::dup(2);
    fuzz_check(quiet_fd >= 0 && loud_fd >= 0, "standard error can be silenced");
    // Sanitizer reports from inside rebuild_sheet must not go to /dev/null.
    if (__sanitizer_set_report_fd) __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<std::intptr_t>(loud_fd)));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<part> parts = split_input(data, size);
    std::map<std::string, part> files;  // path -> contents; a later tile replaces an earlier one
    const std::string bottom_path = bottom_file_name(tile_folder.string());
    const std::string right_path = right_file_name(tile_folder.string());
    if (!parts[0].empty()) files[bottom_path] = parts[0];
    if (parts.size() > 1 && !parts[1].empty()) files[right_path] = parts[1];
    for (std::size_t i = first_tile_part; i < std::min(parts.size(), first_tile_part + max_tile_parts); ++i) {
        if (parts[i].empty()) continue;
        const int cell = parts[i][0] % (tile_rows * tile_columns);
        files[tile_file_name(tile_folder.string(), cell / tile_columns, cell % tile_columns)] = parts[i].subspan(1);
    }

    bool all_taken = true;
    picture_size bottom, right;
    for (const auto& [path, contents] : files) {
        const picture_size got = decoded_size(contents);
        if (path == bottom_path) bottom = got;
        else if (path == right_path) right = got;
        else if (got.width != tile_width || got.height != tile_height) all_taken = false;
        if (!got.decodes()) all_taken = false;
    }
    const std::int64_t wide = std::int64_t{grid_width} + right.width;
    const std::int64_t high = std::int64_t{grid_height} + bottom.height;
    const bool too_large = wide > INT32_MAX || high > INT32_MAX ||
                           pixel_bytes(static_cast<std::int32_t>(wide), static_cast<std::int32_t>(high)) >
                               max_pixel_bytes - headers_size;
    const std::uint64_t sheet_bytes =
        too_large ? 0 : pixel_bytes(static_cast<std::int32_t>(wide), static_cast<std::int32_t>(high));
    if (sheet_bytes > canvas_budget) return 0;
    if (bottom.width > wide || right.height > grid_height) all_taken = false;  // clipped

    for (const auto& [path, contents] : files) write_file(path, contents);
    const bool done = run_rebuild_quietly();

    if (too_large) {
        fuzz_check(!done, "a sheet too large for a bitmap is a failure");
        fuzz_check(!fs::exists(sheet_path), "no sheet is written when it would be too large");
    } else {
        fuzz_check(done == all_taken, "the call succeeds exactly when every file is taken whole");
        const written_sheet sheet = read_sheet_header();
        fuzz_check(sheet.width == wide && sheet.height == high, "the margins give the sheet's size");
        fuzz_check(sheet.file_size == headers_size + sheet_bytes, "the sheet file holds its rows");
    }
    std::vector<std::string> expected = {"tiles"};
    if (!too_large) expected.push_back("sheet.bmp");
    std::sort(expected.begin(), expected.end());
    fuzz_check(names_in(work_folder) == expected, "only the sheet is added beside the tile folder");
    fuzz_check(names_in(tile_folder).size() == files.size(), "nothing is added to the tile folder");
    clean_work_folder();
    return 0;
}
