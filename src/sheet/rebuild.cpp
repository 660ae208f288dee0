#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <utility>

#include "bitmap/bitmap_file.hpp"
#include "bitmap/blocks.hpp"
#include "sheet/commands.hpp"
#include "sheet/layout.hpp"

namespace {

constexpr std::uint8_t fill_grey = 127;

// Reads an optional input file: true when it is there to paste. A missing
// file is no fault; one that exists but can't be opened or taken is reported
// (the reader reports what it rejects) and clears `all_done`.
bool read_optional(const std::string& path, pixel_image& image, bool& all_done) {
    switch (read_bitmap(path, image)) {
        case read_status::ok:
            return true;
        case read_status::absent:
            return false;
        case read_status::unopenable:
            std::fprintf(stderr, "Error: Can't open %s for reading.\n", path.c_str());
            break;
        case read_status::rejected:
            break;
    }
    all_done = false;
    return false;
}

// Pastes a margin at (x, y), clipped to `w` x `h` pixels of room; a margin
// that does not fit is reported and only its part inside is pasted.
bool paste_margin(const pixel_image& margin, const std::string& path, std::int32_t x,
                  std::int32_t y, std::int32_t w, std::int32_t h, std::int32_t canvas_stride,
                  std::uint8_t* canvas) {
    const bool fits = margin.width <= w && margin.height <= h;
    if (!fits) {
        std::fprintf(
            stderr,
            "Error: %s is %d x %d and reaches outside the sheet; only its lower left %d x %d "
            "is used.\n",
            path.c_str(), margin.width, margin.height, std::min(margin.width, w),
            std::min(margin.height, h));
    }
    paste_part(margin.pixels(), margin.stride, x, y, std::min(margin.width, w),
               std::min(margin.height, h), canvas_stride, canvas);
    return fits;
}

// Pastes the tile files into their cells, from tile row 19 up to tile row 0,
// each row from column 0 to column 8. Missing tiles leave their cells grey.
bool paste_tiles(const std::string& folder, std::int32_t grid_base, std::int32_t canvas_stride,
                 std::uint8_t* canvas) {
    bool all_done = true;
    for (std::int32_t r = tile_rows - 1; r >= 0; --r) {
        for (std::int32_t c = 0; c < tile_columns; ++c) {
            const std::string path = tile_file_name(folder, r, c);
            pixel_image tile;
            if (!read_optional(path, tile, all_done)) continue;
            if (tile.width != tile_width || tile.height != tile_height) {
                std::fprintf(stderr, "Error: %s is %d x %d, not %d x %d; its cell is left grey.\n",
                             path.c_str(), tile.width, tile.height, tile_width, tile_height);
                all_done = false;
                continue;
            }
            paste_part(tile.pixels(), tile.stride, tile_x(c), tile_stored_row(grid_base, r),
                       tile_width, tile_height, canvas_stride, canvas);
        }
    }
    return all_done;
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
    bool all_done = true;
    pixel_image bottom, right;
    const std::string bottom_path = bottom_file_name(folder), right_path = right_file_name(folder);
    const bool has_bottom = read_optional(bottom_path, bottom, all_done);
    const bool has_right = read_optional(right_path, right, all_done);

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
            all_done &= paste_margin(bottom, bottom_path, 0, 0, canvas.width, grid_base,
                                     canvas.stride, canvas.pixels());
        }
    }
    const std::int32_t right_rows = has_right ? std::min(right.height, grid_height) : 0;
    fill_grid_rows(canvas, grid_base, right_rows);
    all_done &= paste_tiles(folder, grid_base, canvas.stride, canvas.pixels());
    if (has_right) {
        all_done &=
            paste_margin(right, right_path, grid_width, grid_base, canvas.width - grid_width,
                         grid_height, canvas.stride, canvas.pixels());
    }
    all_done &= write_bitmap(sheet_path, canvas.width, canvas.height, canvas.pixels());
    std::fputs("Done!\n", stderr);
    return all_done;
}
