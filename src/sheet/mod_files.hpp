// The steps of apply, changes and restore that keep a file or put one in
// place, one function for each kind, so that how a file is kept can change
// in one place. Each prints its own line when it fails.
#pragma once

#include <string>

#include "bitmap/pixel_image.hpp"
#include "platform/file_moves.hpp"
#include "platform/platform.hpp"

// Keeps the sheet at `sheet_path` as the game's original: a copy of its
// bytes, written durably at `original` (where there is no file yet). False
// (and the lines that say why) when it could not be kept; the sheet is then
// as it was.
bool keep_original(const std::string& sheet_path, const std::string& original);

// Puts the original at `original` back over the sheet at `sheet_path` (the
// original is then no longer there), the sheet first in the Trash when
// `keep_previous_sheet`. not_moved (and a line) when it was not put back;
// not_flushed when it was but may not survive a power cut (the caller
// says so: see report_not_flushed).
file_move put_original_back(const std::string& original, const std::string& sheet_path,
                            bool keep_previous_sheet, std::string& reason);

// Copies the file `name` of the open folder `from` (named `from_path` in
// messages), byte for byte, to `into_path`, as one file of `batch`. False
// (and a line) when it was not copied; `stop` is set when later files
// can't be written into that folder either (a full disk, a folder that
// takes no file).
bool copy_file_into(write_batch& batch, const readable_folder& from, const std::string& name,
                    const std::string& from_path, const std::string& into_path, bool& stop);
