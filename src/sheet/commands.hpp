// The tool's two commands. Each prints its own lines to the standard error
// stream and returns true only when it did all of its job.
#pragma once

#include <string>

// What a command wrote, for a caller that sums a command up in a line of its
// own: given one, a command leaves out its closing "Done!".
struct written_files {
    std::string target;  // the folder (extract) or sheet (rebuild); empty: nothing is known written
    int tiles = 0;       // tiles written to the folder, or put into the sheet
    bool right = false;  // Right.bmp written, or put into the sheet
    bool bottom = false;  // Bottom.bmp likewise
    // The margins' names: as found in the folder for a rebuild ("Right.png",
    // "bottom.BMP"), as written for an extract.
    std::string right_file = "Right.bmp";
    std::string bottom_file = "Bottom.bmp";
};

// Splits the sheet at `sheet_path` into the tile set folder `folder`.
bool extract_tiles(const std::string& sheet_path, const std::string& folder,
                   written_files* written = nullptr);

// Assembles the sheet at `sheet_path` from the tile set folder `folder`.
bool rebuild_sheet(const std::string& sheet_path, const std::string& folder,
                   written_files* written = nullptr);
