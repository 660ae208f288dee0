/*
 * Builds the file names of a tile set folder; path_in does the joining for each path, so the
 * separator rules live in one place.
 */
#include "sheet/layout.hpp"

#include <cstdio>

#include "platform/platform.hpp"

std::string tile_name(std::int32_t r, std::int32_t c) {
    char name[32];
    std::snprintf(name, sizeof name, "tile_r%02d_c%02d.bmp", static_cast<int>(r),
                  static_cast<int>(c));
    return name;
}

std::string path_in(const std::string& folder, const std::string& name) {
    // The empty folder does not count as ending in a separator, so it gets one: "" and "Right.bmp"
    // give "/Right.bmp" where the separator is '/'.
    const bool ends_in_separator =
        !folder.empty() && (folder.back() == '/' || folder.back() == path_separator);
    return ends_in_separator ? folder + name : folder + path_separator + name;
}

std::string folder_itself(const std::string& folder) {
    return folder.empty() ? std::string(1, path_separator) : folder;
}

std::string tile_file_name(const std::string& folder, std::int32_t r, std::int32_t c) {
    return path_in(folder, tile_name(r, c));
}

std::string right_file_name(const std::string& folder) { return path_in(folder, right_name); }

std::string bottom_file_name(const std::string& folder) { return path_in(folder, bottom_name); }
