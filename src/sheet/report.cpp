/*
 * Turns the outcomes of file reads, writes, flushes and picture checks into sentences for standard
 * error. Two of the sentences, for unreadable files and for transparent pixels, are first built as
 * text, where an empty string means there is nothing to complain about. A caller such as the
 * rebuild can therefore test the text and hold it for later, while the printing counterparts here
 * send the same text at once. The functions share no state.
 */
#include "sheet/report.hpp"

#include <cstdio>

#include "platform/paths.hpp"
#include "platform/platform.hpp"
#include "sheet/layout.hpp"

std::string unreadable_line(const std::string& path, const read_result& result) {
    switch (result.status) {
        case read_status::ok:
            return {};
        case read_status::absent:
        // One wording serves both, so result.reason is what tells a missing file from one that
        // won't open.
        case read_status::unopenable:
            return "Error: Can't open " + path + " for reading: " + result.reason + ".\n";
        // Leaves the switch for the return below it, which also catches a status outside the
        // listed ones.
        case read_status::refused:
            break;
    }
    return "Error: Can't read " + path + ": " + result.reason + ".\n";
}

void report_unreadable(const std::string& path, const read_result& result) {
    // For a file that was read the text is empty and fputs prints nothing. The text is not used as
    // a format, so a percent sign in a path comes out as it stands.
    std::fputs(unreadable_line(path, result).c_str(), stderr);
}

namespace {

// The folder that holds `path` as a player named it, in a sentence.
std::string folder_holding(const std::string& path) {
    const std::string folder = folder_in_path(path);
    // "the current folder" already reads as a phrase, so only other folders get "the folder" put
    // before them.
    return folder == "." ? folder_for_people(folder) : "the folder " + folder;
}

}  // namespace

void report_write(const std::string& path, const write_result& result) {
    switch (result.status) {
        case file_write::ok:
            return;
        case file_write::cannot_create:
            std::fprintf(stderr, "Error: Can't open %s for writing: %s.\n", path.c_str(),
                         result.reason.c_str());
            return;
        case file_write::read_only:
            std::fprintf(stderr, "Error: %s is read-only; it was left as it was.\n", path.c_str());
            return;
        // Names the folder instead of the file, since the file's own name is not what stood in the
        // way.
        case file_write::folder_refused:
            std::fprintf(stderr, "Error: Can't write into %s: %s.\n", folder_holding(path).c_str(),
                         result.reason.c_str());
            return;
        case file_write::not_kept:
            std::fprintf(stderr,
                         "Error: Can't keep the previous %s in the %s (%s); it was left as it "
                         "was.\n",
                         path.c_str(), trash_name(), result.reason.c_str());
            return;
        case file_write::set_aside:
            std::fprintf(stderr,
                         "Error: Can't keep the previous %s in the %s (%s); the new one is in its "
                         "place.\n",
                         path.c_str(), trash_name(), result.reason.c_str());
            return;
        case file_write::failed:
        // Shares the general line below; running out of room shows only through result.reason.
        case file_write::no_room:
            break;
    }
    std::fprintf(stderr, "Error: Can't write %s: %s.\n", path.c_str(), result.reason.c_str());
}

bool sheet_size_or_reported(const std::string& path, const pixel_image& image) {
    // Both sides must reach the minimum, and larger is accepted because margins add to the grid
    // block: 900 x 1461 passes, 900 x 1460 does not.
    if (image.width >= grid_width && image.height >= grid_height) return true;
    std::fprintf(stderr, "Error: %s is %d x %d; a sheet must be at least %d x %d.\n", path.c_str(),
                 image.width, image.height, grid_width, grid_height);
    return false;
}

void report_folder_not_made(const std::string& folder, const std::string& reason) {
    std::fprintf(stderr, "Error: Can't make the folder %s: %s.\n", folder.c_str(), reason.c_str());
}

void report_no_tiles(const std::string& folder, const std::string& not_done) {
    std::fprintf(stderr, "Error: There are no tiles in %s; %s.\n",
                 folder_for_people(folder).c_str(), not_done.c_str());
}

void report_kept_previous(const std::string& path) {
    std::fprintf(stderr, "The previous %s is in the %s.\n", path.c_str(), trash_name());
}

void report_files_above_stop(const std::string& path) {
    std::fprintf(stderr,
                 "Error: %s was not written; fix or remove the files above and run again.\n",
                 path.c_str());
}

void report_not_flushed(const std::string& folder, const std::string& reason) {
    std::fprintf(stderr, "Error: The new files in %s may not survive a power cut: %s.\n",
                 folder_for_people(folder).c_str(), reason.c_str());
}

bool folders_flushed_or_reported() {
    const folder_failure failure = flush_written_folders();
    // An empty reason is the only sign of success, so a failure must carry one to be noticed. One
    // failure is returned, so at most one line is printed.
    if (failure.reason.empty()) return true;
    report_not_flushed(failure.folder, failure.reason);
    return false;
}

std::string transparency_line(const std::string& path, const pixel_image& image) {
    const transparent_pixels& t = image.transparent;
    // Past this point count is at least 1, so there is a first pixel to name; a count of 1 gives
    // "1 of its pixels is transparent".
    if (t.count == 0) return {};
    return "Error: Can't use " + path + ": " + std::to_string(t.count) + " of its pixels " +
           (t.count == 1 ? "is" : "are") + " transparent (the first at x " +
           std::to_string(t.first_x) + ", y " + std::to_string(t.first_y) +
           " from the top left); the sheet has no transparency, so fill them with a colour and "
           "save again.\n";
}

bool opaque_or_reported(const std::string& path, const pixel_image& image) {
    const std::string line = transparency_line(path, image);
    // The line is built once and serves as both message and answer: empty, it prints nothing and
    // yields true.
    std::fputs(line.c_str(), stderr);
    return line.empty();
}

std::string folder_for_people(const std::string& folder) {
    // Only the exact text "." gets the phrase; any other spelling goes through folder_itself.
    return folder == "." ? "the current folder" : folder_itself(folder);
}
