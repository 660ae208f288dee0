// Watching: a job run once, then again each time the player saves a file of
// the tile set it reads, until Ctrl-C.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <vector>

// How long the watched folders must stay quiet before a job runs: editors
// write a temporary file and rename it, or write in several pieces, and an
// extract writes 182 files.
inline constexpr std::chrono::milliseconds settle_time{200};

struct watched_job {
    std::vector<std::string> folders;  // the folders whose files the job reads, as typed
    // Runs the job once; it prints its own lines (errors, missing tiles, kept
    // files) but no closing "Done!", and returns what it came to:
    // "Terrain96x48.bmp rebuilt" or "Terrain96x48.bmp was not rebuilt".
    std::function<std::string()> run;
};

// Runs `job` once, then watches its folders and runs it again each time a
// file of the tile set (a tile or margin name, .bmp or .png) was created,
// written, renamed into or out of a folder, or removed, and the folders
// have been quiet since for settle_time; each run ends with one line:
// "21:40:03 tile_r03_c04.png changed: Terrain96x48.bmp rebuilt." Other
// files start nothing. Returns the exit status: 0 when stopped by Ctrl-C
// (or a request to stop), with "Stopped watching Tiles."; 1 when a folder
// can't be watched or is removed or renamed.
int watch_job(const watched_job& job);

// rebuild --watch: the sheet at `sheet_path` follows the tile set folder.
int watch_rebuild(const std::string& sheet_path, const std::string& folder);

// apply --watch: the sheet at `sheet_path` follows the mod folders, each
// run painting them on the game's original anew.
int watch_apply(const std::string& sheet_path, const std::vector<std::string>& folders);
