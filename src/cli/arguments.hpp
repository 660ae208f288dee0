// What the command line asks for.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

// usage: no argument; extract, rebuild: a command word and up to two paths;
// too_many_paths: a command word and more than two; other: a first argument
// that is no command word (files dropped on the program, when every
// argument names one; else the usage text, as a failure).
// help, version: "--help", "-h" or "/?", and "--version" or "-V", as the
// only argument; index: the word "index" and up to two paths.
enum class command {
    usage,
    extract,
    rebuild,
    too_many_paths,
    other,
    help,
    version,
    index,
    // The commands for mods: "apply" (a sheet, then one or more folders),
    // "changes" (a sheet, a folder, perhaps a folder to copy into),
    // "restore" (a sheet, by default Terrain96x48.bmp); mod_paths: one of
    // their words with paths it does not take.
    apply,
    changes,
    restore,
    mod_paths,
};

struct invocation {
    command what = command::usage;
    std::string sheet;               // extract, rebuild: the tile sheet bitmap
    std::string folder;              // extract, rebuild: the tile set folder
    std::string word;                // the command word, when there is one
    std::vector<std::string> paths;  // the arguments after the command word (other: every argument)
    std::string picture;             // index: the picture to write; empty: named after the sheet

    // rebuild --watch, apply --watch: again after every save (src/cli/watch.hpp).
    bool watch = false;
    std::vector<std::string>
        mods;  // apply: the folders, in order; changes: the folder to copy into
};

// Reads the arguments after the program name: the command word ("extract" or
// "rebuild", exactly), then up to two paths. The sheet defaults to
// "Terrain96x48.bmp" and the folder to "."; for "rebuild", a sheet path alone
// also names the folder that holds it. "index" takes a sheet (the same
// default) and the picture to write. A flag that asks for the usage text or
// the version counts only as the one argument: a file of that name is
// dropped by its whole path, never by the bare name. "--watch" after
// "rebuild", anywhere among its paths, asks to watch the folder; it is no
// path.
invocation parse_arguments(std::span<const std::string_view> args);

// Splits a Windows command line (the program's name first, which is left
// out) into its arguments as the player typed them: blanks outside double
// quotes separate arguments, quotes only group. A backslash is a letter of
// the path, also before a quote: no Windows name holds a quote, so the
// quoted "C:\Orvek\Tiles\" is C:\Orvek\Tiles\ and what follows it the next
// argument (the usual rules read \" as a quote inside the argument and join
// the two). Only 2n backslashes before a quote, as programs write a path
// that ends in n backslashes, stand for n of them.
std::vector<std::string> split_command_line(std::string_view line);
