// Moving a whole file over another in one step, for putting a kept file
// back in its place.
#pragma once

#include <string>

enum class file_move { moved, not_moved, not_flushed };

// Renames the file at `from` over `to` (in the same folder), replacing any
// file there in one step, and flushes the folder to the disk so that the
// new name survives a power cut. not_moved when it could not be done: then
// both files are as they were, and `reason` says why in a player's words
// ("permission denied", "the disk is read-only", "it is in use by another
// program", or the system's words). not_flushed when the file was moved but
// its folder could not be flushed (the move may not survive a power cut),
// `reason` saying why.
file_move put_file_over(const std::string& from, const std::string& to, std::string& reason);
