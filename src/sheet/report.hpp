// The lines the commands print for files that could not be read or written:
// one line each, naming the file, in one shape per kind of event.
#pragma once

#include <string>

#include "bitmap/bitmap_file.hpp"

// "Error: Can't open X for reading: <reason>." for a file that is missing or
// can't be opened, "Error: Can't read X: <reason>." for one that is not a
// picture the tool takes.
void report_unreadable(const std::string& path, const read_result& result);
// The same line as text (with its line end), for a caller that prints it
// later; empty when the file was read.
std::string unreadable_line(const std::string& path, const read_result& result);

// The line for a file that was not written: "Error: Can't open X for
// writing: <reason>.", "Error: X is read-only; it was left as it was.",
// "Error: Can't write X: <reason>.", when its folder takes no file at all
// "Error: Can't write into the folder F: <reason>.", when the Trash refused
// the file it replaces "Error: Can't keep the previous X in the Trash
// (<reason>); it was left as it was." or, when that file could not get its
// name back either, "...; the new one is in its place."; nothing when it
// was written.
void report_write(const std::string& path, const write_result& result);

// True when `image` is at least the grid block's 874 x 1461; otherwise
// prints "Error: X is W x H; a sheet must be at least 874 x 1461." and
// returns false.
bool sheet_size_or_reported(const std::string& path, const pixel_image& image);

// "Error: Can't make the folder F: <reason>."
void report_folder_not_made(const std::string& folder, const std::string& reason);

// "Error: There are no tiles in F; <what was not done>."
void report_no_tiles(const std::string& folder, const std::string& not_done);

// "The previous X is in the Trash." (the Recycle Bin on Windows): the file
// at `path` that a command replaced holds pixels the new one lacks, and was
// kept.
void report_kept_previous(const std::string& path);

// "Error: X was not written; fix or remove the files above and run again.":
// files of a folder that are there but can't be used stop the picture at
// `path`, which would lose the pixels they stand for.
void report_files_above_stop(const std::string& path);

// "Error: The new files in F may not survive a power cut: <reason>.", for a
// folder F whose flush failed.
void report_not_flushed(const std::string& folder, const std::string& reason);

// After a command's files are in place: flushes their folders to the disk,
// and when that fails prints "Error: The new files in F may not survive a
// power cut: <reason>." and returns false.
bool folders_flushed_or_reported();

// True when `image` has no pixel less than opaque; otherwise prints "Error:
// Can't use X: N of its pixels are transparent (the first at x X, y Y from
// the top left); ..." and returns false: the sheet has no transparency.
bool opaque_or_reported(const std::string& path, const pixel_image& image);
// That line as text (with its line end); empty when every pixel is opaque.
std::string transparency_line(const std::string& path, const pixel_image& image);

// The folder as a player would name it in a sentence: "the current folder"
// for ".".
std::string folder_for_people(const std::string& folder);
