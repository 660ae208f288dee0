/*
 * Picks and reads the sheet to compare with: the ".original.bmp" beside the given sheet if there
 * is one, else the given sheet.
 */
#include "sheet/game_original.hpp"

#include <cstdio>

#include "bitmap/bitmap_file.hpp"
#include "platform/paths.hpp"
#include "platform/platform.hpp"
#include "sheet/layout.hpp"
#include "sheet/report.hpp"

std::string original_path(const std::string& sheet_path) {
    const std::size_t start = name_start(sheet_path);
    const auto dot = sheet_path.rfind('.');
    // A dot in a folder's name or opening the file name starts no extension: "a.b/sheet" gives
    // "a.b/sheet.original.bmp".
    const bool has_extension = dot != std::string::npos && dot > start;
    return sheet_path.substr(0, has_extension ? dot : sheet_path.size()) + ".original.bmp";
}

bool read_game_sheet(const std::string& sheet_path, game_sheet& game) {
    game.path = original_path(sheet_path);
    game.original = true;
    read_result read = read_picture(game.path, game.image);
    // Only absence falls back; an original that exists but can't be read is an error.
    if (read.status == read_status::absent) {
        game.path = sheet_path;
        game.original = false;
        read = read_picture(game.path, game.image);
    }
    if (!read.ok()) {
        report_unreadable(game.path, read);
        return false;
    }
    if (!opaque_or_reported(game.path, game.image)) return false;
    return sheet_size_or_reported(game.path, game.image);
}
