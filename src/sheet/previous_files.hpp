// Before a file is replaced: does it hold pixels that no file of the player
// will hold afterwards? Such a file goes to the Trash (the Recycle Bin on
// Windows) first, where the player can restore it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// True when there is a file at `path` that is not exactly the width x height
// picture `rows` (stored rows of row_stride(width) bytes; padding is not
// compared): its size or a pixel differs, or it is something the reader
// can't take, which is kept all the same. False when there is no file, or
// one that can't be opened (the write reports it).
bool replaces_other_pixels(const std::string& path, std::int32_t width, std::int32_t height,
                           const std::uint8_t* rows);

// Puts the file at `path` in the Trash before it is replaced. False (and one
// line: "Error: Can't keep the previous X in the Trash (<reason>); it was
// left as it was.") when it can't be kept: the caller then leaves it alone.
// `take_away`: for a file nothing will be written over, which is then no
// longer at `path`.
bool keep_previous(const std::string& path, bool take_away = false);

// The files of one folder that were kept before they were replaced, for the
// one line that says so.
struct kept_files {
    int tiles = 0;
    std::vector<std::string> others;  // margin names, in the order kept
    bool any() const { return tiles > 0 || !others.empty(); }
};

// "5 edited tiles and Right.bmp of Tiles were replaced; their previous
// versions are in the Trash."; nothing when none was kept.
void report_kept(const kept_files& kept, const std::string& folder);
