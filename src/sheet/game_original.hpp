// The game's own sheet, kept beside the sheet a mod is applied to as
// "<name>.original.bmp": where it is, and reading it.
#pragma once

#include <string>

#include "bitmap/pixel_image.hpp"
#include "platform/paths.hpp"

// The game's original beside the sheet at `sheet_path`: the sheet's name
// with ".original.bmp" for its extension ("Graphics/Terrain96x48.bmp" ->
// "Graphics/Terrain96x48.original.bmp").
std::string original_path(const std::string& sheet_path);

struct game_sheet {
    std::string path;       // the file it was read from
    bool original = false;  // that file is the original (else the sheet itself)
    pixel_image image;
};

// Reads the game's sheet for the sheet at `sheet_path`: its original when
// there is one, else the sheet itself. False (and a line) when that file
// can't be read, has transparent pixels or is smaller than the grid block.
bool read_game_sheet(const std::string& sheet_path, game_sheet& game);
