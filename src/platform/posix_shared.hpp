// What the two POSIX files of the platform layer share: the time this run
// began, and keeping a file that a new one has taken the place of.
#pragma once

#include <time.h>

#include <string>

// When this run began. A file of ours made before it that no run holds was
// left by a run that ended without a chance to clean up.
timespec process_start();
bool earlier(const timespec& a, const timespec& b);

// Puts the file `name` of the open folder `folder` (open as `file`: a file
// that a new one has just taken the place of) into the Trash as the previous
// version of the file at the absolute path `original`. It is moved there, or
// where the Trash is on another mount, copied there and then removed; when
// the Trash holds the same bytes for `original` as its newest entry already,
// it is only removed. False (and `reason`) when the Trash can't take it:
// then it is still `name`, and nothing of the attempt is left in the Trash.
bool keep_displaced(int folder, const char* name, int file, const std::string& original,
                    std::string& reason);

// Puts a copy of the open file `file` into the Trash as the previous version
// of the file at the absolute path `original`, written and flushed, for a
// file system where a new file can't take an old one's place in one step:
// the copy is made before it does.
bool keep_copy(int file, const std::string& original, std::string& reason);
