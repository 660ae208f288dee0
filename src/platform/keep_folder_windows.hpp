// Where a file taken from its name waits until the Recycle Bin has it
// (Windows).
//
// Windows can't exchange two names in one step. So a file that a new one
// replaces first gets a second name (a hard link; a copy where the drive
// allows no link), and the new file then takes the name in one step: the
// old file lives on under that second name alone. The second name is the
// file's own name, in a folder of its own beside it, "~vemdra-keep-<n>", so
// that the Recycle Bin shows the file under the name the player gave it.
//
// A run holds each such folder open, and shared with no one who would
// delete it, for as long as it uses it, and removes it when it is done. A
// folder of that pattern that nobody holds and that is older than the run
// was left by a run that ended without a chance to clean up (killed, or the
// machine went down): the next run that writes into its folder finishes what
// that run began (clear_left_over_keep_folder).
#pragma once

#include <string>

#include "platform/windows_text.hpp"

// A folder "~vemdra-keep-<n>" beside the player's files, held open while it
// lives and removed (when empty) when it goes.
class keep_folder {
public:
    keep_folder() = default;
    ~keep_folder() { remove(); }
    keep_folder(const keep_folder&) = delete;
    keep_folder& operator=(const keep_folder&) = delete;

    // Makes a new keep folder in `folder` (a folder path with its closing
    // separator, or "" for the working folder). False, with the system's
    // error code in `code`, when no folder can be made there.
    bool make(const std::wstring& folder, DWORD& code);
    // The folder's path, with its closing backslash ("" before make).
    const std::wstring& path() const { return path_; }
    // Lets the folder go: closes it and removes it when it is empty.
    void remove();

private:
    std::wstring path_;
    HANDLE held_ = INVALID_HANDLE_VALUE;
};

// The names keep folders begin with.
inline constexpr wchar_t keep_folder_prefix[] = L"~vemdra-keep-";

// Puts the file at `path` into the Recycle Bin under the name it has there,
// as keep_in_trash does (for a path that is already wide).
bool recycle_file(const std::wstring& path, std::string& reason);

// Finishes what a run that ended early began with the keep folder `name` of
// `folder` (with its closing separator), found there with `found`: when the
// folder is older than this run (`start`) and nobody holds it, each file in
// it that is the only name of a file the run took away goes back to its
// name when that name is free, goes to the Recycle Bin when the file that
// has the name now differs from it, and goes when it is byte for byte that
// file; a second name of a file that has another (its own, or its place in
// the Recycle Bin) goes. The folder goes once it is empty.
void clear_left_over_keep_folder(const std::wstring& folder, const WIN32_FIND_DATAW& found,
                                 const FILETIME& start);
