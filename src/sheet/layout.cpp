#include "sheet/layout.hpp"

#include <cstdio>

std::string tile_file_name(const std::string& folder, std::int32_t r, std::int32_t c) {
    char name[32];
    std::snprintf(name, sizeof name, "/tile_r%02d_c%02d.bmp", static_cast<int>(r),
                  static_cast<int>(c));
    return folder + name;
}

std::string right_file_name(const std::string& folder) { return folder + "/Right.bmp"; }

std::string bottom_file_name(const std::string& folder) { return folder + "/Bottom.bmp"; }
