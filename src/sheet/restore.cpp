/*
 * Puts the original picture back at the sheet's path. A missing original or a read-only sheet ends
 * the work before anything is moved. The pixels are compared before the move, while the old sheet
 * is still at its path, and the answer decides whether it is kept.
 */
#include <cstdio>
#include <string>

#include "bitmap/bitmap_file.hpp"
#include "platform/paths.hpp"
#include "platform/platform.hpp"
#include "sheet/game_original.hpp"
#include "sheet/mod_commands.hpp"
#include "sheet/mod_files.hpp"
#include "sheet/previous_files.hpp"
#include "sheet/report.hpp"

namespace {

// True when the sheet at `sheet_path` holds pixels the original does not:
// it is not the original's picture, or either can't be read to tell.
bool sheet_differs(const std::string& sheet_path, const std::string& original) {
    // With no sheet there, there are no pixels to keep.
    if (kind_of_path(sheet_path) == path_kind::nothing) return false;
    pixel_image game;
    // In doubt the answer is "differs", so the sheet is kept.
    if (!read_picture(original, game).ok()) return true;
    return replaces_other_pixels(sheet_path, game.width, game.height, game.pixels());
}

}  // namespace

bool restore_original(const std::string& sheet_path) {
    const std::string original = original_path(sheet_path);
    if (kind_of_path(original) != path_kind::file) {
        std::fprintf(stderr, "Error: There is no %s beside %s; nothing was changed.\n",
                     name_in_path(original).c_str(), sheet_path.c_str());
        return false;
    }
    if (file_is_read_only(sheet_path)) {
        report_write(sheet_path, {file_write::read_only, {}, false});
        return false;
    }
    const bool keep = sheet_differs(sheet_path, original);
    std::string reason;
    const file_move moved = put_original_back(original, sheet_path, keep, reason);
    if (moved == file_move::not_moved) return false;
    if (keep) report_kept_previous(sheet_path);
    // The original is already in place here; only the flush failed, so the closing success line is
    // withheld.
    if (moved == file_move::not_flushed) {
        report_not_flushed(folder_in_path(sheet_path), reason);
        return false;
    }
    std::fprintf(stderr, "%s is the game's own again.\n", sheet_path.c_str());
    return true;
}
