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

namespace {

using tile_set_files = std::array<tile_set_file, slot_count>;

// One line about a file of the folder.
struct file_line {
    std::string path;  // the file, as the line names it
    std::string text;  // with its line end
};

// What the files of the folder gave the sheet so far.
struct tally {
    int used = 0;          // files whose pixels are in the sheet
    int refused = 0;       // files that are there but can't be used
    bool all_done = true;  // every margin fits the sheet
    // The areas of the sheet that files of the folder cover (the cells of
    // the tiles used, the margins), with the time each file was last changed.
    struct pasted_file {
        area cell;
        file_stamp stamp;
    };
    std::vector<pasted_file> pasted;
    // What the files cover, and so what the sheet leaves grey.
    sheet_cover cover;
    // The lines about the files, printed together once they are read, in
    // the order of the files' names (as a file manager lists the folder),
    // whatever the order the sheet is put together in.
    std::vector<file_line> lines;

    void say(const std::string& path, std::string text) {
        lines.push_back({path, std::move(text)});
    }
    void refuse(const std::string& path, std::string text) {
        say(path, std::move(text));
        ++refused;
    }
};

// Prints the lines about the files so far, in the order of their names; the
// lines about one file in the order they came.
void print_file_lines(tally& done) {
    std::stable_sort(
        done.lines.begin(), done.lines.end(),
        [](const file_line& a, const file_line& b) { return listed_before(a.path, b.path); });
    for (const file_line& line : done.lines) std::fputs(line.text.c_str(), stderr);
    done.lines.clear();
}

// Lists the tile set folder and finds the tile set's files in it; false (and
// one line that says the sheet was not written) when there is no folder to
// take tiles from, or nothing in it. The folder stays open in `opened`, its
// files read by their names in it (so that rebuild reads every folder the
// system opens, however long its path).
bool find_tile_set(const std::string& folder, const std::string& sheet_path, tile_set_files& files,
                   readable_folder& opened) {
    std::vector<std::string> names;
    std::string error;
    const std::string shown = folder_itself(folder);
    switch (list_folder(shown, names, opened, error)) {
        case folder_listing::ok:
            break;
        case folder_listing::missing:
            std::fprintf(stderr, "Error: There is no folder %s; %s was not written.\n",
                         shown.c_str(), sheet_path.c_str());
            return false;
        case folder_listing::not_a_folder:
            std::fprintf(stderr,
                         "Error: %s is a file, not a folder of tiles; %s was not written.\n",
                         shown.c_str(), sheet_path.c_str());
            return false;
        case folder_listing::unreadable:
            std::fprintf(stderr, "Error: Can't open the folder %s: %s; %s was not written.\n",
                         shown.c_str(), error.c_str(), sheet_path.c_str());
            return false;
    }
    files = find_tile_set_files(names);
    const bool anything = std::any_of(files.begin(), files.end(), [](const tile_set_file& file) {
        return !file.found.empty() || !file.stray_names.empty() || !file.other_names.empty();
    });
    if (!anything) {
        std::fprintf(stderr, "Error: No tiles were found in %s; %s was not written.\n",
                     folder_for_people(folder).c_str(), sheet_path.c_str());
    }
    return anything;
}

// Opens one file of the tile set in `folder` and checks its headers: true
// when it is there to read. A missing file is no fault; one that is there
// but can't be opened or taken is refused, and so is a picture saved under
// a name the tool does not take (whether or not the file is there under its
// own name too: an edit saved under a stray name would never reach the
// sheet).
bool open_tile_set_file(const std::string& folder, const readable_folder& opened,
                        const tile_set_file& file, const char* kind, picture_source& source,
                        tally& done) {
    for (const std::string& stray : file.stray_names)
        done.refuse(path_in(folder, stray), other_name_line(folder, file, stray, kind));
    if (file.found.empty()) {
        for (const std::string& other : file.other_names)
            done.refuse(path_in(folder, other), other_name_line(folder, file, other, kind));
        return false;
    }
    const std::string path = path_in(folder, file.found);
    if (!file.also_found.empty()) {
        done.refuse(path, "Error: " + path + " and " + path_in(folder, file.also_found) +
                              " are both there; keep one.\n");
        return false;
    }
    const read_result read = open_picture(opened, file.found, path, source);
    if (read.ok()) return true;
    if (read.status == read_status::absent) return false;  // gone since the folder was listed
    done.refuse(path, unreadable_line(path, read));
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

// Reads the lower left `w` x `h` pixels of an open margin; a margin whose
// pixels can't be read is left out of the sheet.
void read_margin(margin& m, std::int32_t w, std::int32_t h, tally& done, std::size_t room = 0) {
    if (!m.present) return;
    const read_result read = read_pixels(m.source, w, h, m.image, room);
    const std::string& path = m.source.path();
    const std::string refusal =
        read.ok() ? transparency_line(path, m.image) : unreadable_line(path, read);
    if (refusal.empty()) {
        ++done.used;
        return;
    }
    done.refuse(path, refusal);
    m.present = false;
}

// Reads what the sheet shows of the bottom margin: as much of it as the
// sheet is wide. It will become the sheet's lowest rows, so its buffer gets
// room for the whole sheet. A bottom margin whose pixels could not be read
// is left out: the sheet may be lower than its headers said, never higher.
// The right margin's pixels are read later, straight into the sheet (see
// paste_right); here it gets the size of the part the sheet shows, its
// lower 1461 rows.
void read_margins(margins& m, pixel_image& canvas, tally& done) {
    if (m.right.present) {
        m.right.image.width = m.right.source.width();
        m.right.image.height = std::min(m.right.source.height(), grid_height);
    }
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

// Gives the canvas its storage and its bottom margin. The bottom margin's
// buffer, read with room for the whole sheet, becomes the canvas without a
// copy: its rows are the sheet's lowest ones, spread apart to the sheet's
// stride when the margin is narrower. So the sheet takes no more memory
// than its own pixels, whatever the margin. Returns how many pixels of each
// of the lowest rows the margin covers.
std::int32_t place_bottom(margins& m, pixel_image& canvas) {
    const auto canvas_bytes = static_cast<std::size_t>(pixel_bytes(canvas.width, canvas.height));
    if (!m.bottom.present) {
        canvas.storage = make_buffer(canvas_bytes);
        return 0;
    }
    const pixel_image& bottom = m.bottom.image;
    canvas.offset = bottom.offset;
    canvas.storage = std::move(m.bottom.image.storage);
    grow_buffer(canvas.storage, canvas.offset + canvas_bytes);
    widen_rows(canvas.pixels(), bottom.width, bottom.height, canvas.stride);
    return bottom.width;
}

// Pastes the tile files into their cells, from tile row 19 up to tile row 0,
// each row from column 0 to column 8. Missing tiles leave their cells grey.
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
            if (source.width() != tile_width || source.height() != tile_height) {
                done.refuse(path, "Error: " + path + " is " + std::to_string(source.width()) +
                                      " x " + std::to_string(source.height()) + ", not " +
                                      std::to_string(tile_width) + " x " +
                                      std::to_string(tile_height) + ".\n");
                continue;
            }
            pixel_image tile;
            const read_result read = read_pixels(source, tile_width, tile_height, tile);
            const std::string refusal =
                read.ok() ? transparency_line(path, tile) : unreadable_line(path, read);
            if (!refusal.empty()) {
                done.refuse(path, refusal);
                continue;
            }
            paste_part(tile.pixels(), tile.stride, tile_x(c), tile_stored_row(grid_base, r),
                       tile_width, tile_height, canvas.stride, canvas.pixels());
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
            source, columns, rows, true, [&](const pixel_image& band, std::int32_t top) {
                return same = same_in(band, top, canvas, compared);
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
    if (!find_tile_set(folder, sheet_path, files, opened)) return {};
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

    const std::int32_t grid_base = m.bottom.height();
    const std::int32_t bottom_width = place_bottom(m, canvas);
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
    if (m.bottom.present && bottom_width > 0) {
        done.cover.bottom_width = std::min(bottom_width, canvas.width);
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
