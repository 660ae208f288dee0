#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "bitmap/bitmap_file.hpp"
#include "bitmap/blocks.hpp"
#include "sheet/commands.hpp"
#include "sheet/layout.hpp"
#include "sheet/tile_set.hpp"
#include "platform/platform.hpp"

namespace {

constexpr std::uint8_t fill_grey = 127;

// What the files of the folder gave the sheet so far.
struct tally {
    int used = 0;          // files whose pixels are in the sheet
    bool all_done = true;  // no file was refused
};

// Opens one file of the tile set in `folder` and checks its headers: true
// when it is there to read. A missing file is no fault; one that is there
// but can't be opened or taken is reported (the reader reports what it
// rejects), and so is the picture saved under another extension. `left_out`
// says what becomes of the sheet without it.
bool open_tile_set_file(const std::string& folder, const tile_set_file& file, const char* kind,
                        const char* left_out, bitmap_source& source, tally& done) {
    if (file.found.empty()) {
        for (const std::string& other : file.other_formats) {
            std::fprintf(stderr, "Error: Can't use %s: %s must be a BMP file named %s; %s.\n",
                         path_in(folder, other).c_str(), kind, file.wanted.c_str(), left_out);
            done.all_done = false;
        }
        return false;
    }
    const std::string path = path_in(folder, file.found);
    switch (open_bitmap(path, source)) {
        case read_status::ok:
            return true;
        case read_status::absent:  // gone since the folder was listed
            return false;
        case read_status::unopenable:
            report_unopenable(path);
            break;
        case read_status::rejected:
            break;
    }
    done.all_done = false;
    return false;
}

// A margin file of the tile set: its headers, then the part of its pixels
// that the sheet has room for.
struct margin {
    bitmap_source source;
    pixel_image image;
    bool present = false;

    std::int32_t width() const { return present ? source.format.width : 0; }
    std::int32_t height() const { return present ? source.format.height : 0; }
};

void open_margin(const std::string& folder, const tile_set_file& file, margin& m, tally& done) {
    m.present = open_tile_set_file(folder, file, "a margin", "the sheet is made without it",
                                   m.source, done);
}

// Reads the lower left `w` x `h` pixels of an open margin; a margin whose
// pixels can't be read is left out of the sheet.
void read_margin(margin& m, std::int32_t w, std::int32_t h, tally& done, std::size_t room = 0) {
    if (!m.present) return;
    if (read_pixels(m.source, w, h, m.image, room) == read_status::ok) {
        ++done.used;
        return;
    }
    m.present = false;
    done.all_done = false;
}

// Pastes a margin at (x, y), clipped to `w` x `h` pixels of room; a margin
// that does not fit is reported and only its part inside is pasted.
// `narrowed`, when not empty, says why the sheet is narrower than the margin.
bool paste_margin(const margin& m, const std::string& narrowed, std::int32_t x, std::int32_t y,
                  std::int32_t w, std::int32_t h, std::int32_t canvas_stride,
                  std::uint8_t* canvas) {
    const bool fits = m.width() <= w && m.height() <= h;
    const std::int32_t used_w = std::min(m.image.width, w), used_h = std::min(m.image.height, h);
    if (!fits && narrowed.empty()) {
        std::fprintf(
            stderr,
            "Error: %s is %d x %d and reaches outside the sheet; only its lower left %d x %d "
            "is used.\n",
            m.source.path.c_str(), m.width(), m.height(), used_w, used_h);
    } else if (!fits) {
        std::fprintf(stderr, "Error: %s is %d x %d, but %s; only its left %d x %d is used.\n",
                     m.source.path.c_str(), m.width(), m.height(), narrowed.c_str(), used_w,
                     used_h);
    }
    paste_part(m.image.pixels(), m.image.stride, x, y, used_w, used_h, canvas_stride, canvas);
    return fits;
}

// Pastes the tile files into their cells, from tile row 19 up to tile row 0,
// each row from column 0 to column 8. Missing tiles leave their cells grey.
void paste_tiles(const std::string& folder, const std::array<tile_set_file, slot_count>& files,
                 std::int32_t grid_base, std::int32_t canvas_stride, std::uint8_t* canvas,
                 tally& done) {
    for (std::int32_t r = tile_rows - 1; r >= 0; --r) {
        for (std::int32_t c = 0; c < tile_columns; ++c) {
            const tile_set_file& file = files[tile_slot(r, c)];
            bitmap_source source;
            if (!open_tile_set_file(folder, file, "a tile", "its cell is left grey", source, done))
                continue;
            // A tile of another size is refused from its headers, before
            // any of its pixels is read.
            if (source.format.width != tile_width || source.format.height != tile_height) {
                std::fprintf(stderr, "Error: %s is %d x %d, not %d x %d; its cell is left grey.\n",
                             source.path.c_str(), source.format.width, source.format.height,
                             tile_width, tile_height);
                done.all_done = false;
                continue;
            }
            pixel_image tile;
            if (read_pixels(source, tile_width, tile_height, tile) != read_status::ok) {
                done.all_done = false;
                continue;
            }
            paste_part(tile.pixels(), tile.stride, tile_x(c), tile_stored_row(grid_base, r),
                       tile_width, tile_height, canvas_stride, canvas);
            ++done.used;
        }
    }
}

// The folder as a player would name it in a sentence.
std::string folder_for_people(const std::string& folder) {
    return folder == "." ? "the current folder" : folder_itself(folder);
}

// Lists the tile set folder; false (and one line that says the sheet was not
// written) when there is no folder to take tiles from.
bool list_tile_folder(const std::string& folder, const std::string& sheet_path,
                      std::vector<std::string>& names) {
    std::string error;
    const std::string shown = folder_itself(folder);
    switch (list_folder(shown, names, error)) {
        case folder_listing::ok:
            return true;
        case folder_listing::missing:
            std::fprintf(stderr, "Error: There is no folder %s; %s was not written.\n",
                         shown.c_str(), sheet_path.c_str());
            return false;
        case folder_listing::not_a_folder:
            std::fprintf(stderr, "Error: %s is a file, not a folder of tiles; %s was not written.\n",
                         shown.c_str(), sheet_path.c_str());
            return false;
        case folder_listing::unreadable:
            break;
    }
    std::fprintf(stderr, "Error: Can't open the folder %s: %s; %s was not written.\n",
                 shown.c_str(), error.c_str(), sheet_path.c_str());
    return false;
}

// Starts the canvas from the bottom margin's own buffer when the margin is as
// wide as the sheet: its rows are then the sheet's lowest rows, stride and
// all, so they need neither a copy nor a second buffer. Only their row
// padding becomes grey.
void adopt_bottom(pixel_image& bottom, pixel_image& canvas) {
    canvas.storage = std::move(bottom.storage);
    canvas.offset = bottom.offset;
    grow_buffer(canvas.storage,
                canvas.offset + static_cast<std::size_t>(pixel_bytes(canvas.width, canvas.height)));
    const std::size_t row_bytes = 3 * static_cast<std::size_t>(canvas.width);
    for (std::int32_t row = 0; row < bottom.height; ++row) {
        std::memset(canvas.row(row) + row_bytes,
                    fill_grey, static_cast<std::size_t>(canvas.stride) - row_bytes);
    }
}

// Makes grey the canvas's stored rows from `first` up that nothing will
// cover: the grid block's part and the row padding of every row, and the part
// right of the grid block where the right margin has no rows.
void fill_grid_rows(pixel_image& canvas, std::int32_t first, std::int32_t right_rows) {
    const std::size_t grid_bytes = 3 * static_cast<std::size_t>(grid_width);
    for (std::int32_t row = first; row < canvas.height; ++row) {
        std::uint8_t* at = canvas.row(row);
        if (row - first < right_rows) {
            std::memset(at, fill_grey, grid_bytes);
            const std::size_t row_bytes = 3 * static_cast<std::size_t>(canvas.width);
            std::memset(at + row_bytes, fill_grey,
                        static_cast<std::size_t>(canvas.stride) - row_bytes);
        } else {
            std::memset(at, fill_grey, static_cast<std::size_t>(canvas.stride));
        }
    }
}

}  // namespace

bool rebuild_sheet(const std::string& sheet_path, const std::string& folder) {
    std::vector<std::string> names;
    if (!list_tile_folder(folder, sheet_path, names)) return false;
    const auto files = find_tile_set_files(names);
    const bool anything = std::any_of(files.begin(), files.end(), [](const tile_set_file& file) {
        return !file.found.empty() || !file.other_formats.empty();
    });
    if (!anything) {
        std::fprintf(stderr, "Error: No tiles were found in %s; %s was not written.\n",
                     folder_for_people(folder).c_str(), sheet_path.c_str());
        return false;
    }

    tally done;
    margin bottom, right;
    open_margin(folder, files[bottom_slot], bottom, done);
    open_margin(folder, files[right_slot], right, done);

    // The margins' headers size the sheet; its pixel bytes must fit a
    // bitmap's 32-bit size fields before any pixel is read.
    const std::int64_t wide = std::int64_t{grid_width} + right.width();
    const std::int64_t high = std::int64_t{grid_height} + bottom.height();
    if (wide > INT32_MAX || high > INT32_MAX ||
        pixel_bytes(static_cast<std::int32_t>(wide), static_cast<std::int32_t>(high)) >
            max_pixel_bytes - headers_size) {
        std::fprintf(
            stderr,
            "Error: The margins would make %s %lld x %lld, too large for a bitmap; nothing "
            "written.\n",
            sheet_path.c_str(), static_cast<long long>(wide), static_cast<long long>(high));
        return false;
    }
    // Only what can appear in the sheet is read: 1461 rows of the right
    // margin, and as much of the bottom margin as the sheet is wide.
    read_margin(right, 0, grid_height, done);
    // A bottom margin as wide as the sheet becomes the sheet's lowest rows:
    // its buffer gets room for the grid block's rows above them.
    const std::int32_t sheet_width = grid_width + right.width();
    const std::size_t room =
        bottom.width() == sheet_width
            ? static_cast<std::size_t>(pixel_bytes(sheet_width, grid_height))
            : 0;
    read_margin(bottom, sheet_width, 0, done, room);

    // A margin whose pixels could not be read is left out: the sheet may be
    // smaller than its headers said, never larger.
    pixel_image canvas;
    canvas.width = grid_width + right.width();
    canvas.height = grid_height + bottom.height();
    canvas.stride = row_stride(canvas.width);

    // Every byte that no file covers is grey (127), the row padding included.
    const std::int32_t grid_base = bottom.height();
    if (bottom.present && bottom.width() == canvas.width) {
        adopt_bottom(bottom.image, canvas);
    } else {
        canvas.storage =
            make_buffer(static_cast<std::size_t>(pixel_bytes(canvas.width, canvas.height)));
        std::memset(canvas.pixels(), fill_grey,
                    static_cast<std::size_t>(pixel_bytes(canvas.width, grid_base)));
        if (bottom.present) {
            // Without a right margin the sheet is as wide as the grid block,
            // and a wider bottom margin is cut for that reason.
            const std::string narrowed =
                right.present ? std::string()
                              : "without " + path_in(folder, right_name) + " the sheet is " +
                                    std::to_string(canvas.width) + " wide";
            done.all_done &= paste_margin(bottom, narrowed, 0, 0, canvas.width, grid_base,
                                          canvas.stride, canvas.pixels());
        }
    }
    const std::int32_t right_rows = right.present ? right.image.height : 0;
    fill_grid_rows(canvas, grid_base, right_rows);
    paste_tiles(folder, files, grid_base, canvas.stride, canvas.pixels(), done);
    if (right.present) {
        done.all_done &= paste_margin(right, {}, grid_width, grid_base, canvas.width - grid_width,
                                      grid_height, canvas.stride, canvas.pixels());
    }
    if (done.used == 0) {
        std::fprintf(stderr, "Error: None of the tiles in %s could be used; %s was not written.\n",
                     folder_for_people(folder).c_str(), sheet_path.c_str());
        return false;
    }
    const write_result written =
        write_bitmap(sheet_path, canvas.width, canvas.height, canvas.pixels());
    flush_written_folders();
    if (written != write_result::written) return false;  // the one file it was all for
    std::fputs("Done!\n", stderr);
    return done.all_done;
}
