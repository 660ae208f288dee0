// The only place that knows which operating system the tool runs on: file
// access, folders, the console and the size warning.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "bitmap/bitmap_file.hpp"

// The separator the system's players write between folder names, used to
// join a folder and a file name (either separator works in a path).
#ifdef _WIN32
inline constexpr char path_separator = '\\';
#else
inline constexpr char path_separator = '/';
#endif

// Makes sure there is a folder at `path`, creating one level when there is
// none. False when afterwards there is still no folder there; `error` then
// says why in a player's words.
bool make_folder(const std::string& path, std::string& error);

enum class folder_listing { ok, missing, not_a_folder, unreadable };

// The names of the entries of the folder at `path` ("." and ".." left out),
// in the order the system gives them. missing: nothing is at `path`;
// not_a_folder: a file is; unreadable: the folder can't be listed (`error`
// says why).
folder_listing list_folder(const std::string& path, std::vector<std::string>& names,
                           std::string& error);

// Where the program has a console window of its own (started by a
// double-click, or by dropping a file on it), asks the player to press Enter
// and waits, so that its lines stay readable. Returns at once everywhere
// else: in a terminal or Command Prompt, in a script, with input redirected.
void hold_own_console();

// Tells the player that the sheet is smaller than the grid block.
void show_size_warning();

enum class file_read { ok, absent, unopenable, failed };

// Reads the whole regular file at `path` into `contents`. absent: there is no
// such file. unopenable: something is there but can't be opened as a file (a
// folder, no access, a name too long). failed: it opened but reading broke
// off; `error` then says why.
file_read read_whole_file(const std::string& path, byte_buffer& contents, std::string& error);

enum class file_write { ok, cannot_create, failed };

// Writes the concatenation of `parts` to a new file beside `path` and renames
// it over `path` once every byte is written and the file is closed. On
// failure nothing is left behind, an existing file at `path` is untouched,
// and `error` says why.
file_write replace_file(const std::string& path,
                        std::span<const std::span<const std::uint8_t>> parts, std::string& error);
