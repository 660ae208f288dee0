/*
 * Compares the tile set files of a folder with the game's sheet, pixel by pixel, prints what
 * differs and, on request, copies the differing files to another folder. list_changes drives it:
 * it reads the sheet, finds the files and checks the target folder, so that an unusable target
 * ends the run before comparing starts. One comparison then passes through compare_tiles and
 * compare_margin, which fill it, to report_comparison and copy_differing, which read it. A single
 * refused file rules out the copy as a whole.
 */
#include <cstdio>
#include <string>
#include <vector>

#include "bitmap/bitmap_file.hpp"
#include "platform/platform.hpp"
#include "sheet/game_original.hpp"
#include "sheet/layout.hpp"
#include "sheet/mod_commands.hpp"
#include "sheet/mod_files.hpp"
#include "sheet/report.hpp"
#include "sheet/tile_set_reading.hpp"

namespace {

constexpr const char* not_compared = "nothing was compared";

// What the comparison of a folder with the game's sheet found.
struct comparison {
    int tiles = 0;                         // tiles compared
    int tiles_differing = 0;               // of those, the ones that differ
    std::vector<std::string> margins;      // the names of the margins that differ
    // Each slot indexes the tile_set_files the comparison was made from, so copy_differing must be
    // given that same set.
    std::vector<std::size_t> differing{};  // the slots of the files that differ, in order
    folder_tally done;
};

// How many pixels of the packed picture `image` differ from the same
// rectangle of `sheet` at x and stored row y.
std::uint64_t differing_pixels(const pixel_image& sheet, std::int32_t x, std::int32_t y,
                               const pixel_image& image) {
    // The rectangle must lie inside the sheet; nothing here checks it, so callers settle position
    // and size first.
    std::uint64_t count = 0;
    for (std::int32_t row = 0; row < image.height; ++row) {
        // row_bytes(x) serves as the byte offset of column x: at 3 bytes a pixel, x = 10 starts at
        // byte 30.
        const std::uint8_t* ours = sheet.row(y + row) + row_bytes(x);
        const std::uint8_t* theirs = image.row(row);
        // Stops at the last pixel's bytes, so row padding never counts as a difference. A pixel
        // counts once, however many of its 3 bytes differ.
        for (std::size_t i = 0; i < row_bytes(image.width); i += 3) {
            if (ours[i] != theirs[i] || ours[i + 1] != theirs[i + 1] ||
                ours[i + 2] != theirs[i + 2])
                ++count;
        }
    }
    return count;
}

// "tile_r03_c04.png: 212 of 6912 pixels differ."; nothing when none does.
bool report_difference(const std::string& name, std::uint64_t count, const pixel_image& image) {
    if (count == 0) return false;
    // The casts match %llu whatever type std::uint64_t is, and widen both sides before they are
    // multiplied.
    std::fprintf(stderr, "%s: %llu of %llu pixels %s.\n", name.c_str(),
                 static_cast<unsigned long long>(count),
                 static_cast<unsigned long long>(image.width) *
                     static_cast<unsigned long long>(image.height),
                 count == 1 ? "differs" : "differ");
    return true;
}

void compare_tiles(const std::string& folder, const readable_folder& opened,
                   const tile_set_files& files, const pixel_image& sheet, comparison& found) {
    // Rows are stored from the bottom, so the grid starts above the bottom margin: a sheet 40 rows
    // taller than the grid gives 40, one without that margin 0.
    const std::int32_t grid_base = sheet.height - grid_height;
    for (std::int32_t r = 0; r < tile_rows; ++r) {
        for (std::int32_t c = 0; c < tile_columns; ++c) {
            const std::size_t slot = tile_slot(r, c);
            pixel_image tile;
            // A tile that gives no pixels enters neither count. With 178 tiles read and 5
            // differing, the summary says "5 of the 178 tiles" and 173 the same.
            if (!read_tile(folder, opened, files[slot], tile, found.done)) continue;
            ++found.tiles;
            const std::uint64_t count =
                differing_pixels(sheet, tile_x(c), tile_stored_row(grid_base, r), tile);
            if (!report_difference(files[slot].found, count, tile)) continue;
            ++found.tiles_differing;
            found.differing.push_back(slot);
        }
    }
}

// Compares a margin file with the sheet's margin: a margin of another size
// differs as a whole.
void compare_margin(const std::string& folder, const readable_folder& opened,
                    const tile_set_file& file, std::size_t slot, const pixel_image& sheet,
                    comparison& found) {
    picture_source source;
    if (!open_tile_set_file(folder, opened, file, "a margin", source, found.done)) return;
    const bool right = slot == right_slot;
    // The bottom margin spans the full width and owns the corner; the right one stands beside the
    // grid only. For a sheet 30 wider and 40 taller than the grid, the right margin is 30 x
    // grid_height at (grid_width, 40), the bottom one sheet.width x 40 at (0, 0).
    const std::int32_t x = right ? grid_width : 0;
    const std::int32_t y = right ? sheet.height - grid_height : 0;
    const std::int32_t w = right ? sheet.width - grid_width : sheet.width;
    const std::int32_t h = right ? grid_height : sheet.height - grid_height;
    const char* which = right ? "right" : "bottom";
    // Stays true for the two size mismatches below, which print their own line; only a comparison
    // of pixels can clear it.
    bool differs = true;
    if (w == 0 || h == 0) {
        std::fprintf(stderr, "%s is %d x %d; the sheet has no %s margin.\n", file.found.c_str(),
                     source.width(), source.height(), which);
    } else if (source.width() != w || source.height() != h) {
        std::fprintf(stderr, "%s is %d x %d; the sheet's %s margin is %d x %d.\n",
                     file.found.c_str(), source.width(), source.height(), which, w, h);
    } else {
        pixel_image margin;
        const read_result read = read_pixels(source, w, h, margin);
        const std::string refusal = read.ok() ? transparency_line(source.path(), margin)
                                              : unreadable_line(source.path(), read);
        // A refused margin is tallied in found.done and not listed as differing; list_changes sees
        // the tally and copies nothing.
        if (!refusal.empty()) {
            found.done.refuse(source.path(), refusal);
            return;
        }
        differs = report_difference(file.found, differing_pixels(sheet, x, y, margin), margin);
    }
    if (!differs) return;
    found.margins.push_back(file.found);
    found.differing.push_back(slot);
}

// "A and B", "A, B and C".
std::string list_of(const std::vector<std::string>& parts) {
    std::string text;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        // For three parts, i = 1 adds ", " and i = 2, the last, adds " and ".
        if (i > 0) text += i + 1 == parts.size() ? " and " : ", ";
        text += parts[i];
    }
    return text;
}

// "5 of the 180 tiles and Right.bmp differ; 175 tiles are the same", with
// `copied` at its end when the files were copied.
void report_comparison(const comparison& found, const std::string& copied) {
    std::vector<std::string> parts;
    if (found.tiles_differing > 0) {
        parts.push_back(std::to_string(found.tiles_differing) + " of the " +
                        std::to_string(found.tiles) + (found.tiles == 1 ? " tile" : " tiles"));
    }
    parts.insert(parts.end(), found.margins.begin(), found.margins.end());
    // One part may still stand for several tiles: "5 of the 180 tiles differ", but "1 of the 180
    // tiles differs" and "Right.bmp differs".
    const bool one = parts.size() == 1 && found.tiles_differing <= 1;
    std::string line =
        parts.empty() ? "Nothing differs" : list_of(parts) + (one ? " differs" : " differ");
    const int same = found.tiles - found.tiles_differing;
    if (same > 0) {
        line += "; " + std::to_string(same) + (same == 1 ? " tile is" : " tiles are") + " the same";
    }
    std::fprintf(stderr, "%s%s.\n", line.c_str(), copied.c_str());
}

// True when `into` can take the copies: a folder that is not there yet, or
// an empty one; else one line.
bool ready_to_copy_into(const std::string& into) {
    const std::string shown = folder_itself(into);
    std::vector<std::string> names;
    readable_folder listed;
    std::string error;
    switch (list_folder(shown, names, listed, error)) {
        case folder_listing::missing:
            // The folder is not made here but in copy_differing, so a run that finds no difference
            // leaves no empty folder behind.
            return true;
        case folder_listing::ok:
            if (names.empty()) return true;
            error = "it is not empty (name a new folder, or an empty one)";
            break;
        case folder_listing::not_a_folder:
            error = "a file of that name is in the way";
            break;
        case folder_listing::unreadable:
            // Keeps the error as list_folder left it; the two cases above set their own text.
            break;
    }
    std::fprintf(stderr, "Error: Can't copy into %s: %s; nothing was copied.\n", shown.c_str(),
                 error.c_str());
    return false;
}

// Copies the files that differ into the folder `into`, made for them.
bool copy_differing(const std::string& folder, const readable_folder& opened,
                    const tile_set_files& files, const comparison& found, const std::string& into) {
    std::string error;
    if (!make_folder(folder_itself(into), error)) {
        report_folder_not_made(folder_itself(into), error);
        return false;
    }
    write_batch batch;
    bool all_copied = true, stop = false;
    for (const std::size_t slot : found.differing) {
        const std::string& name = files[slot].found;
        // &= evaluates its right side even when all_copied is already false, so one failed copy
        // doesn't keep the next from being tried; only stop does.
        all_copied &=
            copy_file_into(batch, opened, name, path_in(folder, name), path_in(into, name), stop);
        if (stop) break;
    }
    // Runs after a stop too, so the copies made before it are still put in place. A file can fail
    // as late as this, hence the second round of reports.
    for (const unfinished_file& file : batch.finish()) {
        report_write(file.path, {file.result, file.error, false});
        all_copied = false;
    }
    all_copied &= folders_flushed_or_reported();
    return all_copied && !stop;
}

}  // namespace

bool list_changes(const std::string& sheet_path, const std::string& folder,
                  const std::optional<std::string>& into) {
    game_sheet game;
    if (!read_game_sheet(sheet_path, game)) return false;
    tile_set_files files;
    readable_folder opened;
    switch (find_tile_set(folder, not_compared, files, opened)) {
        case tile_set_search::found:
            break;
        case tile_set_search::empty:
            report_no_tiles(folder, not_compared);
            return false;
        case tile_set_search::failed:
            return false;
    }
    // Checked before the comparison, which reads every file found.
    if (into && !ready_to_copy_into(*into)) return false;

    std::fprintf(stderr, "Compared with %s:\n", game.path.c_str());
    comparison found;
    compare_tiles(folder, opened, files, game.image, found);
    // Right before bottom, after the tiles: this order carries over to the summary's names and to
    // the copying.
    for (const std::size_t slot : {right_slot, bottom_slot})
        compare_margin(folder, opened, files[slot], slot, game.image, found);
    // A mod without a file that could not be read would not be the player's.
    if (found.done.refused > 0) {
        report_comparison(found, "");
        if (into) {
            std::fprintf(stderr,
                         "Error: Nothing was copied to %s; fix or remove the files above and run "
                         "again.\n",
                         folder_itself(*into).c_str());
        }
        // False even when no copy was asked for: the comparison is incomplete. Differences alone
        // don't make the result false.
        return false;
    }
    std::string copied;
    if (into && !found.differing.empty()) {
        // On a failed copy the summary is left out, as it would say that the files were copied.
        if (!copy_differing(folder, opened, files, found, *into)) return false;
        const std::size_t count = found.differing.size();
        copied = count == 1
                     ? "; the file that differs was copied to "
                     : "; the " + std::to_string(count) + " files that differ were copied to ";
        copied += folder_itself(*into);
    }
    report_comparison(found, copied);
    return true;
}
