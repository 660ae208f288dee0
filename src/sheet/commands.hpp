// The tool's two commands. Each prints its own lines to the standard error
// stream, but not the line that closes it ("Done!", or a drop's summary of
// the job), and returns what it did for the caller to close it with.
#pragma once

#include <string>

// What a command wrote, for a caller that sums a command up in a line of its
// own.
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

// What a command came to.
struct command_result {
    bool finished = false;  // it went to its end: what could be done is done ("Done!")
    bool all_done = false;  // it did all of its job (so it finished)
    written_files written;  // what it wrote (written.target empty: nothing is known written)
};

// Splits the sheet at `sheet_path` into the tile set folder `folder`.
command_result extract_tiles(const std::string& sheet_path, const std::string& folder);

// Assembles the sheet at `sheet_path` from the tile set folder `folder`.
command_result rebuild_sheet(const std::string& sheet_path, const std::string& folder);
