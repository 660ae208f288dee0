#include <cstdio>

#include "bitmap/bitmap_file.hpp"
#include "bitmap/blocks.hpp"
#include "platform/platform.hpp"
#include "sheet/commands.hpp"
#include "sheet/layout.hpp"
#include "sheet/report.hpp"

namespace {

enum class write_outcome { written, failed, out_of_room };

// Writes one file of the tile set and says what became of it, in one line
// when it was not written.
write_outcome write_file(const std::string& path, std::int32_t width, std::int32_t height,
                         const std::uint8_t* pixels) {
    const write_result result = write_bitmap(path, width, height, pixels);
    report_write(path, result);
    if (result.written()) return write_outcome::written;
    return result.status == file_write::no_room ? write_outcome::out_of_room
                                                : write_outcome::failed;
}

// Cuts the w x h rectangle at (x, y) of the sheet into a buffer, its row
// padding set to 0, and writes it as a bitmap file.
write_outcome write_margin(const pixel_image& sheet, std::int32_t x, std::int32_t y, std::int32_t w,
                  std::int32_t h, const std::string& path) {
    byte_buffer margin = make_buffer(static_cast<std::size_t>(pixel_bytes(w, h)));
    cut_block(sheet.pixels(), x, y, w, h, sheet.stride, margin.data.get());
    clear_row_padding(margin.data.get(), w, h);
    return write_file(path, w, h, margin.data.get());
}

// The bottom margin's rows are the sheet's lowest stored rows, at the same
// stride; when their padding bytes are 0 already they are written as they
// stand, without a copy.
write_outcome write_bottom(const pixel_image& sheet, const std::string& path) {
    const std::int32_t height = sheet.height - grid_height;
    const std::size_t used = row_bytes(sheet.width);
    for (std::int32_t row = 0; row < height; ++row) {
        const std::uint8_t* padding = sheet.row(row) + used;
        for (std::size_t p = used; p < static_cast<std::size_t>(sheet.stride); ++p) {
            if (*padding++ != 0) return write_margin(sheet, 0, 0, sheet.width, height, path);
        }
    }
    return write_file(path, sheet.width, height, sheet.pixels());
}

// How the files of an extract went so far.
struct progress {
    bool all_written = true;
    bool out_of_room = false;  // the disk is full: nothing more is tried

    void count(write_outcome result) {
        all_written &= result == write_outcome::written;
        out_of_room |= result == write_outcome::out_of_room;
    }
};

// Writes the 180 tiles, from tile row 19 up to tile row 0, each row from
// column 0 to column 8, through one reused buffer.
void write_tiles(const pixel_image& sheet, const std::string& folder, progress& done) {
    const std::int32_t grid_base = sheet.height - grid_height;
    byte_buffer tile =
        make_filled_buffer(static_cast<std::size_t>(pixel_bytes(tile_width, tile_height)), 0);
    for (std::int32_t r = tile_rows - 1; r >= 0; --r) {
        for (std::int32_t c = 0; c < tile_columns && !done.out_of_room; ++c) {
            cut_block(sheet.pixels(), tile_x(c), tile_stored_row(grid_base, r), tile_width,
                      tile_height, sheet.stride, tile.data.get());
            done.count(write_file(tile_file_name(folder, r, c), tile_width, tile_height,
                                  tile.data.get()));
        }
    }
}

}  // namespace

bool extract_tiles(const std::string& sheet_path, const std::string& folder) {
    pixel_image sheet;
    const read_result read = read_picture(sheet_path, sheet);
    if (!read.ok()) {
        report_unreadable(sheet_path, read);
        return false;
    }
    // Both sizes are checked before any file is written, so a sheet that is
    // too small leaves an earlier tile set untouched.
    if (sheet.height < grid_height || sheet.width < grid_width) {
        show_size_warning();
        return false;
    }
    // The folder is made only now, for files that are about to be written.
    std::string error;
    if (!make_folder(folder_itself(folder), error)) {
        std::fprintf(stderr, "Error: Can't make the folder %s: %s.\n",
                     folder_itself(folder).c_str(), error.c_str());
        return false;
    }
    progress done;
    begin_write_batch();
    if (sheet.height > grid_height) done.count(write_bottom(sheet, bottom_file_name(folder)));
    if (sheet.width > grid_width && !done.out_of_room) {
        done.count(write_margin(sheet, grid_width, sheet.height - grid_height,
                                sheet.width - grid_width, grid_height, right_file_name(folder)));
    }
    write_tiles(sheet, folder, done);
    for (const unfinished_file& file : finish_write_batch()) {
        report_write(file.path, {file.result, file.error});
        done.count(file.result == file_write::no_room ? write_outcome::out_of_room
                                                      : write_outcome::failed);
    }
    flush_written_folders();
    // A full disk stops the command at the file that did not fit: the files
    // before it are complete, the ones after it as they were.
    if (done.out_of_room) return false;
    if (done.all_written) mark_all_in_place();
    std::fputs("Done!\n", stderr);
    return done.all_written;
}
