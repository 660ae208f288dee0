#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "bitmap/bitmap_file.hpp"
#include "bitmap/blocks.hpp"
#include "platform/platform.hpp"
#include "sheet/commands.hpp"
#include "sheet/layout.hpp"
#include "sheet/previous_files.hpp"
#include "sheet/report.hpp"
#include "sheet/tile_set.hpp"
#include "sheet/tile_set_reading.hpp"

namespace {

constexpr std::uint8_t fill_grey = 127;

// Lists the tile set folder and finds the tile set's files in it; false (and
// one line that says the sheet was not written) when there is no folder to
// take tiles from, or nothing in it.
bool find_tiles_for(const std::string& sheet_path, const std::string& folder, tile_set_files& files,
                    readable_folder& opened) {
    switch (find_tile_set(folder, sheet_path + " was not written", files, opened)) {
        case tile_set_search::found:
            return true;
        case tile_set_search::empty:
            std::fprintf(stderr, "Error: No tiles were found in %s; %s was not written.\n",
                         folder_for_people(folder).c_str(), sheet_path.c_str());
            return false;
        case tile_set_search::failed:
            break;
    }
    return false;
}

// A margin file of the tile set: its headers, then the part of its pixels
// that the sheet has room for.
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
bool size_canvas(const std::string& sheet_path, const margins& m, pixel_image& canvas) {
    const std::int64_t wide = std::int64_t{grid_width} + m.right.width();
    const std::int64_t high = std::int64_t{grid_height} + m.bottom.height();
    if (wide > INT32_MAX || high > INT32_MAX ||
        !bitmap_can_hold(static_cast<std::int32_t>(wide), static_cast<std::int32_t>(high))) {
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

// Reads the lower left `w` x `h` pixels of an open margin; a margin whose
// pixels can't be read is left out of the sheet.
void read_margin(margin& m, std::int32_t w, std::int32_t h, tally& done, std::size_t room = 0) {
    if (!m.present) return;
    const read_result read = read_pixels(m.source, w, h, m.image, room);
    if (read.ok() && opaque_or_reported(m.source.path(), m.image)) {
        ++done.used;
        return;
    }
    if (!read.ok()) report_unreadable(m.source.path(), read);
    m.present = false;
    ++done.refused;
}

// Reads what the sheet shows of the margins: 1461 rows of the right margin,
// and as much of the bottom margin as the sheet is wide. The bottom margin
// will become the sheet's lowest rows, so its buffer gets room for the whole
// sheet. A margin whose pixels could not be read is left out: the sheet may
// be smaller than its headers said, never larger.
void read_margins(margins& m, pixel_image& canvas, tally& done) {
    read_margin(m.right, 0, grid_height, done);
    const std::int32_t sheet_width = grid_width + m.right.width();
    const std::int32_t sheet_height = grid_height + m.bottom.height();
    const std::uint64_t bottom_bytes =
        pixel_bytes(std::min(m.bottom.width(), sheet_width), m.bottom.height());
    const std::uint64_t sheet_bytes = pixel_bytes(sheet_width, sheet_height);
    const std::uint64_t room = sheet_bytes > bottom_bytes ? sheet_bytes - bottom_bytes : 0;
    read_margin(m.bottom, sheet_width, 0, done, static_cast<std::size_t>(room));
    canvas.width = sheet_width;
    canvas.height = grid_height + m.bottom.height();
    canvas.stride = row_stride(canvas.width);
}

// Says when a margin does not fit the `w` x `h` pixels of room it has, and
// which part of it is used; true when it fits. `narrowed`, when not empty,
// says why the sheet is narrower than the margin.
bool margin_fits(const margin& m, const std::string& narrowed, std::int32_t w, std::int32_t h) {
    const bool fits = m.width() <= w && m.height() <= h;
    const std::int32_t used_w = std::min(m.image.width, w), used_h = std::min(m.image.height, h);
    const char* path = m.source.path().c_str();
    if (!fits && narrowed.empty()) {
        std::fprintf(
            stderr,
            "Error: %s is %d x %d and reaches outside the sheet; only its lower left %d x %d "
            "is used.\n",
            path, m.width(), m.height(), used_w, used_h);
    } else if (!fits) {
        std::fprintf(stderr, "Error: %s is %d x %d, but %s; only its left %d x %d is used.\n", path,
                     m.width(), m.height(), narrowed.c_str(), used_w, used_h);
    }
    return fits;
}

// Pastes a margin at (x, y), clipped to `w` x `h` pixels of room; a margin
// that does not fit is reported and only its part inside is pasted.
bool paste_margin(const margin& m, std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h,
                  pixel_image& canvas) {
    const bool fits = margin_fits(m, {}, w, h);
    paste_part(m.image.pixels(), m.image.stride, x, y, std::min(m.image.width, w),
               std::min(m.image.height, h), canvas.stride, canvas.pixels());
    return fits;
}

// Gives the canvas its storage and its bottom margin. The bottom margin's
// buffer, read with room for the whole sheet, becomes the canvas without a
// copy: its rows are the sheet's lowest ones, spread apart to the sheet's
// stride when the margin is narrower. So the sheet takes no more memory
// than its own pixels, whatever the margin. Returns how many pixels of each
// of the lowest rows the margin covers.
std::int32_t place_bottom(const std::string& folder, margins& m, pixel_image& canvas, tally& done) {
    const auto canvas_bytes = static_cast<std::size_t>(pixel_bytes(canvas.width, canvas.height));
    if (!m.bottom.present) {
        canvas.storage = make_buffer(canvas_bytes);
        return 0;
    }
    // Without a right margin the sheet is as wide as the grid block, and a
    // wider bottom margin is cut for that reason.
    const std::string narrowed = m.right.present
                                     ? std::string()
                                     : "without " + path_in(folder, right_name) + " the sheet is " +
                                           std::to_string(canvas.width) + " wide";
    done.all_done &= margin_fits(m.bottom, narrowed, canvas.width, m.bottom.height());
    const pixel_image& bottom = m.bottom.image;
    canvas.offset = bottom.offset;
    canvas.storage = std::move(m.bottom.image.storage);
    grow_buffer(canvas.storage, canvas.offset + canvas_bytes);
    widen_rows(canvas.pixels(), bottom.width, bottom.height, canvas.stride);
    return bottom.width;
}

// Makes grey (127) every byte of the canvas that no file will cover, the row
// padding included: in the lowest `grid_base` rows what is right of the
// bottom margin's `bottom_width` pixels; in the grid block's rows the grid
// block (the tiles are pasted over it) and, above the right margin's
// `right_rows` rows, the part right of it.
void fill_uncovered(pixel_image& canvas, std::int32_t grid_base, std::int32_t bottom_width,
                    std::int32_t right_rows) {
    const auto stride = static_cast<std::size_t>(canvas.stride);
    for (std::int32_t row = 0; row < canvas.height; ++row) {
        std::uint8_t* at = canvas.row(row);
        std::size_t covered_from = stride, covered_to = stride;  // nothing covered
        if (row < grid_base) {
            covered_from = 0;
            covered_to = row_bytes(bottom_width);
        } else if (row - grid_base < right_rows) {
            covered_from = row_bytes(grid_width);
            covered_to = row_bytes(canvas.width);
        }
        std::memset(at, fill_grey, covered_from);
        std::memset(at + covered_to, fill_grey, stride - covered_to);
    }
}

// Pastes the tile files into their cells, from tile row 19 up to tile row 0,
// each row from column 0 to column 8. Missing tiles leave their cells grey.
void paste_tiles(const std::string& folder, const readable_folder& opened,
                 const tile_set_files& files, std::int32_t grid_base, pixel_image& canvas,
                 tally& done) {
    for (std::int32_t r = tile_rows - 1; r >= 0; --r) {
        for (std::int32_t c = 0; c < tile_columns; ++c) {
            pixel_image tile;
            if (!read_tile(folder, opened, files[tile_slot(r, c)], tile, done)) continue;
            paste_part(tile.pixels(), tile.stride, tile_x(c), tile_stored_row(grid_base, r),
                       tile_width, tile_height, canvas.stride, canvas.pixels());
            ++done.used;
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
            if (!file.found.empty() || !file.other_formats.empty())
                return path_in(folder,
                               file.found.empty() ? file.other_formats.front() : file.found);
        }
    }
    if (!same_file(sheet_path, sheet_path)) return {};  // no sheet there yet
    for (const tile_set_file& file : files) {
        if (!file.found.empty() && same_file(path_in(folder, file.found), sheet_path))
            return path_in(folder, file.found);
    }
    return {};
}

// A rectangle of the sheet, x from the left and y from the top.
struct area {
    std::int32_t x, y, w, h;
};

// The parts of the new sheet that no file of the folder covers, where it is
// grey: the grid lines, the cells of missing tiles, the rows above a right
// margin shorter than the grid block, and what is right of a bottom margin
// narrower than the sheet.
std::vector<area> uncovered_areas(const tile_set_files& files, const margins& m,
                                  const pixel_image& canvas, std::int32_t bottom_width) {
    std::vector<area> areas;
    for (std::int32_t r = 0; r <= tile_rows; ++r)
        areas.push_back({0, r * row_pitch, grid_width, 1});
    for (std::int32_t c = 0; c <= tile_columns; ++c)
        areas.push_back({c * column_pitch, 0, 1, grid_height});
    for (std::int32_t r = 0; r < tile_rows; ++r) {
        for (std::int32_t c = 0; c < tile_columns; ++c) {
            if (files[tile_slot(r, c)].found.empty())
                areas.push_back({tile_x(c), r * row_pitch + 1, tile_width, tile_height});
        }
    }
    if (m.right.present && m.right.image.height < grid_height) {
        areas.push_back(
            {grid_width, 0, canvas.width - grid_width, grid_height - m.right.image.height});
    }
    if (canvas.height > grid_height && bottom_width < canvas.width) {
        areas.push_back(
            {bottom_width, grid_height, canvas.width - bottom_width, canvas.height - grid_height});
    }
    return areas;
}

// True when every pixel of `areas` in `sheet` is grey.
bool all_grey(const pixel_image& sheet, const std::vector<area>& areas) {
    for (const area& a : areas) {
        for (std::int32_t y = a.y; y < a.y + a.h; ++y) {
            const std::uint8_t* at = sheet.row(sheet.height - 1 - y) + row_bytes(a.x);
            for (std::size_t i = 0; i < row_bytes(a.w); ++i) {
                if (at[i] != fill_grey) return false;
            }
        }
    }
    return true;
}

// What the sheet that is there already holds.
struct previous_sheet {
    bool there = false;  // a picture the tool reads is at the sheet's path
    std::int32_t width = 0, height = 0;
    bool keep = false;  // it holds pixels that no file of the folder holds
};

// Looks at the sheet that the new one replaces: its size from its header,
// and, when the size is the same, its pixels where the new sheet is grey. A
// file there that is not a picture the tool reads is kept all the same.
previous_sheet look_at_previous(const std::string& sheet_path, const std::vector<area>& uncovered,
                                const pixel_image& canvas) {
    previous_sheet previous;
    picture_source source;
    const read_result opened = open_picture(sheet_path, source);
    if (opened.status == read_status::absent || opened.status == read_status::unopenable)
        return previous;  // nothing to keep, or nothing the write can replace either
    if (!opened.ok()) {
        previous.keep = true;
        return previous;
    }
    previous.there = true;
    previous.width = source.width();
    previous.height = source.height();
    if (previous.width != canvas.width || previous.height != canvas.height) {
        previous.keep = true;
        return previous;
    }
    // Only the rows and columns the uncovered areas reach are read: the grid
    // block's, as a rule.
    std::int32_t rows = 0, columns = 0;
    for (const area& a : uncovered) {
        rows = std::max(rows, a.y + a.h);
        columns = std::max(columns, a.x + a.w);
    }
    pixel_image pixels;
    previous.keep =
        !read_upper_pixels(source, columns, rows, pixels).ok() || !all_grey(pixels, uncovered);
    return previous;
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

// Writes the sheet; true when it is in place.
bool write_sheet(const std::string& sheet_path, const pixel_image& canvas) {
    write_result written = write_bitmap(sheet_path, canvas.width, canvas.height, canvas.pixels());
    // One file: a folder that takes no file is told as that file's refusal
    // ("Can't open S for writing: permission denied.").
    if (written.status == file_write::folder_refused) written.status = file_write::cannot_create;
    report_write(sheet_path, written);
    flush_written_folders();
    return written.written();
}

}  // namespace

bool rebuild_sheet(const std::string& sheet_path, const std::string& folder,
                   written_files* written) {
    tile_set_files files;
    readable_folder opened;
    if (!find_tiles_for(sheet_path, folder, files, opened)) return false;
    const std::string input = tile_set_file_at(sheet_path, folder, files);
    if (!input.empty()) {
        std::fprintf(stderr,
                     "Error: Can't write the sheet over %s: it is %s, a file of the tile set it is "
                     "made from; nothing was written.\n",
                     sheet_path.c_str(), input.c_str());
        return false;
    }
    tally done;
    margins m;
    open_margins(folder, opened, files, m, done);
    pixel_image canvas;
    if (!size_canvas(sheet_path, m, canvas)) return false;
    read_margins(m, canvas, done);

    const std::int32_t grid_base = m.bottom.height();
    const std::int32_t bottom_width = place_bottom(folder, m, canvas, done);
    fill_uncovered(canvas, grid_base, bottom_width, m.right.present ? m.right.image.height : 0);
    paste_tiles(folder, opened, files, grid_base, canvas, done);
    if (m.right.present) {
        done.all_done &= paste_margin(m.right, grid_width, grid_base, canvas.width - grid_width,
                                      grid_height, canvas);
    }
    // A file that is there but can't be used stops the rebuild: a sheet
    // without it would lose the pixels it stands for.
    if (done.refused > 0) {
        std::fprintf(stderr,
                     "Error: %s was not written; fix or remove the files above and run again.\n",
                     sheet_path.c_str());
        return false;
    }
    if (done.used == 0) {
        std::fprintf(stderr, "Error: None of the tiles in %s could be used; %s was not written.\n",
                     folder_for_people(folder).c_str(), sheet_path.c_str());
        return false;
    }
    const previous_sheet previous =
        look_at_previous(sheet_path, uncovered_areas(files, m, canvas, bottom_width), canvas);
    if (previous.keep && !file_is_read_only(sheet_path) && !keep_previous(sheet_path)) return false;
    if (!write_sheet(sheet_path, canvas)) return false;  // the one file it was all for
    // A drop marks the end of its last job itself, and sums each job up in
    // a line of its own.
    if (written != nullptr) {
        const int margins_used = (m.right.present ? 1 : 0) + (m.bottom.present ? 1 : 0);
        *written = {sheet_path, done.used - margins_used, m.right.present, m.bottom.present};
    } else if (done.all_done) {
        mark_all_in_place();
    }
    report_gaps(sheet_path, folder, files, m, canvas, previous);
    if (previous.keep)
        std::fprintf(stderr, "The previous %s is in the %s.\n", sheet_path.c_str(), trash_name());
    if (written == nullptr) std::fputs("Done!\n", stderr);
    return done.all_done;
}
