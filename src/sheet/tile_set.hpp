// The files of a tile set folder as a rebuild finds them in the folder's
// listing. Names are matched as Windows matches them, whatever the letter
// case ("TILE_R00_C00.BMP" is tile_r00_c00.bmp), so that a folder gives the
// same sheet on every system; where two names differ only in case, the exact
// name wins.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "sheet/layout.hpp"

// One file of the tile set: the 180 tiles at tile_slot(r, c), then the two
// margins.
inline constexpr std::size_t tile_count = tile_rows * tile_columns;
inline constexpr std::size_t right_slot = tile_count;
inline constexpr std::size_t bottom_slot = tile_count + 1;
inline constexpr std::size_t slot_count = tile_count + 2;

constexpr std::size_t tile_slot(std::int32_t r, std::int32_t c) {
    return static_cast<std::size_t>(r * tile_columns + c);
}

// A file of the set is a picture named as its `wanted` name with the
// extension .bmp or .png, in any letter case.
struct tile_set_file {
    std::string wanted;  // the file's own name: "tile_r00_c00.bmp", "Right.bmp", ...
    std::string found;   // the name in the folder to read it from; empty: none
    // A second picture for the same file under the other extension
    // ("tile_r00_c00.png" beside "tile_r00_c00.bmp"): with both there,
    // neither is used.
    std::string also_found;
    // The name with picture extensions other than exactly one .bmp or .png
    // ("tile_r00_c00.jpg", "Right.bmp.png", "tile_r00_c00.png.png"), or with
    // none ("Bottom"), sorted: an edit saved under a name the tool does not
    // take, refused whether or not the file is there under its own name.
    std::vector<std::string> stray_names;
    // The name with any other extension ("tile_r00_c00.xcf",
    // "tile_r00_c00.bmp~"), sorted: refused only when the file is not there
    // under its own name, since then it may be the player's only copy.
    std::vector<std::string> other_names;
};

// The name `wanted` (a .bmp name) with the extension .png.
std::string png_name(const std::string& wanted);

// `name` with its letters in lower case, as names are compared.
std::string folded_name(std::string name);

// True when `a` comes before `b` in a folder's listing as Windows sorts it:
// by their letters whatever the case, names that differ only in case by
// their bytes.
bool listed_before(const std::string& a, const std::string& b);

// Finds the tile set's files among `names`, the entries of one folder.
std::array<tile_set_file, slot_count> find_tile_set_files(const std::vector<std::string>& names);

// True when `name` is one a rebuild reads a file of the tile set under: a
// tile or margin name with the extension .bmp or .png, in any letter case
// ("TILE_R00_C00.PNG", "right.bmp"); false for every other file of a folder
// ("tile_r00_c00.bmp~", "Thumbs.db", "Right.bmp.png").
bool is_tile_set_picture(const std::string& name);

// The line for `other`, a picture of the tile set file `file` of `folder`
// under a name the tool does not take (`kind`: "a tile" or "a margin"):
// where renaming would do, what to, and that the old file under that name
// must go first; else which names a picture must have.
std::string other_name_line(const std::string& folder, const tile_set_file& file,
                            const std::string& other, const char* kind);
