// What a rebuilt sheet leaves grey: the parts of it that no file of the tile
// set folder covers. The fill paints them and the look at the sheet being
// replaced compares them, both from this one description.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "bitmap/pixel_image.hpp"
#include "sheet/tile_set.hpp"

// A rectangle of the sheet, x from the left and y from the top.
struct area {
    std::int32_t x, y, w, h;
};

// What the files of a tile set folder cover in a sheet.
struct sheet_cover {
    std::int32_t width = 0, height = 0;  // the sheet's
    // The cells whose tile is in the sheet, at tile_slot(r, c).
    std::array<bool, tile_count> tiles{};
    // The part of the right margin in the sheet, at the left of the room
    // beside the grid block and level with its lowest rows.
    std::int32_t right_width = 0, right_height = 0;
    // How many pixels of each row below the grid block the bottom margin
    // covers, from the left.
    std::int32_t bottom_width = 0;
};

// The parts of the sheet that no file covers, none of them empty: the grid
// lines, the cells without a tile, the room beside the grid block above and
// right of the right margin, and what is right of the bottom margin.
std::vector<area> grey_areas(const sheet_cover& cover);

// Makes the `areas` of `sheet` grey (127), and so the padding bytes at the
// end of each stored row, one memset per row of each.
void fill_grey(pixel_image& sheet, const std::vector<area>& areas);
