#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "bitmap/bitmap_file.hpp"
#include "bitmap/blocks.hpp"
#include "platform/platform.hpp"
#include "sheet/game_original.hpp"
#include "sheet/layout.hpp"
#include "sheet/mod_commands.hpp"
#include "sheet/mod_files.hpp"
#include "sheet/previous_files.hpp"
#include "sheet/report.hpp"
#include "sheet/tile_set_reading.hpp"

namespace {

// One folder of a mod, and what of it was painted.
struct mod_folder {
    std::string path;
    tile_set_files files;
    readable_folder opened;
    int tiles = 0;
    bool right = false, bottom = false;
};

// The files of the tile set whose pixels were painted on the sheet.
using painted_slots = std::array<bool, slot_count>;

constexpr const char* not_written = "nothing was written";

bool holds(const tile_set_file& file) {
    return !file.found.empty() || !file.stray_names.empty() || !file.other_names.empty();
}

// Lists each folder; false (one line for each folder that gives nothing)
// unless every one holds files of a tile set.
bool find_mods(std::vector<mod_folder>& mods) {
    bool all_found = true;
    for (mod_folder& mod : mods) {
        switch (find_tile_set(mod.path, not_written, mod.files, mod.opened)) {
            case tile_set_search::found:
                break;
            case tile_set_search::empty:
                report_no_tiles(mod.path, not_written);
                all_found = false;
                break;
            case tile_set_search::failed:
                all_found = false;
                break;
        }
    }
    return all_found;
}

// An output is never an input: a folder that holds the sheet (or its
// original), or a file of it that is one of those through a link, is
// refused. False (and a line) for such a folder.
bool apart_from_sheet(const mod_folder& mod, const std::string& sheet_path,
                      const std::string& original) {
    const std::string shown = folder_itself(mod.path);
    if (same_file(folder_itself(folder_in_path(sheet_path)), shown)) {
        std::fprintf(stderr,
                     "Error: Can't apply %s: it holds %s; put the mod's files in a folder of their "
                     "own; %s.\n",
                     shown.c_str(), name_in_path(sheet_path).c_str(), not_written);
        return false;
    }
    for (const tile_set_file& file : mod.files) {
        if (file.found.empty()) continue;
        const std::string path = path_in(mod.path, file.found);
        for (const std::string* output : {&sheet_path, &original}) {
            if (!same_file(path, *output)) continue;
            std::fprintf(stderr, "Error: Can't apply %s: %s is %s itself; %s.\n", shown.c_str(),
                         path.c_str(), output->c_str(), not_written);
            return false;
        }
    }
    return true;
}

// "ModA and ModB", "ModA, ModB and ModC".
std::string list_of(const std::vector<std::string>& parts) {
    std::string text;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) text += i + 1 == parts.size() ? " and " : ", ";
        text += parts[i];
    }
    return text;
}

// The folder each file of the tile set is painted from (the last that holds
// it; -1: none), with a line for each file that more than one folder holds.
std::vector<int> choose_folders(const std::vector<mod_folder>& mods) {
    std::vector<int> chosen(slot_count, -1);
    for (std::size_t slot = 0; slot < slot_count; ++slot) {
        std::vector<std::string> holders;
        for (std::size_t i = 0; i < mods.size(); ++i) {
            if (!holds(mods[i].files[slot])) continue;
            holders.push_back(folder_for_people(mods[i].path));
            chosen[slot] = static_cast<int>(i);
        }
        if (holders.size() < 2) continue;
        const std::string& wanted = mods[0].files[slot].wanted;
        std::fprintf(stderr, "%s is in %s; %s's is used.\n",
                     wanted.substr(0, wanted.find('.')).c_str(), list_of(holders).c_str(),
                     holders.back().c_str());
    }
    return chosen;
}

// Paints the tiles each folder was chosen for into their cells.
void paint_tiles(std::vector<mod_folder>& mods, const std::vector<int>& chosen, pixel_image& sheet,
                 painted_slots& painted, folder_tally& done) {
    const std::int32_t grid_base = sheet.height - grid_height;
    for (std::int32_t r = tile_rows - 1; r >= 0; --r) {
        for (std::int32_t c = 0; c < tile_columns; ++c) {
            const std::size_t slot = tile_slot(r, c);
            if (chosen[slot] < 0) continue;
            mod_folder& mod = mods[static_cast<std::size_t>(chosen[slot])];
            pixel_image tile;
            if (!read_tile(mod.path, mod.opened, mod.files[slot], tile, done)) continue;
            paste_part(tile.pixels(), tile.stride, tile_x(c), tile_stored_row(grid_base, r),
                       tile_width, tile_height, sheet.stride, sheet.pixels());
            painted[slot] = true;
            ++mod.tiles;
        }
    }
}

// A margin's place on the sheet: x and stored row y of its lower left
// corner, and its size (0 x 0 where the sheet has no such margin).
struct margin_place {
    std::int32_t x, y, w, h;
    const char* which;  // "right", "bottom"
};

margin_place place_of_margin(const pixel_image& sheet, std::size_t slot) {
    const std::int32_t grid_base = sheet.height - grid_height;
    if (slot == right_slot)
        return {grid_width, grid_base, sheet.width - grid_width, grid_height, "right"};
    return {0, 0, sheet.width, grid_base, "bottom"};
}

// Paints a margin file over the sheet's margin, which it must match in size.
bool paint_margin(mod_folder& mod, std::size_t slot, pixel_image& sheet, folder_tally& done) {
    picture_source source;
    if (!open_tile_set_file(mod.path, mod.opened, mod.files[slot], "a margin", source, done))
        return false;
    const margin_place at = place_of_margin(sheet, slot);
    if (at.w == 0 || at.h == 0) {
        std::fprintf(stderr, "Error: %s is %d x %d, but the sheet has no %s margin.\n",
                     source.path().c_str(), source.width(), source.height(), at.which);
        ++done.refused;
        return false;
    }
    if (source.width() != at.w || source.height() != at.h) {
        std::fprintf(stderr, "Error: %s is %d x %d; the sheet's %s margin is %d x %d.\n",
                     source.path().c_str(), source.width(), source.height(), at.which, at.w, at.h);
        ++done.refused;
        return false;
    }
    pixel_image margin;
    const read_result read = read_pixels(source, at.w, at.h, margin);
    const std::string refusal =
        read.ok() ? transparency_line(source.path(), margin) : unreadable_line(source.path(), read);
    if (!refusal.empty()) {
        done.refuse(source.path(), refusal);
        return false;
    }
    paste_part(margin.pixels(), margin.stride, at.x, at.y, at.w, at.h, sheet.stride,
               sheet.pixels());
    return true;
}

void paint_margins(std::vector<mod_folder>& mods, const std::vector<int>& chosen,
                   pixel_image& sheet, painted_slots& painted, folder_tally& done) {
    for (const std::size_t slot : {bottom_slot, right_slot}) {
        if (chosen[slot] < 0) continue;
        mod_folder& mod = mods[static_cast<std::size_t>(chosen[slot])];
        if (!paint_margin(mod, slot, sheet, done)) continue;
        painted[slot] = true;
        (slot == right_slot ? mod.right : mod.bottom) = true;
    }
}

// Copies the parts of stored row `row` of `sheet` that were painted now
// into `previous`, the same row of the sheet it replaces, so that the two
// rows differ only where the previous sheet holds pixels the new one drops.
void cover_painted(const pixel_image& sheet, const painted_slots& painted, std::int32_t row,
                   std::uint8_t* previous) {
    const std::int32_t grid_base = sheet.height - grid_height;
    const std::uint8_t* ours = sheet.row(row);
    const auto copy = [&](std::int32_t x, std::int32_t w) {
        std::memcpy(previous + row_bytes(x), ours + row_bytes(x), row_bytes(w));
    };
    if (row < grid_base) {
        if (painted[bottom_slot]) copy(0, sheet.width);
        return;
    }
    if (painted[right_slot]) copy(grid_width, sheet.width - grid_width);
    const std::int32_t in_grid = row - grid_base;
    if (in_grid % row_pitch == 0) return;  // a grid line
    const std::int32_t r = tile_rows - 1 - (in_grid - 1) / row_pitch;
    for (std::int32_t c = 0; c < tile_columns; ++c) {
        if (painted[tile_slot(r, c)]) copy(tile_x(c), tile_width);
    }
}

// A sheet as the tool writes it: a plain 24-bit bitmap with 54 bytes of
// headers, rows bottom-up, of the size of `sheet`.
bool written_as_the_tool_writes(const readable_file& file, const pixel_image& sheet) {
    std::uint8_t header[54];
    std::string error;
    if (file.stamp.size != 54 + pixel_bytes(sheet.width, sheet.height) ||
        !read_at(file, 0, header, error))
        return false;
    const auto u32 = [&](std::size_t at) {
        return std::uint32_t{header[at]} | std::uint32_t{header[at + 1]} << 8 |
               std::uint32_t{header[at + 2]} << 16 | std::uint32_t{header[at + 3]} << 24;
    };
    return header[0] == 'B' && header[1] == 'M' && u32(10) == 54 && u32(14) == 40 &&
           u32(18) == static_cast<std::uint32_t>(sheet.width) &&
           u32(22) == static_cast<std::uint32_t>(sheet.height) && (u32(26) >> 16) == 24 &&
           u32(30) == 0;
}

// drops_pixels for a sheet as the tool writes it: its rows are compared as
// they are read, a band at a time, so that it is never held whole. Empty
// when the file is of another kind.
std::optional<bool> drops_pixels_as_written(const readable_file& file, const pixel_image& sheet,
                                            const painted_slots& painted) {
    std::string error;
    if (!written_as_the_tool_writes(file, sheet)) return std::nullopt;
    const auto stride = static_cast<std::size_t>(sheet.stride);
    const auto band_rows = static_cast<std::int32_t>(std::max<std::size_t>(1, (1u << 20) / stride));
    byte_buffer band = make_buffer(stride * static_cast<std::size_t>(band_rows));
    for (std::int32_t first = 0; first < sheet.height; first += band_rows) {
        const std::int32_t rows = std::min(band_rows, sheet.height - first);
        const std::span<std::uint8_t> into(band.data.get(),
                                           stride * static_cast<std::size_t>(rows));
        if (!read_at(file, 54 + stride * static_cast<std::size_t>(first), into, error)) return true;
        for (std::int32_t i = 0; i < rows; ++i) {
            std::uint8_t* previous = band.data.get() + stride * static_cast<std::size_t>(i);
            cover_painted(sheet, painted, first + i, previous);
            if (std::memcmp(previous, sheet.row(first + i), row_bytes(sheet.width)) != 0)
                return true;
        }
    }
    return changed_since_open(file);
}

// True when the sheet the new one replaced (`file`, the very file that was
// there) holds pixels that `sheet` drops: it differs from it outside the
// parts painted now (it was edited in a paint program, say), or is of
// another size, or is something the reader can't take.
bool drops_pixels(readable_file& file, const pixel_image& sheet, const painted_slots& painted) {
    if (const std::optional<bool> drops = drops_pixels_as_written(file, sheet, painted))
        return *drops;
    picture_source source;
    if (!open_picture(std::move(file), {}, source).ok() || source.width() != sheet.width ||
        source.height() != sheet.height)
        return true;
    // Read a band of rows at a time, never whole beside the new sheet; each
    // row is covered in a copy of its own. The first difference ends the
    // reading.
    std::vector<std::uint8_t> row_copy(row_bytes(sheet.width));
    bool drops = false;
    const read_result read = read_in_bands(
        source, 0, 0, true,
        [&](const pixel_image& band, std::int32_t top) {
            for (std::int32_t i = 0; i < band.height && !drops; ++i) {
                const std::int32_t row = sheet.height - top - band.height + i;
                std::memcpy(row_copy.data(), band.row(i), row_copy.size());
                cover_painted(sheet, painted, row, row_copy.data());
                drops = std::memcmp(row_copy.data(), sheet.row(row), row_copy.size()) != 0;
            }
            return !drops;
        },
        [&](std::int32_t top, std::span<std::uint8_t> row) {
            std::memcpy(row.data(), sheet.row(sheet.height - 1 - top), row.size());
        });
    return drops || !read.ok();
}

// "Terrain96x48.bmp: 5 tiles from ModA and 2 from ModB painted on the
// original."
void report_painted(const std::string& sheet_path, const std::vector<mod_folder>& mods) {
    std::vector<std::string> parts;
    bool tiles_named = false;
    for (const mod_folder& mod : mods) {
        std::vector<std::string> what;
        if (mod.tiles > 0) {
            what.push_back(std::to_string(mod.tiles) + (tiles_named      ? ""
                                                        : mod.tiles == 1 ? " tile"
                                                                         : " tiles"));
            tiles_named = true;
        }
        if (mod.right) what.push_back(right_name);
        if (mod.bottom) what.push_back(bottom_name);
        if (!what.empty()) parts.push_back(list_of(what) + " from " + folder_for_people(mod.path));
    }
    std::fprintf(stderr, "%s: %s painted on the original.\n", sheet_path.c_str(),
                 list_of(parts).c_str());
}

// The sheet path as a player types it again in a command.
std::string typed(const std::string& path) {
    return path.find(' ') == std::string::npos ? path : "\"" + path + "\"";
}

}  // namespace

bool apply_mods(const std::string& sheet_path, const std::vector<std::string>& folders) {
    std::vector<mod_folder> mods(folders.size());
    for (std::size_t i = 0; i < folders.size(); ++i) mods[i].path = folders[i];
    if (!find_mods(mods)) return false;
    const std::string original = original_path(sheet_path);
    for (const mod_folder& mod : mods) {
        if (!apart_from_sheet(mod, sheet_path, original)) return false;
    }
    game_sheet game;
    if (!read_game_sheet(sheet_path, game)) return false;
    if (file_is_read_only(sheet_path)) {
        report_write(sheet_path, {file_write::read_only, {}, false});
        return false;
    }

    const std::vector<int> chosen = choose_folders(mods);
    pixel_image& sheet = game.image;
    painted_slots painted{};
    folder_tally done;
    paint_margins(mods, chosen, sheet, painted, done);
    paint_tiles(mods, chosen, sheet, painted, done);
    // A file that is there but can't be used stops the job: a sheet without
    // it would not be the mod.
    if (done.refused > 0) {
        report_files_above_stop(sheet_path);
        return false;
    }
    // The first time, the game's sheet is what is painted on: it is kept
    // before it is replaced, and so nothing of it is lost. Later, the sheet
    // there is looked at.
    previous_check check;
    if (!game.original) {
        if (!keep_original(sheet_path, original)) return false;
        std::fprintf(stderr, "The game's %s is kept as %s; vemdra restore %s puts it back.\n",
                     sheet_path.c_str(), name_in_path(original).c_str(), typed(sheet_path).c_str());
    } else {
        check = [&sheet, &painted](readable_file& file) {
            return drops_pixels(file, sheet, painted);
        };
    }
    bool keep = false;
    if (!put_picture_in_place(sheet_path, sheet, check, keep)) return false;
    if (keep) report_kept_previous(sheet_path);
    report_painted(sheet_path, mods);
    return true;
}
