// Files and folders dropped on the program (or named without a command
// word): each is one job. A sheet is extracted into a folder named after it,
// beside it; a tile folder is rebuilt into the sheet it belongs to (see
// find_folder_sheet).
#pragma once

#include <string>
#include <vector>

#include "sheet/commands.hpp"

struct drop_job {
    enum class kind { extract, rebuild, unnamed };
    kind what = kind::unnamed;  // unnamed: a folder with no name to give a sheet ("/", ".", "C:\")
    std::string name;           // the dropped file's or folder's own name
    std::string sheet;
    std::string folder;
    // Why a folder's sheet is not the one named after it: "the sheet beside
    // Tiles", "the sheet inside Graphics"; empty when it is.
    std::string why;
};

// The job for a dropped file: "G/Terrain96x48.bmp" into the folder "G/Terrain96x48".
drop_job job_for_file(const std::string& path);

// The job for a dropped folder: "G/Terrain96x48" (or "G/Terrain96x48/") into
// the sheet "G/Terrain96x48.bmp".
drop_job job_for_folder(const std::string& path);

// Finds the sheet a dropped folder belongs to, looking at the files beside
// it and in it, in this order: the sheet named after the folder beside it
// ("G/Terrain96x48.BMP" for "G/Terrain96x48", in any letter case); the
// game's sheet beside it ("G/Terrain96x48.bmp" for "G/Tiles"); the game's
// sheet inside it ("G/Terrain96x48.bmp" for "G", extracted in place); else
// the new sheet job_for_folder named.
void find_folder_sheet(drop_job& job);

// The line that sums up a job that wrote `written`: "Terrain96x48.bmp: 180
// tiles and Right.bmp, Bottom.bmp written to G/Terrain96x48." or
// "Terrain96x48: G/Terrain96x48.bmp rebuilt from 180 tiles and Right.bmp,
// Bottom.bmp.", with the job's `why` after the sheet, and the margins under
// the names they were found by.
std::string job_summary(const drop_job& job, const written_files& written);

// True when there is at least one path and each names a file or a folder.
bool names_files(const std::vector<std::string>& paths);

// Does the jobs of `paths` in order, each ending with its summary line (or
// the lines that say why it was not done). 0 when every job did all of its
// work, else 1. A sheet dropped together with its tile folder would undo
// itself (the one job would replace what the other reads): then nothing is
// done, one line says so for each such pair, and the status is 1.
int run_drop(const std::vector<std::string>& paths);
