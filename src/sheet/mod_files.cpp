/*
 * Copies files byte for byte, without decoding them as pictures, and moves a kept original back
 * over a sheet. Both copying functions open their source, read it whole into memory and only then
 * write, so a source that fails to read leaves the target untouched. keep_original writes one file
 * and has its folder flushed, while copy_file_into adds to the caller's batch and leaves flushing
 * out of its result.
 */
#include "sheet/mod_files.hpp"

#include <cstdio>
#include <span>

#include "bitmap/bitmap_file.hpp"
#include "platform/file_moves.hpp"
#include "sheet/previous_files.hpp"
#include "sheet/report.hpp"

namespace {

// Reads all of the open file `file` (named `path` in messages) into
// `bytes`; false (and a line) when it can't be read or changed meanwhile.
bool read_whole_file(const readable_file& file, const std::string& path, byte_buffer& bytes) {
    std::string error;
    const std::uint64_t size = file.stamp.size;
    // The stamp's size has 64 bits and size_t may have fewer; the cast below would then cut the
    // size and read only part of the file.
    if (size > SIZE_MAX) throw std::bad_alloc();
    bytes = make_buffer(static_cast<std::size_t>(size));
    if (!read_at(file, 0, {bytes.data.get(), bytes.size}, error)) {
        report_unreadable(path, {read_status::refused, error});
        return false;
    }
    // Asked after the read, because a file saved by another program meanwhile could leave a mix of
    // old and new bytes in the buffer.
    if (changed_since_open(file)) {
        report_unreadable(path, {read_status::refused,
                                 "it changed while it was read; try again once it is saved"});
        return false;
    }
    return true;
}

// Why a file could not be opened for reading, as read_result says it.
read_result open_failure(file_open opened, const std::string& reason) {
    return {opened == file_open::not_a_file ? read_status::refused
            : opened == file_open::absent   ? read_status::absent
                                            : read_status::unopenable,
            reason};
}

}  // namespace

bool keep_original(const std::string& sheet_path, const std::string& original) {
    readable_file file;
    std::string reason;
    const file_open opened = open_for_reading(sheet_path, file, reason);
    if (opened != file_open::ok) {
        report_unreadable(sheet_path, open_failure(opened, reason));
        return false;
    }
    byte_buffer bytes;
    if (!read_whole_file(file, sheet_path, bytes)) return false;
    const std::span<const std::uint8_t> parts[] = {{bytes.data.get(), bytes.size}};
    write_result written;
    written.status = replace_file(original, parts, written.reason);
    // Only one file is written here, so a refusing folder is reported as that file's own failure.
    if (written.status == file_write::folder_refused) written.status = file_write::cannot_create;
    report_write(original, written);
    // The flush is asked for only once the file is written; a failed flush also makes the result
    // false.
    return written.written() && folders_flushed_or_reported();
}

file_move put_original_back(const std::string& original, const std::string& sheet_path,
                            bool keep_previous_sheet, std::string& reason) {
    // The sheet goes to the Trash before the move replaces it; if it can't be kept, nothing is
    // moved. keep_previous prints its own line then, and `reason` stays as the caller passed it.
    if (keep_previous_sheet && !keep_previous(sheet_path)) return file_move::not_moved;
    const file_move moved = put_file_over(original, sheet_path, reason);
    if (moved == file_move::not_moved)
        std::fprintf(stderr, "Error: Can't put %s back as %s: %s.\n", original.c_str(),
                     sheet_path.c_str(), reason.c_str());
    return moved;
}

bool copy_file_into(write_batch& batch, const readable_folder& from, const std::string& name,
                    const std::string& from_path, const std::string& into_path, bool& stop) {
    readable_file file;
    std::string reason;
    const file_open opened = open_for_reading(from, name, file, reason);
    if (opened != file_open::ok) {
        report_unreadable(from_path, open_failure(opened, reason));
        return false;
    }
    byte_buffer bytes;
    if (!read_whole_file(file, from_path, bytes)) return false;
    const std::span<const std::uint8_t> parts[] = {{bytes.data.get(), bytes.size}};
    write_result written;
    written.status = batch.write(into_path, parts, written.reason);
    report_write(into_path, written);
    // Only adds to `stop`, so a stop set by an earlier file stays set. A source that can't be read
    // returns before this and leaves it alone, since the next file may still copy.
    stop |= written.status == file_write::no_room || written.status == file_write::folder_refused;
    return written.written();
}
