// The tool's two commands. Each prints its own lines to the standard error
// stream and returns true only when it did all of its job.
#pragma once

#include <string>

// Splits the sheet at `sheet_path` into the tile set folder `folder`.
bool extract_tiles(const std::string& sheet_path, const std::string& folder);

// Assembles the sheet at `sheet_path` from the tile set folder `folder`.
bool rebuild_sheet(const std::string& sheet_path, const std::string& folder);
