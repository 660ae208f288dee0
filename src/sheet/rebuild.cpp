#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "bitmap/bitmap_file.hpp"
#include "bitmap/blocks.hpp"
#include "platform/paths.hpp"
#include "platform/platform.hpp"
#include "sheet/commands.hpp"
#include "sheet/grey_areas.hpp"
#include "sheet/layout.hpp"
#include "sheet/previous_files.hpp"
#include "sheet/report.hpp"
#include "sheet/tile_set.hpp"
#include "sheet/tile_set_reading.hpp"

namespace {

// What the files of the folder gave the sheet so far; the lines about them
// are printed together once they are read, in the order of the files' names.
struct tally : folder_tally {
    // The areas of the sheet that files of the folder cover (the cells of
    // the tiles used, the margins), with the time each file was last changed.
    struct pasted_file {
        area cell;
        file_stamp stamp;
    };
    std::vector<pasted_file> pasted;
    // What the files cover, and so what the sheet leaves grey.
    sheet_cover cover;

    tally() { in_name_order = true; }
};

// Lists the tile set folder and finds the tile set's files in it; false (and
// one line that says the sheet was not written) when there is no folder to
// take tiles from, or nothing in it.
bool found_tile_set(const std::string& folder, const std::string& sheet_path, tile_set_files& files,
                    readable_folder& opened) {
    switch (find_tile_set(folder, sheet_path + " was not written", files, opened)) {
        case tile_set_search::found:
            return true;
        case tile_set_search::empty:
            std::fprintf(stderr, "Error: No tiles were found in %s; %s was not written.\n",
                         folder_for_people(folder).c_str(), sheet_path.c_str());
            return false;
        case tile_set_search::failed:
            return false;
    }
    return false;
}

// A margin file of the tile set: its headers, then the size of the part of
// it that the sheet has room for and the pixels of that part less than
// opaque (its pixels themselves go straight into the sheet; `image` holds
// none).
struct margin {
    picture_source source;
    pixel_image image;
    bool present = false;

    std::int32_t width() const { return present ? source.width() : 0; }
    std::int32_t height() const { return present ? source.height() : 0; }
};

struct margins {
    margin right, bottom;
};

void open_margins(const std::string& folder, const readable_folder& opened,
                  const tile_set_files& files, margins& m, tally& done) {
    m.bottom.present =
        open_tile_set_file(folder, opened, files[bottom_slot], "a margin", m.bottom.source, done);
    m.right.present =
        open_tile_set_file(folder, opened, files[right_slot], "a margin", m.right.source, done);
}

// The sheet's size from the margins' headers: false (and one line) when its
// pixel bytes would not fit a bitmap's 32-bit size fields.
bool size_canvas(const std::string& sheet_path, const margins& m, pixel_image& canvas,
                 tally& done) {
    const std::int64_t wide = std::int64_t{grid_width} + m.right.width();
    const std::int64_t high = std::int64_t{grid_height} + m.bottom.height();
    if (wide > INT32_MAX || high > INT32_MAX ||
        !bitmap_can_hold(static_cast<std::int32_t>(wide), static_cast<std::int32_t>(high))) {
        print_file_lines(done);
        std::fprintf(
            stderr,
            "Error: The margins would make %s %lld x %lld, too large for a bitmap; nothing "
            "written.\n",
            sheet_path.c_str(), static_cast<long long>(wide), static_cast<long long>(high));
        return false;
    }
    canvas.width = static_cast<std::int32_t>(wide);
    canvas.height = static_cast<std::int32_t>(high);
    canvas.stride = row_stride(canvas.width);
    return true;
}

// Gives the canvas its storage, once, for all of the sheet's pixels, and
// reads what the sheet shows of the bottom margin (as much of it as the
// sheet is wide) straight into its place there, the sheet's lowest rows: so
// the sheet takes no more memory than its own pixels, whatever the margin. A
// bottom margin whose pixels can't be read is refused. The right margin's
// pixels are read later, straight into the sheet too (see paste_right);
// here it gets the size of the part the sheet shows, its lower 1461 rows.
void read_margins(margins& m, pixel_image& canvas, tally& done) {
    if (m.right.present) {
        m.right.image.width = m.right.source.width();
        m.right.image.height = std::min(m.right.source.height(), grid_height);
    }
    canvas.storage =
        make_buffer(static_cast<std::size_t>(pixel_bytes(canvas.width, canvas.height)));
    margin& bottom = m.bottom;
    if (!bottom.present) return;
    bottom.image.width = std::min(bottom.source.width(), canvas.width);
    bottom.image.height = bottom.source.height();
    const destination_rows place{canvas.pixels(), static_cast<std::size_t>(canvas.stride),
                                 bottom.image.width, bottom.image.height};
    const read_result read = read_pixels_into(bottom.source, place, bottom.image.transparent);
    const std::string& path = bottom.source.path();
    const std::string refusal =
        read.ok() ? transparency_line(path, bottom.image) : unreadable_line(path, read);
    if (refusal.empty()) {
        ++done.used;
        return;
    }
    done.refuse(path, refusal);
    bottom.present = false;
}

// Says when a margin does not fit the `w` x `h` pixels of room it has, and
// which part of it is used; true when it fits. `narrowed`, when not empty,
// says why the sheet is narrower than the margin.
bool margin_fits(const margin& m, const std::string& narrowed, std::int32_t w, std::int32_t h,
                 tally& done) {
    const bool fits = m.width() <= w && m.height() <= h;
    const std::string& path = m.source.path();
    const std::string size = std::to_string(m.width()) + " x " + std::to_string(m.height());
    const std::string used = std::to_string(std::min(m.image.width, w)) + " x " +
                             std::to_string(std::min(m.image.height, h));
    if (!fits && narrowed.empty()) {
        done.say(path, "Error: " + path + " is " + size +
                           " and reaches outside the sheet; only its lower left " + used +
                           " is used.\n");
    } else if (!fits) {
        done.say(path, "Error: " + path + " is " + size + ", but " + narrowed + "; only its left " +
                           used + " is used.\n");
    }
    return fits;
}

// Reads the right margin a band of rows at a time straight into its place
// in the canvas, (grid_width, grid_base), clipped to the canvas: it is never
// held whole beside the sheet. A right margin that can't be used is
// refused (the sheet is then not written, whatever its pixels became);
// false then.
bool paste_right(margin& m, std::int32_t grid_base, pixel_image& canvas, tally& done) {
    const std::int32_t w = std::min(m.image.width, canvas.width - grid_width);
    const std::int32_t picture_height = m.source.height();
    const read_result read = read_in_bands(
        m.source, 0, grid_height, false,
        [&](const pixel_image& band, std::int32_t top) {
            // The band's lowest row, counted from the picture's bottom row,
            // which goes to the canvas's stored row grid_base.
            const std::int32_t lowest = picture_height - top - band.height;
            paste_part(band.pixels(), band.stride, grid_width, grid_base + lowest, w, band.height,
                       canvas.stride, canvas.pixels());
            return true;
        },
        [&](std::int32_t top, std::span<std::uint8_t> row) {
            // What its place in the canvas holds; the part the canvas cuts
            // off, nothing.
            const std::int32_t lowest = picture_height - top - 1;
            const std::size_t inside = row_bytes(w);
            std::memcpy(row.data(), canvas.row(grid_base + lowest) + row_bytes(grid_width), inside);
            std::fill(row.begin() + static_cast<std::ptrdiff_t>(inside), row.end(), 0);
        },
        &m.image.transparent);
    const std::string& path = m.source.path();
    const std::string refusal =
        read.ok() ? transparency_line(path, m.image) : unreadable_line(path, read);
    if (refusal.empty()) {
        ++done.used;
        return true;
    }
    done.refuse(path, refusal);
    m.present = false;
    return false;
}

// Says when the bottom margin is wider than the sheet, once the right
// margin is known to be used: without it the sheet is as wide as the grid
// block, and a wider bottom margin is cut for that reason.
void check_bottom_fits(const std::string& folder, const margins& m, const pixel_image& canvas,
                       tally& done) {
    if (!m.bottom.present) return;
    const std::int32_t width = m.right.present ? canvas.width : grid_width;
    const std::string narrowed = m.right.present
                                     ? std::string()
                                     : "without " + path_in(folder, right_name) + " the sheet is " +
                                           std::to_string(width) + " wide";
    done.all_done &= margin_fits(m.bottom, narrowed, width, m.bottom.height(), done);
}

// Reads the tile files straight into their cells, from tile row 19 up to
// tile row 0, each row from column 0 to column 8. Missing tiles leave their
// cells grey, and so do refused ones (a tile whose pixels can't be used is
// not among those the sheet covers).
void paste_tiles(const std::string& folder, const readable_folder& opened,
                 const tile_set_files& files, std::int32_t grid_base, pixel_image& canvas,
                 tally& done) {
    for (std::int32_t r = tile_rows - 1; r >= 0; --r) {
        for (std::int32_t c = 0; c < tile_columns; ++c) {
            picture_source source;
            if (!open_tile_set_file(folder, opened, files[tile_slot(r, c)], "a tile", source, done))
                continue;
            // A tile of another size is refused from its headers, before
            // any of its pixels is read.
            const std::string& path = source.path();
            const std::string wrong_size = tile_size_line(source);
            if (!wrong_size.empty()) {
                done.refuse(path, wrong_size);
                continue;
            }
            const destination_rows cell{
                canvas.row(tile_stored_row(grid_base, r)) + row_bytes(tile_x(c)),
                static_cast<std::size_t>(canvas.stride), tile_width, tile_height};
            pixel_image tile;  // (only its pixels less than opaque)
            const read_result read = read_pixels_into(source, cell, tile.transparent);
            const std::string refusal =
                read.ok() ? transparency_line(path, tile) : unreadable_line(path, read);
            if (!refusal.empty()) {
                done.refuse(path, refusal);
                continue;
            }
            ++done.used;
            done.cover.tiles[tile_slot(r, c)] = true;
            done.pasted.push_back(
                {{tile_x(c), r * row_pitch + 1, tile_width, tile_height}, source.stamp()});
        }
    }
}

// The file of the tile set that the sheet would be written over, if any:
// the sheet lies in the tile folder under a name the folder's listing takes
// for a file of the tile set, or it is one of those files through a link.
std::string tile_set_file_at(const std::string& sheet_path, const std::string& folder,
                             const tile_set_files& files) {
    const auto cut = sheet_path.find_last_of(path_separator == '\\' ? "/\\" : "/");
    const std::string sheet_folder = cut == std::string::npos ? "." : sheet_path.substr(0, cut);
    const std::string sheet_name =
        cut == std::string::npos ? sheet_path : sheet_path.substr(cut + 1);
    if (same_file(folder_itself(sheet_folder), folder_itself(folder))) {
        for (const tile_set_file& file : find_tile_set_files({sheet_name})) {
            if (!file.found.empty()) return path_in(folder, file.found);
            if (!file.stray_names.empty()) return path_in(folder, file.stray_names.front());
            if (!file.other_names.empty()) return path_in(folder, file.other_names.front());
        }
    }
    if (!same_file(sheet_path, sheet_path)) return {};  // no sheet there yet
    for (const tile_set_file& file : files) {
        if (!file.found.empty() && same_file(path_in(folder, file.found), sheet_path))
            return path_in(folder, file.found);
    }
    return {};
}

// True when every pixel of `areas` within rows `top` to top +
// previous.height - 1 (from the top) is the same in `previous` (a band of
// those rows, as read_in_bands gives it) and in `canvas`.
bool same_in(const pixel_image& previous, std::int32_t top, const pixel_image& canvas,
             const std::vector<area>& areas) {
    for (const area& a : areas) {
        const std::int32_t from = std::max(a.y, top);
        const std::int32_t to = std::min(a.y + a.h, top + previous.height);
        for (std::int32_t y = from; y < to; ++y) {
            const std::uint8_t* was =
                previous.row(previous.height - 1 - (y - top)) + row_bytes(a.x);
            const std::uint8_t* now = canvas.row(canvas.height - 1 - y) + row_bytes(a.x);
            if (std::memcmp(was, now, row_bytes(a.w)) != 0) return false;
        }
    }
    return true;
}

// What the sheet that is there already holds.
struct previous_sheet {
    bool there = false;  // a picture the tool reads was at the sheet's path
    std::int32_t width = 0, height = 0;
    bool keep = false;  // it holds pixels that no file of the folder holds
};

// The check (see replace_file) that looks at the sheet the new one replaced:
// its size from its header, and, when the size is the same, its pixels
// where no file of the folder holds them: where the new sheet is grey
// (`uncovered`), and in the cells and margins whose files were not changed
// since that sheet was (a touch-up painted on the sheet). The areas of
// files saved since are the player's new edits, and are not compared. A
// file there that is not a picture the tool reads is kept all the same.
// What it finds is told in `previous`.
previous_check look_at_previous(previous_sheet& previous, const std::vector<area>& uncovered,
                                const tally& done, const pixel_image& canvas) {
    return [&previous, &uncovered, &done, &canvas](readable_file& file) {
        const file_stamp stamp = file.stamp;
        picture_source source;
        if (!open_picture(std::move(file), {}, source).ok()) return previous.keep = true;
        previous.there = true;
        previous.width = source.width();
        previous.height = source.height();
        if (previous.width != canvas.width || previous.height != canvas.height)
            return previous.keep = true;
        std::vector<area> compared = uncovered;
        const auto since = [](const file_stamp& a, const file_stamp& b) {
            return a.modified_seconds > b.modified_seconds ||
                   (a.modified_seconds == b.modified_seconds &&
                    a.modified_nanoseconds > b.modified_nanoseconds);
        };
        for (const auto& tile : done.pasted) {
            if (!since(tile.stamp, stamp)) compared.push_back(tile.cell);
        }
        // Only the rows and columns the compared areas reach are read: the
        // grid block's, as a rule, once.
        std::int32_t rows = 0, columns = 0;
        for (const area& a : compared) {
            rows = std::max(rows, a.y + a.h);
            columns = std::max(columns, a.x + a.w);
        }
        // They are read a band of rows at a time, never whole beside the
        // new sheet; the first difference ends the reading.
        bool same = true;
        const read_result read = read_in_bands(
            source, columns, rows, true,
            [&](const pixel_image& band, std::int32_t top) {
                return same = same_in(band, top, canvas, compared);
            },
            [&](std::int32_t top, std::span<std::uint8_t> row) {
                std::memcpy(row.data(), canvas.row(canvas.height - 1 - top), row.size());
            });
        previous.keep = !read.ok() || !same;
        return previous.keep;
    };
}

// The lines that say where the new sheet has less than the folder might
// suggest: tiles that are missing, and a size that changed (and why).
void report_gaps(const std::string& sheet_path, const std::string& folder,
                 const tile_set_files& files, const margins& m, const pixel_image& canvas,
                 const previous_sheet& previous) {
    const auto missing = std::count_if(files.begin(), files.begin() + tile_count,
                                       [](const tile_set_file& f) { return f.found.empty(); });
    const std::string shown = folder_for_people(folder);
    if (missing > 0) {
        std::fprintf(stderr, "%d of the %d tiles %s missing in %s; %s grey.\n",
                     static_cast<int>(missing), static_cast<int>(tile_count),
                     missing == 1 ? "is" : "are", shown.c_str(),
                     missing == 1 ? "its cell is" : "their cells are");
    }
    if (!previous.there || (previous.width == canvas.width && previous.height == canvas.height))
        return;
    std::vector<std::string> why;
    if (previous.width != canvas.width) {
        why.push_back(m.right.present ? "a " + std::string(right_name) + " " +
                                            std::to_string(m.right.width()) + " pixels wide"
                                      : "no " + std::string(right_name));
    }
    if (previous.height != canvas.height) {
        why.push_back(m.bottom.present ? "a " + std::string(bottom_name) + " " +
                                             std::to_string(m.bottom.height()) + " rows high"
                                       : "no " + std::string(bottom_name));
    }
    std::string reason = shown + " has " + why.front();
    if (why.size() > 1) reason += " and " + why.back();
    std::fprintf(stderr, "%s was %d x %d and is now %d x %d: %s.\n", sheet_path.c_str(),
                 previous.width, previous.height, canvas.width, canvas.height, reason.c_str());
}

}  // namespace

command_result rebuild_sheet(const std::string& sheet_path, const std::string& folder) {
    tile_set_files files;
    readable_folder opened;
    if (!found_tile_set(folder, sheet_path, files, opened)) return {};
    const std::string input = tile_set_file_at(sheet_path, folder, files);
    if (!input.empty()) {
        std::fprintf(stderr,
                     "Error: Can't write the sheet over %s: it is %s, a file of the tile set it is "
                     "made from; nothing was written.\n",
                     sheet_path.c_str(), input.c_str());
        return {};
    }
    tally done;
    margins m;
    open_margins(folder, opened, files, m, done);
    pixel_image canvas;
    if (!size_canvas(sheet_path, m, canvas, done)) return {};
    read_margins(m, canvas, done);

    const std::int32_t grid_base = canvas.height - grid_height;
    paste_tiles(folder, opened, files, grid_base, canvas, done);
    if (m.right.present && paste_right(m.right, grid_base, canvas, done))
        done.all_done &= margin_fits(m.right, {}, canvas.width - grid_width, grid_height, done);
    check_bottom_fits(folder, m, canvas, done);
    if (m.right.present) {
        done.cover.right_width = std::min(m.right.image.width, canvas.width - grid_width);
        done.cover.right_height = std::min(m.right.image.height, grid_height);
        done.pasted.push_back({{grid_width, grid_height - done.cover.right_height,
                                done.cover.right_width, done.cover.right_height},
                               m.right.source.stamp()});
    }
    if (m.bottom.present) {
        done.cover.bottom_width = m.bottom.image.width;
        done.pasted.push_back(
            {{0, grid_height, done.cover.bottom_width, canvas.height - grid_height},
             m.bottom.source.stamp()});
    }
    print_file_lines(done);
    // A file that is there but can't be used stops the rebuild: a sheet
    // without it would lose the pixels it stands for.
    if (done.refused > 0) {
        report_files_above_stop(sheet_path);
        return {};
    }
    if (done.used == 0) {
        std::fprintf(stderr, "Error: None of the tiles in %s could be used; %s was not written.\n",
                     folder_for_people(folder).c_str(), sheet_path.c_str());
        return {};
    }
    done.cover.width = canvas.width;
    done.cover.height = canvas.height;
    const std::vector<area> uncovered = grey_areas(done.cover);
    fill_grey(canvas, uncovered);
    previous_sheet previous;
    bool kept = false;
    if (!put_picture_in_place(sheet_path, canvas,
                              look_at_previous(previous, uncovered, done, canvas), kept))
        return {};  // the one file it was all for
    const int margins_used = (m.right.present ? 1 : 0) + (m.bottom.present ? 1 : 0);
    command_result result{true, done.all_done, {}};
    result.written = {sheet_path,       done.used - margins_used, m.right.present,
                      m.bottom.present, files[right_slot].found,  files[bottom_slot].found};
    report_gaps(sheet_path, folder, files, m, canvas, previous);
    if (kept) report_kept_previous(sheet_path);
    return result;
}
