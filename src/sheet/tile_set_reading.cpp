#include "sheet/tile_set_reading.hpp"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "sheet/layout.hpp"
#include "sheet/report.hpp"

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
    return std::any_of(files.begin(), files.end(), [](const tile_set_file& file) {
        return !file.found.empty() || !file.stray_names.empty() || !file.other_names.empty();
    });
}

bool open_tile_set_file(const std::string& folder, const readable_folder& opened,
                        const tile_set_file& file, const char* kind, picture_source& source,
                        folder_tally& done) {
    // A picture under a stray name is refused whether or not the file is
    // there under its own name too: an edit saved so would never be used.
    for (const std::string& stray : file.stray_names) {
        std::fputs(other_name_line(folder, file, stray, kind).c_str(), stderr);
        ++done.refused;
    }
    if (file.found.empty()) {
        for (const std::string& other : file.other_names) {
            std::fputs(other_name_line(folder, file, other, kind).c_str(), stderr);
            ++done.refused;
        }
        return false;
    }
    if (!file.also_found.empty()) {
        std::fprintf(stderr, "Error: %s and %s are both there; keep one.\n",
                     path_in(folder, file.found).c_str(), path_in(folder, file.also_found).c_str());
        ++done.refused;
        return false;
    }
    if (!file.stray_names.empty()) return false;
    const std::string path = path_in(folder, file.found);
    const read_result read = open_picture(opened, file.found, path, source);
    if (read.ok()) return true;
    if (read.status == read_status::absent) return false;  // gone since the folder was listed
    report_unreadable(path, read);
    ++done.refused;
    return false;
}

bool read_tile(const std::string& folder, const readable_folder& opened, const tile_set_file& file,
               pixel_image& tile, folder_tally& done) {
    picture_source source;
    if (!open_tile_set_file(folder, opened, file, "a tile", source, done)) return false;
    if (source.width() != tile_width || source.height() != tile_height) {
        std::fprintf(stderr, "Error: %s is %d x %d, not %d x %d.\n", source.path().c_str(),
                     source.width(), source.height(), tile_width, tile_height);
        ++done.refused;
        return false;
    }
    const read_result read = read_pixels(source, tile_width, tile_height, tile);
    if (!read.ok()) {
        report_unreadable(source.path(), read);
        ++done.refused;
        return false;
    }
    if (!opaque_or_reported(source.path(), tile)) {
        ++done.refused;
        return false;
    }
    return true;
}
