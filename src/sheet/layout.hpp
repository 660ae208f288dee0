// The geometry of a tile sheet and the file names of a tile set folder.
//
// Seen from the top left, the sheet's grid block (874 x 1461) holds 20 rows of
// 9 tiles of 96 x 72, each framed by one-pixel grid lines at x = 0, 97, ...,
// 873 and y = 0, 73, ..., 1460. Tile (r, c) covers x = 97c + 1 .. 97c + 96 and
// y = 73r + 1 .. 73r + 72. A sheet may be wider (the right margin, beside the
// grid block's rows) and higher (the bottom margin, across the whole width).
//
// Bitmaps store rows bottom first, so in stored rows the bottom margin comes
// first and the grid block starts at the grid base, stored row H - 1461.
#pragma once

#include <cstdint>
#include <string>

inline constexpr std::int32_t tile_columns = 9;
inline constexpr std::int32_t tile_rows = 20;
inline constexpr std::int32_t tile_width = 96;
inline constexpr std::int32_t tile_height = 72;
inline constexpr std::int32_t column_pitch = tile_width + 1;
inline constexpr std::int32_t row_pitch = tile_height + 1;
inline constexpr std::int32_t grid_width = tile_columns * column_pitch + 1;  // 874
inline constexpr std::int32_t grid_height = tile_rows * row_pitch + 1;       // 1461

inline constexpr const char* default_sheet_name = "Terrain96x48.bmp";

// Left edge, in pixels, of the tiles of column c.
constexpr std::int32_t tile_x(std::int32_t c) { return c * column_pitch + 1; }

// Lowest stored row of the tiles of tile row r, for a grid block that starts
// at stored row grid_base.
constexpr std::int32_t tile_stored_row(std::int32_t grid_base, std::int32_t r) {
    return grid_base + (tile_rows - 1 - r) * row_pitch + 1;
}

inline constexpr const char* right_name = "Right.bmp";
inline constexpr const char* bottom_name = "Bottom.bmp";

// The file name of tile (r, c): "tile_r00_c00.bmp" for the top left tile,
// "tile_r19_c08.bmp" for the bottom right one.
std::string tile_name(std::int32_t r, std::int32_t c);

// The path of `name` in `folder`, joined by the system's separator unless
// the folder ends in one already. The empty folder is the top of the drive,
// as in "/tile_r00_c00.bmp".
std::string path_in(const std::string& folder, const std::string& name);

// The folder that path_in puts files in: `folder` itself, or the top of the
// drive for the empty folder.
std::string folder_itself(const std::string& folder);

// File names in the tile set folder `folder`.
std::string tile_file_name(const std::string& folder, std::int32_t r, std::int32_t c);
std::string right_file_name(const std::string& folder);
std::string bottom_file_name(const std::string& folder);
