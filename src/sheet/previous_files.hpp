// Before a file is replaced: does it hold pixels that no file of the player
// will hold afterwards? Such a file goes to the Trash (the Recycle Bin on
// Windows) first, where the player can restore it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bitmap/pixel_image.hpp"
#include "platform/platform.hpp"

// A check for replace_file, for a file that is about to hold the w x h
// block at (x, y) of `image` (x from the left, y in stored rows from the
// bottom): true when the file it replaces is not exactly that picture (its
// size or a pixel differs; padding is not compared), or is something the
// reader can't take, which is kept all the same. `image` must outlive the
// write.
previous_check differs_from_block(const pixel_image& image, std::int32_t x, std::int32_t y,
                                  std::int32_t w, std::int32_t h);

// Writes `image` as the one file at `path` (a sheet, an index); the file it
// replaces goes to the Trash when `check` says so (`kept` tells whether it
// did). A folder that takes no file is told as that file's refusal ("Can't
// open S for writing: permission denied."). True when the file is in place
// and its folder flushed; otherwise the lines say why, and the file there
// is as it was.
bool put_picture_in_place(const std::string& path, const pixel_image& image,
                          const previous_check& check, bool& kept);

// True when there is a file at `path` that is not exactly the width x
// height picture `rows` (its size or a pixel differs, or it is something
// the reader can't take); false when there is nothing there, or nothing
// that can be opened. For a file replaced by a rename rather than written:
// a written file is looked at through its previous_check instead.
bool replaces_other_pixels(const std::string& path, std::int32_t width, std::int32_t height,
                           const std::uint8_t* rows);

// Puts the file at `path` in the Trash before something is renamed over it
// (it stays at `path` where the system allows a second name). False (and
// one line: "Error: Can't keep the previous X in the Trash (<reason>); it
// was left as it was.") when it can't be kept.
bool keep_previous(const std::string& path);

// Puts the file at `path`, which nothing will be written over, in the Trash:
// it is then no longer at `path`. False (and one line: "Error: Can't keep
// the previous X in the Trash (<reason>); it was left as it was.") when it
// can't be kept: the caller then leaves it alone.
bool take_to_trash(const std::string& path);

// The files of one folder that were kept before they were replaced, for the
// one line that says so.
struct kept_files {
    int tiles = 0;
    std::vector<std::string> others;  // margin names, in the order kept
    // Other copies of files of the set, with the pixels written, taken away.
    std::vector<std::string> copies;
    bool copies_are_tiles = true;  // no margin among them
    bool any() const { return tiles > 0 || !others.empty(); }
};

// "2 other copies of tiles (tile_r00_c00.png, tile_r00_c01.png) were moved
// to the Trash." for the copies, then
// "5 edited tiles and Right.bmp of Tiles were replaced; their previous
// versions are in the Trash."; nothing when none was kept.
void report_kept(const kept_files& kept, const std::string& folder);
