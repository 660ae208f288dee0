#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "bitmap/bitmap_file.hpp"
#include "bitmap/blocks.hpp"
#include "platform/paths.hpp"
#include "platform/platform.hpp"
#include "sheet/commands.hpp"
#include "sheet/layout.hpp"
#include "sheet/previous_files.hpp"
#include "sheet/report.hpp"
#include "sheet/tile_set.hpp"

namespace {

// How the files of an extract went so far.
struct extract_job {
    const pixel_image& sheet;
    std::string folder;
    bool all_written = true;
    // The disk is full, or the folder takes no file: nothing more is tried.
    bool stopped = false;
    kept_files kept{};
    // Why the Trash could not take a file replaced; then nothing more is.
    std::string trash_refusal{};
    // A file replaced whose previous one is neither in the Trash for sure
    // nor back under its name (its own line says where it is).
    bool set_aside = false;
    // The files already in the folder, as a rebuild would find them, and
    // the folder they were found in, open.
    std::array<tile_set_file, slot_count> existing{};
    readable_folder listed{};
    // Files of the set under another name than the one written for them
    // ("tile_r00_c00.png" beside the new "tile_r00_c00.bmp"): with both
    // there a rebuild would take neither, so once the new file is in place
    // they go to the Trash.
    struct twin {
        std::string name, written;  // its name, the name written for it
        bool is_tile;
        std::int32_t x, y, w, h;  // the block of the sheet written for it
    };
    std::vector<twin> twins{};
    int tiles = 0;                       // tile files written
    bool right = false, bottom = false;  // margins written
    // The files written and not yet in place; abandoned (those files
    // removed) if anything throws before it is finished.
    write_batch batch{};

    void count(file_write result) {
        all_written &= result == file_write::ok;
        stopped |= result == file_write::no_room || result == file_write::folder_refused ||
                   result == file_write::not_kept || result == file_write::set_aside;
        set_aside |= result == file_write::set_aside;
    }
};

// True when the file `name` of the folder holds the very bytes that would
// be written for it: then it stays as it is, flushed to the disk as a new
// one would be. Writing it again would change nothing, and cost the disk a
// new file and the old one's release. A read-only file is told as such all
// the same, as it is wherever it can't be flushed without being written.
bool holds_already(const extract_job& job, const std::string& name, std::int32_t width,
                   std::int32_t height, const std::uint8_t* pixels, std::size_t stride) {
    readable_file file;
    std::string reason;
    return !file_is_read_only(path_in(job.folder, name)) &&
           open_for_reading(job.listed, name, file, reason) == file_open::ok &&
           holds_bitmap(file, width, height, pixels, stride) && flush_file_as_it_is(file);
}

// Writes one file of the tile set, `name` in the folder: the w x h block at
// (x, y) of the sheet (x from the left, y in stored rows from the bottom),
// whose rows are at `pixels`, `stride` bytes apart (0: packed rows, their
// padding written as it stands; see write_bitmap). A file there that holds
// other pixels (an edited tile) goes to the Trash once the new one has taken
// its place; one that can't be kept there stays as it was, and so do the
// files after it. A file that holds these bytes already stays as it is.
void write_file(extract_job& job, std::size_t slot, std::int32_t x, std::int32_t y,
                std::int32_t width, std::int32_t height, const std::uint8_t* pixels,
                std::size_t stride) {
    const tile_set_file& existing = job.existing[slot];
    const std::string& name = existing.wanted;
    const bool is_tile = slot < tile_count;
    const std::string path = path_in(job.folder, name);
    const write_result result =
        existing.found == name && holds_already(job, name, width, height, pixels, stride)
            ? write_result{}
            : write_bitmap(job.batch, path, width, height, pixels, stride,
                           differs_from_block(job.sheet, x, y, width, height));
    if (result.status == file_write::not_kept) {
        job.trash_refusal = result.reason;
    } else {
        report_write(path, result);
    }
    job.count(result.status);
    if (result.written()) {
        for (const std::string* twin : {&existing.found, &existing.also_found})
            if (!twin->empty() && *twin != name)
                job.twins.push_back({*twin, name, is_tile, x, y, width, height});
        if (is_tile) ++job.tiles;
        job.right |= name == right_name;
        job.bottom |= name == bottom_name;
    }
}

// Writes the w x h rectangle at (x, y) of the sheet as the margin `name`,
// its row padding as 0 bytes: a small margin cut into a buffer of its own
// and written in one piece, a larger one (more than band_bytes) straight
// from the sheet's rows, a piece for each row and its padding, so that it
// takes no memory of its own.
void write_margin(extract_job& job, std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h,
                  std::size_t slot) {
    const std::uint64_t size = pixel_bytes(w, h);
    if (size > band_bytes) {
        write_file(job, slot, x, y, w, h, job.sheet.row(y) + row_bytes(x),
                   static_cast<std::size_t>(job.sheet.stride));
        return;
    }
    byte_buffer margin = make_buffer(static_cast<std::size_t>(size));
    cut_block(job.sheet.pixels(), x, y, w, h, job.sheet.stride, margin.data.get());
    clear_row_padding(margin.data.get(), w, h);
    write_file(job, slot, x, y, w, h, margin.data.get(), 0);
}

// The bottom margin's rows are the sheet's lowest stored rows, at the same
// stride; when their padding bytes are 0 already they are written as they
// stand, in one piece, else row by row.
void write_bottom(extract_job& job) {
    const pixel_image& sheet = job.sheet;
    const std::int32_t height = sheet.height - grid_height;
    const std::size_t used = row_bytes(sheet.width);
    for (std::int32_t row = 0; row < height; ++row) {
        const std::uint8_t* padding = sheet.row(row) + used;
        for (std::size_t p = used; p < static_cast<std::size_t>(sheet.stride); ++p) {
            if (*padding++ != 0) return write_margin(job, 0, 0, sheet.width, height, bottom_slot);
        }
    }
    write_file(job, bottom_slot, 0, 0, sheet.width, height, sheet.pixels(), 0);
}

// Writes the 180 tiles, from tile row 19 up to tile row 0, each row from
// column 0 to column 8, through one reused buffer.
void write_tiles(extract_job& job) {
    const std::int32_t grid_base = job.sheet.height - grid_height;
    byte_buffer tile =
        make_filled_buffer(static_cast<std::size_t>(pixel_bytes(tile_width, tile_height)), 0);
    for (std::int32_t r = tile_rows - 1; r >= 0; --r) {
        for (std::int32_t c = 0; c < tile_columns && !job.stopped; ++c) {
            const std::int32_t x = tile_x(c), y = tile_stored_row(grid_base, r);
            cut_block(job.sheet.pixels(), x, y, tile_width, tile_height, job.sheet.stride,
                      tile.data.get());
            write_file(job, tile_slot(r, c), x, y, tile_width, tile_height, tile.data.get(), 0);
        }
    }
}

// The file of the tile set that would be written over the sheet itself, if
// any: the sheet lies in the folder under a tile set name, or is that file
// through a link.
std::string file_over_sheet(const std::string& sheet_path, const std::string& folder,
                            const pixel_image& sheet) {
    std::vector<std::string> names;
    if (sheet.height > grid_height) names.push_back(bottom_name);
    if (sheet.width > grid_width) names.push_back(right_name);
    for (std::int32_t r = 0; r < tile_rows; ++r)
        for (std::int32_t c = 0; c < tile_columns; ++c) names.push_back(tile_name(r, c));
    for (const std::string& name : names) {
        const std::string path = path_in(folder, name);
        if (same_file(path, sheet_path)) return path;
    }
    return {};
}

// Finds the files of the set already in the folder (none when it can't be
// listed: then nothing but the written names is looked at).
void find_existing(extract_job& job) {
    std::vector<std::string> names;
    std::string error;
    if (list_folder(folder_itself(job.folder), names, job.listed, error) == folder_listing::ok)
        job.existing = find_tile_set_files(names);
    else
        job.existing = find_tile_set_files({});
}

// Puts the twins of the written files in the Trash, once the written files
// are in place. A name that is the written file itself (another letter case
// on a system that ignores case) is left alone.
void keep_twins(extract_job& job) {
    for (const auto& twin : job.twins) {
        const std::string path = path_in(job.folder, twin.name);
        if (same_file(path, path_in(job.folder, twin.written))) continue;
        // A copy with the pixels just written holds nothing the new file
        // lacks: it is told apart from an edit.
        readable_file file;
        std::string reason;
        const bool edited = open_for_reading(path, file, reason) != file_open::ok ||
                            differs_from_block(job.sheet, twin.x, twin.y, twin.w, twin.h)(file);
        if (!take_to_trash(path)) {
            job.all_written = false;
            continue;
        }
        if (!edited) {
            job.kept.copies.push_back(twin.name);
            job.kept.copies_are_tiles &= twin.is_tile;
        } else if (twin.is_tile) {
            ++job.kept.tiles;
        } else {
            job.kept.others.push_back(twin.name);
        }
    }
}

// A margin of an earlier tile set that this sheet has none of is no part of
// the set: left there, the next rebuild would make the earlier, larger
// sheet. It goes to the Trash.
void keep_stale_margins(extract_job& job, const std::string& sheet_path) {
    const std::string sheet_name =
        sheet_path.substr(sheet_path.find_last_of(path_separator == '\\' ? "/\\" : "/") + 1);
    for (const std::size_t slot : {right_slot, bottom_slot}) {
        const bool written = slot == right_slot ? job.right : job.bottom;
        if (written) continue;
        const tile_set_file& file = job.existing[slot];
        for (const std::string* name : {&file.found, &file.also_found}) {
            if (name->empty()) continue;
            if (!take_to_trash(path_in(job.folder, *name))) {
                job.all_written = false;
                continue;
            }
            job.kept.others.push_back(*name + ", which " + sheet_name + " has no room for,");
        }
    }
}

// Counts the files whose earlier versions went to the Trash as the batch
// put the new ones in place.
void count_kept(extract_job& job) {
    for (const std::string& path : job.batch.kept()) {
        if (path == path_in(job.folder, right_name)) {
            job.kept.others.push_back(right_name);
        } else if (path == path_in(job.folder, bottom_name)) {
            job.kept.others.push_back(bottom_name);
        } else {
            ++job.kept.tiles;
        }
    }
}

}  // namespace

command_result extract_tiles(const std::string& sheet_path, const std::string& folder) {
    pixel_image sheet;
    read_result read = read_picture(sheet_path, sheet);
    if (!read.ok()) {
        // The two paths typed the other way round.
        if (read.status == read_status::unopenable && kind_of_path(sheet_path) == path_kind::folder)
            read.reason += ", not a sheet (the sheet comes first: vemdra extract <sheet> <folder>)";
        report_unreadable(sheet_path, read);
        return {};
    }
    if (!opaque_or_reported(sheet_path, sheet)) return {};
    // Both sizes are checked before any file is written, so a sheet that is
    // too small leaves an earlier tile set untouched.
    if (!sheet_size_or_reported(sheet_path, sheet)) {
        show_size_warning();
        return {};
    }
    const std::string over_sheet = file_over_sheet(sheet_path, folder, sheet);
    if (!over_sheet.empty()) {
        std::fprintf(stderr,
                     "Error: Can't extract %s into %s: %s is the sheet itself, and it would be "
                     "replaced; nothing was written.\n",
                     sheet_path.c_str(), folder_itself(folder).c_str(), over_sheet.c_str());
        return {};
    }
    // The folder is made only now, for files that are about to be written.
    std::string error;
    if (!make_folder(folder_itself(folder), error)) {
        report_folder_not_made(folder_itself(folder), error);
        return {};
    }
    // What earlier runs left unfinished here is finished first, as files
    // that hold what would be written are not written again.
    finish_earlier_runs_beside(path_in(folder, tile_name(0, 0)));
    extract_job job{sheet, folder, true, false, {}};
    find_existing(job);
    if (sheet.height > grid_height) write_bottom(job);
    if (sheet.width > grid_width && !job.stopped) {
        write_margin(job, grid_width, sheet.height - grid_height, sheet.width - grid_width,
                     grid_height, right_slot);
    }
    write_tiles(job);
    // A file that fails only as the batch is finished is not told apart from
    // the others here: then what was written is not known.
    bool batch_finished = true;
    for (const unfinished_file& file : job.batch.finish()) {
        if (file.result == file_write::not_kept) {
            job.trash_refusal = file.error;
        } else {
            report_write(file.path, {file.result, file.error, false});
        }
        job.count(file.result);
        batch_finished = false;
    }
    job.all_written &= folders_flushed_or_reported();
    count_kept(job);
    if (!job.trash_refusal.empty() && !job.set_aside) {
        // The file that could not be kept is back under its name, and no
        // file after it was replaced.
        std::fprintf(stderr,
                     "Error: The %s can't take the files of %s (%s); nothing was replaced.\n",
                     trash_name(), folder_for_people(folder).c_str(), job.trash_refusal.c_str());
        report_kept(job.kept, folder);
        return {};
    }
    command_result result;
    if (batch_finished)
        result.written = {
            folder_itself(folder), job.tiles, job.right, job.bottom, right_name, bottom_name};
    // A full disk, or a folder that takes no file, stops the command at the
    // file that did not fit: the files before it are complete, the ones after
    // it as they were.
    if (job.stopped) return result;
    if (batch_finished) {
        keep_twins(job);
        keep_stale_margins(job, sheet_path);
    }
    report_kept(job.kept, folder);
    result.finished = true;
    result.all_done = job.all_written;
    return result;
}
