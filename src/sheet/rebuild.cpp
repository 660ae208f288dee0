#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "bitmap/bitmap_file.hpp"
#include "bitmap/blocks.hpp"
#include "sheet/commands.hpp"
#include "sheet/layout.hpp"

namespace {

constexpr std::uint8_t fill_grey = 127;

// Reads an optional input file: true when it is there to paste. A file that
// exists but can't be taken clears `all_done` (the reader printed its line).
bool read_optional(const std::string& path, pixel_image& image, bool& all_done) {
    switch (read_bitmap(path, image)) {
    case read_status::ok:
        return true;
    case read_status::rejected:
        all_done = false;
        return false;
    case read_status::absent:
        return false;
    }
    return false;
}

// Pastes a margin at (x, y), clipped to `w` x `h` pixels of room; a margin
// that does not fit is reported and only its part inside is pasted.
bool paste_margin(const pixel_image& margin, const std::string& path, std::int32_t x, std::int32_t y,
                  std::int32_t w, std::int32_t h, std::int32_t canvas_stride, std::uint8_t* canvas) {
    const bool fits = margin.width <= w && margin.height <= h;
    if (!fits) {
        std::fprintf(stderr,
                     "Error: %s is %d x %d and reaches outside the sheet; only its lower left %d x %d "
                     "is used.\n",
                     path.c_str(), margin.width, margin.height, std::min(margin.width, w),
                     std::min(margin.height, h));
    }
    paste_part(margin.pixels(), margin.stride, x, y, std::min(margin.width, w), std::min(margin.height, h),
               canvas_stride, canvas);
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
            paste_part(tile.pixels(), tile.stride, tile_x(c), tile_stored_row(grid_base, r), tile_width,
                       tile_height, canvas_stride, canvas);
        }
    }
    return all_done;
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
        std::fprintf(stderr,
                     "Error: The margins would make %s %lld x %lld, too large for a bitmap; nothing "
                     "written.\n",
                     sheet_path.c_str(), static_cast<long long>(wide), static_cast<long long>(high));
        return false;
    }
    const auto width = static_cast<std::int32_t>(wide), height = static_cast<std::int32_t>(high);
    const std::int32_t stride = row_stride(width);
    byte_buffer canvas = make_filled_buffer(static_cast<std::size_t>(pixel_bytes(width, height)), fill_grey);

    const std::int32_t grid_base = has_bottom ? bottom.height : 0;
    if (has_bottom) {
        all_done &= paste_margin(bottom, bottom_path, 0, 0, width, grid_base, stride, canvas.data.get());
    }
    all_done &= paste_tiles(folder, grid_base, stride, canvas.data.get());
    if (has_right) {
        all_done &= paste_margin(right, right_path, grid_width, grid_base, width - grid_width, grid_height,
                                 stride, canvas.data.get());
    }
    all_done &= write_bitmap(sheet_path, width, height, canvas.data.get());
    std::fputs("Done!\n", stderr);
    return all_done;
}
