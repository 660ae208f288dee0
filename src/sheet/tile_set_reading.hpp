// Reading the files of a tile set folder, with the same name rules and the
// same refusals for every command that takes one (rebuild, apply, changes):
// the folder is listed once, its files found whatever their letter case,
// and each file that is there but can't be used is named in one line.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "bitmap/bitmap_file.hpp"
#include "platform/platform.hpp"
#include "sheet/tile_set.hpp"

using tile_set_files = std::array<tile_set_file, slot_count>;

// One line about a file of the folder.
struct file_line {
    std::string path;  // the file, as the line names it
    std::string text;  // with its line end
};

// What the files of a folder gave so far, and the lines about them.
struct folder_tally {
    int used = 0;          // files whose pixels are used
    int refused = 0;       // files that are there but can't be used
    bool all_done = true;  // every margin fits the sheet
    // The lines are printed as they come, or, `in_name_order`, held until
    // print_file_lines prints them in the order of the files' names (as a
    // file manager lists the folder), whatever the order the files are
    // read in.
    bool in_name_order = false;
    std::vector<file_line> lines;

    void say(const std::string& path, std::string text);
    void refuse(const std::string& path, std::string text);  // says, and counts it refused
};

// Prints the lines held so far, in the order of their files' names; the
// lines about one file in the order they came.
void print_file_lines(folder_tally& done);

enum class tile_set_search {
    found,   // at least one file of the tile set (or a picture under a tile set name)
    empty,   // the folder holds none; the caller says so in its own words
    failed,  // no folder to take tiles from; one line said why
};

// Lists the tile set folder and finds the tile set's files in it. The lines
// for a missing folder, a file in its place or one that can't be listed end
// with `not_done` ("Terrain96x48.bmp was not written", "nothing was
// written"). The folder stays open in `opened`, its files read by their
// names in it (so that every folder the system opens is read, however long
// its path).
tile_set_search find_tile_set(const std::string& folder, const std::string& not_done,
                              tile_set_files& files, readable_folder& opened);

// True when `files` holds any file of the tile set, or a picture under one
// of its names that is not taken (which is refused when it is read).
bool holds_tile_set_files(const tile_set_files& files);

// Opens one file of the tile set in `folder` and checks its headers: true
// when it is there to read. A missing file is no fault; one that is there
// but can't be opened or taken is refused, and so is a picture saved under
// a name the tool does not take (whether or not the file is there under its
// own name too: an edit saved under a stray name would never be used).
// `kind`: "a tile" or "a margin".
bool open_tile_set_file(const std::string& folder, const readable_folder& opened,
                        const tile_set_file& file, const char* kind, picture_source& source,
                        folder_tally& done);

// "Error: X is W x H, not 96 x 72." for a tile of another size, from its
// headers; empty for a tile of the right size.
std::string tile_size_line(const picture_source& source);

// Reads the tile `file` of `folder` into `tile` (96 x 72, packed rows): true
// when it is there and can be used. A tile of another size (refused from its
// headers, before any pixel is read), one whose pixels can't be read and one
// with transparent pixels are reported and counted as refused.
bool read_tile(const std::string& folder, const readable_folder& opened, const tile_set_file& file,
               pixel_image& tile, folder_tally& done);
