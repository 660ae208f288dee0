/*
 * Works out which rectangles of a sheet stay uncovered, then paints them. grey_areas uses only the
 * layout constants and the cover, never the pixels, and fill_grey turns the top-counted rows into
 * bottom-first stored rows.
 */
#include "sheet/grey_areas.hpp"

#include <cstring>

#include "sheet/layout.hpp"

namespace {

constexpr std::uint8_t grey = 127;

// Drops empty and negative sizes, so callers can subtract without checking: a sheet 874 wide
// leaves 0 beside the grid block and adds nothing there.
void add(std::vector<area>& areas, std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h) {
    if (w > 0 && h > 0) areas.push_back({x, y, w, h});
}

}  // namespace

std::vector<area> grey_areas(const sheet_cover& cover) {
    std::vector<area> areas;
    for (std::int32_t r = 0; r <= tile_rows; ++r) add(areas, 0, r * row_pitch, grid_width, 1);
    for (std::int32_t c = 0; c <= tile_columns; ++c)
        add(areas, c * column_pitch, 0, 1, grid_height);
    for (std::int32_t r = 0; r < tile_rows; ++r) {
        for (std::int32_t c = 0; c < tile_columns; ++c) {
            if (!cover.tiles[tile_slot(r, c)])
                add(areas, tile_x(c), r * row_pitch + 1, tile_width, tile_height);
        }
    }
    // The room beside the grid block: above the right margin, then right of it.
    const std::int32_t beside = cover.width - grid_width;
    // For a sheet 1000 wide with a right margin of 100 x 1400, this adds 126 x 61 at (874, 0) and
    // the next call 26 x 1400 at (974, 61).
    add(areas, grid_width, 0, beside, grid_height - cover.right_height);
    add(areas, grid_width + cover.right_width, grid_height - cover.right_height,
        beside - cover.right_width, cover.right_height);
    add(areas, cover.bottom_width, grid_height, cover.width - cover.bottom_width,
        cover.height - grid_height);
    return areas;
}

void fill_grey(pixel_image& sheet, const std::vector<area>& areas) {
    for (const area& a : areas) {
        for (std::int32_t y = a.y; y < a.y + a.h; ++y)
            std::memset(sheet.row(sheet.height - 1 - y) + row_bytes(a.x), grey, row_bytes(a.w));
    }
    const std::size_t pixels = row_bytes(sheet.width);
    const auto padding = static_cast<std::size_t>(sheet.stride) - pixels;
    if (padding == 0) return;
    for (std::int32_t row = 0; row < sheet.height; ++row)
        std::memset(sheet.row(row) + pixels, grey, padding);
}
