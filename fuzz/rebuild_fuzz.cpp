// Fuzz target for rebuild_sheet.
//
// The input is cut at every "VMDR" into parts. Part 0 becomes Bottom.bmp and
// part 1 Right.bmp (an empty part: no such file); parts 2 to 5 become tile
// files, the first byte of each choosing the cell (its value modulo 180, row
// by row) and the rest being the file, which may be 0 bytes long. The files
// go into a folder of this process, rebuild_sheet assembles a sheet from it,
// and the result is checked against what the files say:
// - the sheet is 874 + the width of Right.bmp by 1461 + the height of
//   Bottom.bmp, and holds, byte for byte, the margins and the 96 x 72 tiles
//   on grey, as a plain model of the sheet built here from the files read
//   one by one has them; when that many pixel bytes don't fit a bitmap, or
//   any file can't be used (it is no picture, a tile is not 96 x 72, or a
//   pixel the sheet would show is transparent), no sheet is written;
// - the call succeeds exactly when a sheet is written and each margin fits
//   beside the grid block;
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

#include "bitmap/bitmap_file.hpp"
#include "bitmap/bmp_format.hpp"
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
constexpr std::uint8_t grey = 127;

// Sheets with more pixel bytes than this are not assembled: filling and
// writing a large canvas would take most of the run's time without reaching
// new code. Margins so large that the size limit refuses them still are.
constexpr std::uint64_t canvas_budget = std::uint64_t{16} << 20;

fs::path work_folder, tile_folder, sheet_path;
int quiet_fd = -1;  // /dev/null, standard error while rebuild_sheet runs
int loud_fd = -1;   // the original standard error

// Reused from run to run, so that their pages are touched once.
std::vector<std::uint8_t> model, written;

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
    out.write(reinterpret_cast<const char*>(contents.data()),
              static_cast<std::streamsize>(contents.size()));
    out.close();
    fuzz_check(out.good(), "an input file can be written to the work folder");
}

// A file of the tile set as the model sees it: the size its headers give
// (0 x 0 when it can't be opened) and the part of its pixels the sheet uses.
struct model_file {
    picture_source source;
    pixel_image image;
    std::int32_t width = 0, height = 0;
    bool refused = false;
};

// Opens `path` and reads its headers.
void open_model_file(const std::string& path, model_file& f) {
    if (!open_picture(path, f.source).ok()) {
        f.refused = true;
        return;
    }
    f.width = f.source.width();
    f.height = f.source.height();
}

// Reads the lower left `w` x `h` pixels (0: a whole side); a file that can't
// be read, or whose pixels there are not all opaque, can't be used.
void read_model_pixels(model_file& f, std::int32_t w, std::int32_t h) {
    if (f.refused || f.width == 0) return;
    if (!read_pixels(f.source, w, h, f.image).ok() || f.image.transparent.count > 0)
        f.refused = true;
}

// Copies the lower left w x h pixels of `image` to (x, stored row y) of the
// model, whose rows are `stride` bytes.
void model_paste(const pixel_image& image, std::int32_t x, std::int32_t y, std::int32_t w,
                 std::int32_t h, std::int32_t stride) {
    for (std::int32_t row = 0; row < h; ++row) {
        const std::uint8_t* from = image.pixels() + static_cast<std::size_t>(row) * image.stride;
        std::uint8_t* to = model.data() + static_cast<std::size_t>(y + row) * stride +
                           3 * static_cast<std::size_t>(x);
        std::memcpy(to, from, 3 * static_cast<std::size_t>(w));
    }
}

bool run_rebuild_quietly() {
    std::fflush(stderr);
    ::dup2(quiet_fd, 2);
    const bool done = rebuild_sheet(sheet_path.string(), tile_folder.string()).all_done;
    std::fflush(stderr);
    ::dup2(loud_fd, 2);
    return done;
}

std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

void read_written_sheet() {
    std::ifstream in(sheet_path, std::ios::binary);
    fuzz_check(in.good(), "the sheet is written");
    written.resize(static_cast<std::size_t>(fs::file_size(sheet_path)));
    in.read(reinterpret_cast<char*>(written.data()), static_cast<std::streamsize>(written.size()));
    fuzz_check(in.good(), "the written sheet can be read");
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
    if (__sanitizer_set_report_fd)
        __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<std::intptr_t>(loud_fd)));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<part> parts = split_input(data, size);
    std::map<std::string, part> files;  // path -> contents; a later tile replaces an earlier one
    const std::string bottom_path = bottom_file_name(tile_folder.string());
    const std::string right_path = right_file_name(tile_folder.string());
    if (!parts[0].empty()) files[bottom_path] = parts[0];
    if (parts.size() > 1 && !parts[1].empty()) files[right_path] = parts[1];
    std::map<std::string, int> cells;
    for (std::size_t i = first_tile_part;
         i < std::min(parts.size(), first_tile_part + max_tile_parts); ++i) {
        if (parts[i].empty()) continue;
        const int cell = parts[i][0] % (tile_rows * tile_columns);
        const std::string path =
            tile_file_name(tile_folder.string(), cell / tile_columns, cell % tile_columns);
        files[path] = parts[i].subspan(1);
        cells[path] = cell;
    }

    for (const auto& [path, contents] : files) write_file(path, contents);
    model_file bottom, right;
    std::map<int, model_file> tiles;  // cell -> tile file
    if (files.count(bottom_path)) open_model_file(bottom_path, bottom);
    if (files.count(right_path)) open_model_file(right_path, right);
    for (const auto& [path, cell] : cells) open_model_file(path, tiles[cell]);

    const std::int64_t wide = std::int64_t{grid_width} + right.width;
    const std::int64_t high = std::int64_t{grid_height} + bottom.height;
    const bool too_large =
        wide > INT32_MAX || high > INT32_MAX ||
        pixel_bytes(static_cast<std::int32_t>(wide), static_cast<std::int32_t>(high)) >
            max_pixel_bytes - headers_size;
    const auto width = static_cast<std::int32_t>(too_large ? 0 : wide);
    const auto height = static_cast<std::int32_t>(too_large ? 0 : high);
    if (pixel_bytes(width, height) > canvas_budget) {
        clean_work_folder();
        return 0;
    }
    // What the sheet shows: 1461 rows of the right margin, as much of the
    // bottom margin as the sheet is wide, the whole of each tile.
    if (!too_large) {
        read_model_pixels(right, 0, grid_height);
        read_model_pixels(bottom, width, 0);
        for (auto& [cell, tile] : tiles) {
            if (tile.width != tile_width || tile.height != tile_height) tile.refused = true;
            read_model_pixels(tile, 0, 0);
        }
    }
    bool any_refused = bottom.refused || right.refused;
    for (const auto& [cell, tile] : tiles) any_refused = any_refused || tile.refused;

    const bool done = run_rebuild_quietly();

    std::vector<std::string> expected_names = {"tiles"};
    const bool nothing_usable = bottom.width == 0 && right.width == 0 && tiles.empty();
    if (too_large) {
        fuzz_check(!done, "a sheet too large for a bitmap is a failure");
    } else if (nothing_usable || any_refused) {
        fuzz_check(!done, "a file that can't be used is a failure and writes no sheet");
    } else {
        // The model: grey, the row padding too; the bottom margin across the
        // lowest rows, the tiles in their cells above it, the right margin
        // beside the grid block; each margin clipped to the sheet.
        const std::int32_t stride = row_stride(width);
        model.assign(static_cast<std::size_t>(pixel_bytes(width, height)), grey);
        if (bottom.width > 0)
            model_paste(bottom.image, 0, 0, std::min(bottom.width, width), bottom.height, stride);
        for (const auto& [cell, tile] : tiles)
            model_paste(tile.image, tile_x(cell % tile_columns),
                        tile_stored_row(bottom.height, cell / tile_columns), tile_width,
                        tile_height, stride);
        if (right.width > 0)
            model_paste(right.image, grid_width, bottom.height, right.width,
                        std::min(right.height, grid_height), stride);
        const bool margins_fit = bottom.width <= width && right.height <= grid_height;
        fuzz_check(done == margins_fit, "the call succeeds exactly when the margins fit");
        read_written_sheet();
        const auto header = encode_header(width, height);
        fuzz_check(written.size() == header.size() + model.size() &&
                       std::equal(header.begin(), header.end(), written.begin()),
                   "the margins give the sheet's size");
        fuzz_check(std::equal(model.begin(), model.end(), written.begin() + headers_size),
                   "the sheet holds the margins and tiles on grey");
        expected_names.push_back("sheet.bmp");
    }
    std::sort(expected_names.begin(), expected_names.end());
    fuzz_check(names_in(work_folder) == expected_names,
               "only the sheet is added beside the tile folder");
    fuzz_check(names_in(tile_folder).size() == files.size(), "nothing is added to the tile folder");
    clean_work_folder();
    return 0;
}
