// The commands for mods: a folder of changed tiles painted on the game's
// sheet, the files of a tile set that differ from it, and the game's own
// sheet put back. The game's sheet is kept once, beside it, as
// "<name>.original.bmp" (see original_path), and every command starts from
// it. Each prints its own lines to the standard error stream, but not the
// closing "Done!" (the caller's), and returns true only when it did all of
// its job.
#pragma once

#include <optional>
#include <string>
#include <vector>

// Paints the tiles and margins of `folders`, in that order (a later
// folder's file wins), on the game's original sheet and writes the result
// over `sheet_path`. The first time, the sheet there is kept as the
// original before it is replaced.
bool apply_mods(const std::string& sheet_path, const std::vector<std::string>& folders);

// Tells which files of the tile set folder `folder` differ from the game's
// original sheet (the sheet itself while it has none) and, given `into`,
// copies those files into that new or empty folder. False when a file could
// not be read, or not copied.
bool list_changes(const std::string& sheet_path, const std::string& folder,
                  const std::optional<std::string>& into);

// Puts the game's original back over `sheet_path`.
bool restore_original(const std::string& sheet_path);
