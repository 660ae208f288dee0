// The only place that knows which operating system the tool runs on: file
// access, folder creation and the size warning.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "bitmap/bitmap_file.hpp"

// Creates one folder level at `path`; any failure (it exists, its parent is
// missing) is ignored.
void create_folder(const std::string& path);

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
