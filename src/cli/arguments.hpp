// What the command line asks for.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "platform/platform.hpp"

// usage: no command word; unrecognised: a first argument that is neither
// command word (both print the usage text; only the second is a failure).
enum class command { usage, unrecognised, extract, rebuild };

struct invocation {
    command what = command::usage;
    std::string sheet;   // the tile sheet bitmap
    std::string folder;  // the tile set folder
};

// Reads the arguments after the program name: the command word ("extract" or
// "rebuild", exactly), then up to two paths; later arguments are ignored.
// The sheet defaults to "Terrain96x48.bmp" and the folder to "."; for
// "rebuild", a sheet path alone also names the folder that holds it.
//
// With `windows_paths`, a path that ends in a double quote ends in a
// backslash: no Windows name holds a quote, and the runtime turns the
// player's quoted "C:\Orvek\Tiles\" into C:\Orvek\Tiles" (it reads \" as a
// quote inside the argument).
invocation parse_arguments(std::span<const std::string_view> args,
                           bool windows_paths = path_separator == '\\');
