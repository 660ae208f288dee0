/*
 * Turns a folder's listing into the files of a tile set and reads them one at a time, telling the
 * user which can't be used. find_tile_set comes first: it fills the table of files and opens the
 * folder that open_tile_set_file and read_tile then take. A tile goes through its checks from
 * cheap to costly: names, headers, size, and last its pixels. Refusals gather in one folder_tally
 * passed from call to call; when that holds its lines in name order, print_file_lines must run at
 * the end or they are never shown.
 */
#include "sheet/tile_set_reading.hpp"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "sheet/layout.hpp"
#include "sheet/report.hpp"

void folder_tally::say(const std::string& path, std::string text) {
    if (in_name_order) {
        lines.push_back({path, std::move(text)});
    } else {
        std::fputs(text.c_str(), stderr);
    }
}

void folder_tally::refuse(const std::string& path, std::string text) {
    say(path, std::move(text));
    ++refused;
}

void print_file_lines(folder_tally& done) {
    std::stable_sort(
        done.lines.begin(), done.lines.end(),
        [](const file_line& a, const file_line& b) { return listed_before(a.path, b.path); });
    for (const file_line& line : done.lines) std::fputs(line.text.c_str(), stderr);
    // Emptied so that a second call with the same tally prints no line twice; the counts in the
    // tally stay.
    done.lines.clear();
}

tile_set_search find_tile_set(const std::string& folder, const std::string& not_done,
                              tile_set_files& files, readable_folder& opened) {
    std::vector<std::string> names;
    std::string error;
    const std::string shown = folder_itself(folder);
    switch (list_folder(shown, names, opened, error)) {
        case folder_listing::ok:
            break;
        case folder_listing::missing:
            std::fprintf(stderr, "Error: There is no folder %s; %s.\n", shown.c_str(),
                         not_done.c_str());
            return tile_set_search::failed;
        case folder_listing::not_a_folder:
            std::fprintf(stderr, "Error: %s is a file, not a folder of tiles; %s.\n", shown.c_str(),
                         not_done.c_str());
            return tile_set_search::failed;
        case folder_listing::unreadable:
            std::fprintf(stderr, "Error: Can't open the folder %s: %s; %s.\n", shown.c_str(),
                         error.c_str(), not_done.c_str());
            return tile_set_search::failed;
    }
    files = find_tile_set_files(names);
    return holds_tile_set_files(files) ? tile_set_search::found : tile_set_search::empty;
}

bool holds_tile_set_files(const tile_set_files& files) {
    // also_found needs no test of its own, since it is filled only beside a name in found.
    return std::any_of(files.begin(), files.end(), [](const tile_set_file& file) {
        return !file.found.empty() || !file.stray_names.empty() || !file.other_names.empty();
    });
}

bool open_tile_set_file(const std::string& folder, const readable_folder& opened,
                        const tile_set_file& file, const char* kind, picture_source& source,
                        folder_tally& done) {
    // Strays are refused before anything else is looked at, so their lines come out even when the
    // file is missing under its own name.
    for (const std::string& stray : file.stray_names)
        done.refuse(path_in(folder, stray), other_name_line(folder, file, stray, kind));
    if (file.found.empty()) {
        for (const std::string& other : file.other_names)
            done.refuse(path_in(folder, other), other_name_line(folder, file, other, kind));
        return false;
    }
    const std::string path = path_in(folder, file.found);
    if (!file.also_found.empty()) {
        // The pair shares one line and counts as one refusal, filed under the name in found, which
        // is the .bmp of the two.
        done.refuse(path, "Error: " + path + " and " + path_in(folder, file.also_found) +
                              " are both there; keep one.\n");
        return false;
    }
    // The strays had their lines above, so this stops without a further one: tile_r00_c00.bmp is
    // not read while tile_r00_c00.jpg lies beside it.
    if (!file.stray_names.empty()) return false;
    const read_result read = open_picture(opened, file.found, path, source);
    if (read.ok()) return true;
    if (read.status == read_status::absent) return false;  // gone since the folder was listed
    done.refuse(path, unreadable_line(path, read));
    return false;
}

std::string tile_size_line(const picture_source& source) {
    if (source.width() == tile_width && source.height() == tile_height) return {};
    return "Error: " + source.path() + " is " + std::to_string(source.width()) + " x " +
           std::to_string(source.height()) + ", not " + std::to_string(tile_width) + " x " +
           std::to_string(tile_height) + ".\n";
}

bool read_tile(const std::string& folder, const readable_folder& opened, const tile_set_file& file,
               pixel_image& tile, folder_tally& done) {
    picture_source source;
    if (!open_tile_set_file(folder, opened, file, "a tile", source, done)) return false;
    const std::string& path = source.path();
    const std::string wrong_size = tile_size_line(source);
    if (!wrong_size.empty()) {
        done.refuse(path, wrong_size);
        return false;
    }
    const read_result read = read_pixels(source, tile_width, tile_height, tile);
    // An empty refusal means the tile can be used. Transparency is looked for only after a
    // successful read, when the tile has its pixels.
    const std::string refusal =
        read.ok() ? transparency_line(path, tile) : unreadable_line(path, read);
    if (refusal.empty()) return true;
    done.refuse(path, refusal);
    return false;
}
