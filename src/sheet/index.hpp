// The index of a sheet: a picture of it with the name of each tile drawn
// over the tile's cell, so that a player finds the file of any tile they see.
//
// Each cell gets its tile's name ("r03 c04" over the cell of
// tile_r03_c04.bmp) in its top left corner, and the margins their names
// ("Right", "Bottom") in theirs, in white letters of the built-in pixel font
// on a dark band: the band is label_band_height rows of text_width(name) +
// 2 * label_padding pixels, and in it the sheet's pixels are darkened to a
// quarter, so the letters read on any terrain and the terrain still shows.
// No other pixel of the sheet changes; a label is cut to its area (a
// narrow right margin) and never reaches outside it.
#pragma once

#include <cstdint>
#include <string>

#include "bitmap/pixel_image.hpp"

inline constexpr std::int32_t label_padding = 2;
inline constexpr std::int32_t label_band_height = 7 + 2 * label_padding;

// The name drawn over the cell of tile (r, c): "r03 c04".
std::string cell_label(std::int32_t r, std::int32_t c);

// Draws the labels over `sheet`, a picture at least as large as the grid
// block: each cell's, then "Right" when it is wider and "Bottom" when it is
// higher.
void draw_index(pixel_image& sheet);

// The picture index writes when given none: `sheet_path` without its
// extension, and ".index.bmp" ("Graphics/Terrain96x48.index.bmp" for
// "Graphics/Terrain96x48.bmp").
std::string default_index_path(const std::string& sheet_path);

// The command: reads the sheet at `sheet_path` and writes its index to
// `picture_path` (empty: the default), a 24-bit bitmap whatever its name
// says. Refused, with one line that says why, when the picture would be the
// sheet itself, a file of a tile set, or go into a folder that holds a tile
// set. A file at `picture_path` holding other pixels goes to the Trash
// first, as every output of the tool does.
bool index_sheet(const std::string& sheet_path, const std::string& picture_path);
