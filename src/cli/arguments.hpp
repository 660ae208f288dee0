// What the command line asks for.
#pragma once

#include <span>
#include <string>
#include <string_view>

enum class command { usage, extract, rebuild };

struct invocation {
    command what = command::usage;
    std::string sheet;   // the tile sheet bitmap
    std::string folder;  // the tile set folder
};

// Reads the arguments after the program name: the command word ("extract" or
// "rebuild", exactly), then up to two paths; later arguments are ignored.
// The sheet defaults to "Terrain96x48.bmp" and the folder to "."; for
// "rebuild", a sheet path alone also names the folder that holds it.
invocation parse_arguments(std::span<const std::string_view> args);
