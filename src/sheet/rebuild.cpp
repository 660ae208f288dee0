#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "bitmap/bitmap_file.hpp"
#include "bitmap/blocks.hpp"
#include "sheet/commands.hpp"
#include "sheet/layout.hpp"
#include "sheet/tile_set.hpp"
#include "platform/platform.hpp"

namespace {

constexpr std::uint8_t fill_grey = 127;

// What the files of the folder gave the sheet so far.
struct tally {
    int used = 0;          // files whose pixels are in the sheet
    bool all_done = true;  // no file was refused
};

// Reads one file of the tile set from `folder`: true when it is there to
// paste. A missing file is no fault; one that is there but can't be opened
// or taken is reported (the reader reports what it rejects), and so is the
// picture saved under another extension. `left_out` says what becomes of
// the sheet without it.
bool read_tile_set_file(const std::string& folder, const tile_set_file& file, const char* kind,
                        const char* left_out, pixel_image& image, tally& done) {
    if (file.found.empty()) {
        for (const std::string& other : file.other_formats) {
            std::fprintf(stderr, "Error: Can't use %s: %s must be a BMP file named %s; %s.\n",
                         path_in(folder, other).c_str(), kind, file.wanted.c_str(), left_out);
            done.all_done = false;
        }
        return false;
    }
    const std::string path = path_in(folder, file.found);
    switch (read_bitmap(path, image)) {
        case read_status::ok:
            return true;
        case read_status::absent:  // gone since the folder was listed
            return false;
        case read_status::unopenable:
            std::fprintf(stderr, "Error: Can't open %s for reading.\n", path.c_str());
            break;
        case read_status::rejected:
            break;
    }
    done.all_done = false;
    return false;
}

bool read_margin(const std::string& folder, const tile_set_file& file, pixel_image& image,
                 tally& done) {
    return read_tile_set_file(folder, file, "a margin", "the sheet is made without it", image,
                              done);
}

// Pastes a margin at (x, y), clipped to `w` x `h` pixels of room; a margin
// that does not fit is reported and only its part inside is pasted.
// `narrowed`, when not empty, says why the sheet is narrower than the margin.
bool paste_margin(const pixel_image& margin, const std::string& path, const std::string& narrowed,
                  std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h,
                  std::int32_t canvas_stride, std::uint8_t* canvas) {
    const bool fits = margin.width <= w && margin.height <= h;
    const std::int32_t used_w = std::min(margin.width, w), used_h = std::min(margin.height, h);
    if (!fits && narrowed.empty()) {
        std::fprintf(
            stderr,
            "Error: %s is %d x %d and reaches outside the sheet; only its lower left %d x %d "
            "is used.\n",
            path.c_str(), margin.width, margin.height, used_w, used_h);
    } else if (!fits) {
        std::fprintf(stderr, "Error: %s is %d x %d, but %s; only its left %d x %d is used.\n",
                     path.c_str(), margin.width, margin.height, narrowed.c_str(), used_w, used_h);
    }
    paste_part(margin.pixels(), margin.stride, x, y, used_w, used_h, canvas_stride, canvas);
    return fits;
}

// Pastes the tile files into their cells, from tile row 19 up to tile row 0,
// each row from column 0 to column 8. Missing tiles leave their cells grey.
void paste_tiles(const std::string& folder, const std::array<tile_set_file, slot_count>& files,
                 std::int32_t grid_base, std::int32_t canvas_stride, std::uint8_t* canvas,
                 tally& done) {
    for (std::int32_t r = tile_rows - 1; r >= 0; --r) {
        for (std::int32_t c = 0; c < tile_columns; ++c) {
            const tile_set_file& file = files[tile_slot(r, c)];
            pixel_image tile;
            if (!read_tile_set_file(folder, file, "a tile", "its cell is left grey", tile, done))
                continue;
            if (tile.width != tile_width || tile.height != tile_height) {
                std::fprintf(stderr, "Error: %s is %d x %d, not %d x %d; its cell is left grey.\n",
                             path_in(folder, file.found).c_str(), tile.width, tile.height,
                             tile_width, tile_height);
                done.all_done = false;
                continue;
            }
            paste_part(tile.pixels(), tile.stride, tile_x(c), tile_stored_row(grid_base, r),
                       tile_width, tile_height, canvas_stride, canvas);
            ++done.used;
        }
    }
}

// The folder as a player would name it in a sentence.
std::string folder_for_people(const std::string& folder) {
    return folder == "." ? "the current folder" : folder_itself(folder);
}

// Lists the tile set folder; false (and one line that says the sheet was not
// written) when there is no folder to take tiles from.
bool list_tile_folder(const std::string& folder, const std::string& sheet_path,
                      std::vector<std::string>& names) {
    std::string error;
    const std::string shown = folder_itself(folder);
    switch (list_folder(shown, names, error)) {
        case folder_listing::ok:
            return true;
        case folder_listing::missing:
            std::fprintf(stderr, "Error: There is no folder %s; %s was not written.\n",
                         shown.c_str(), sheet_path.c_str());
            return false;
        case folder_listing::not_a_folder:
            std::fprintf(stderr, "Error: %s is a file, not a folder of tiles; %s was not written.\n",
                         shown.c_str(), sheet_path.c_str());
            return false;
        case folder_listing::unreadable:
            break;
    }
    std::fprintf(stderr, "Error: Can't open the folder %s: %s; %s was not written.\n",
                 shown.c_str(), error.c_str(), sheet_path.c_str());
    return false;
}

// Starts the canvas from the bottom margin's own buffer when the margin is as
// wide as the sheet: its rows are then the sheet's lowest rows, stride and
// all, so they need neither a copy nor a second buffer. Only their row
// padding becomes grey.
void adopt_bottom(pixel_image& bottom, pixel_image& canvas) {
    canvas.storage = std::move(bottom.storage);
    canvas.offset = bottom.offset;
    grow_buffer(canvas.storage,
                canvas.offset + static_cast<std::size_t>(pixel_bytes(canvas.width, canvas.height)));
    const std::size_t row_bytes = 3 * static_cast<std::size_t>(canvas.width);
    for (std::int32_t row = 0; row < bottom.height; ++row) {
        std::memset(canvas.pixels() + static_cast<std::size_t>(row) * canvas.stride + row_bytes,
                    fill_grey, static_cast<std::size_t>(canvas.stride) - row_bytes);
    }
}

// Makes grey the canvas's stored rows from `first` up that nothing will
// cover: the grid block's part and the row padding of every row, and the part
// right of the grid block where the right margin has no rows.
void fill_grid_rows(pixel_image& canvas, std::int32_t first, std::int32_t right_rows) {
    const std::size_t grid_bytes = 3 * static_cast<std::size_t>(grid_width);
    for (std::int32_t row = first; row < canvas.height; ++row) {
        std::uint8_t* at = canvas.pixels() + static_cast<std::size_t>(row) * canvas.stride;
        if (row - first < right_rows) {
            std::memset(at, fill_grey, grid_bytes);
            const std::size_t row_bytes = 3 * static_cast<std::size_t>(canvas.width);
            std::memset(at + row_bytes, fill_grey,
                        static_cast<std::size_t>(canvas.stride) - row_bytes);
        } else {
            std::memset(at, fill_grey, static_cast<std::size_t>(canvas.stride));
        }
    }
}

}  // namespace

bool rebuild_sheet(const std::string& sheet_path, const std::string& folder) {
    std::vector<std::string> names;
    if (!list_tile_folder(folder, sheet_path, names)) return false;
    const auto files = find_tile_set_files(names);
    const bool anything = std::any_of(files.begin(), files.end(), [](const tile_set_file& file) {
        return !file.found.empty() || !file.other_formats.empty();
    });
    if (!anything) {
        std::fprintf(stderr, "Error: No tiles were found in %s; %s was not written.\n",
                     folder_for_people(folder).c_str(), sheet_path.c_str());
        return false;
    }

    tally done;
    pixel_image bottom, right;
    const bool has_bottom = read_margin(folder, files[bottom_slot], bottom, done);
    const bool has_right = read_margin(folder, files[right_slot], right, done);
    const std::string bottom_path = path_in(folder, files[bottom_slot].found);
    const std::string right_path = path_in(folder, files[right_slot].found);
    done.used += int{has_bottom} + int{has_right};

    // The margins size the sheet; its pixel bytes must fit a bitmap's 32-bit
    // size fields before anything is allocated.
    const std::int64_t wide = std::int64_t{grid_width} + (has_right ? right.width : 0);
    const std::int64_t high = std::int64_t{grid_height} + (has_bottom ? bottom.height : 0);
    if (wide > INT32_MAX || high > INT32_MAX ||
        pixel_bytes(static_cast<std::int32_t>(wide), static_cast<std::int32_t>(high)) >
            max_pixel_bytes - headers_size) {
        std::fprintf(
            stderr,
            "Error: The margins would make %s %lld x %lld, too large for a bitmap; nothing "
            "written.\n",
            sheet_path.c_str(), static_cast<long long>(wide), static_cast<long long>(high));
        return false;
    }
    pixel_image canvas;
    canvas.width = static_cast<std::int32_t>(wide);
    canvas.height = static_cast<std::int32_t>(high);
    canvas.stride = row_stride(canvas.width);

    // Every byte that no file covers is grey (127), the row padding included.
    const std::int32_t grid_base = has_bottom ? bottom.height : 0;
    if (has_bottom && bottom.width == canvas.width) {
        adopt_bottom(bottom, canvas);
    } else {
        canvas.storage =
            make_buffer(static_cast<std::size_t>(pixel_bytes(canvas.width, canvas.height)));
        std::memset(canvas.pixels(), fill_grey,
                    static_cast<std::size_t>(pixel_bytes(canvas.width, grid_base)));
        if (has_bottom) {
            // Without a right margin the sheet is as wide as the grid block,
            // and a wider bottom margin is cut for that reason.
            const std::string narrowed =
                has_right ? std::string()
                          : "without " + path_in(folder, right_name) + " the sheet is " +
                                std::to_string(canvas.width) + " wide";
            done.all_done &= paste_margin(bottom, bottom_path, narrowed, 0, 0, canvas.width,
                                          grid_base, canvas.stride, canvas.pixels());
        }
    }
    const std::int32_t right_rows = has_right ? std::min(right.height, grid_height) : 0;
    fill_grid_rows(canvas, grid_base, right_rows);
    paste_tiles(folder, files, grid_base, canvas.stride, canvas.pixels(), done);
    if (has_right) {
        done.all_done &=
            paste_margin(right, right_path, {}, grid_width, grid_base, canvas.width - grid_width,
                         grid_height, canvas.stride, canvas.pixels());
    }
    if (done.used == 0) {
        std::fprintf(stderr, "Error: None of the tiles in %s could be used; %s was not written.\n",
                     folder_for_people(folder).c_str(), sheet_path.c_str());
        return false;
    }
    done.all_done &= write_bitmap(sheet_path, canvas.width, canvas.height, canvas.pixels());
    std::fputs("Done!\n", stderr);
    return done.all_done;
}
