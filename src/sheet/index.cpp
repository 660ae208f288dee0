#include "sheet/index.hpp"

#include <algorithm>
#include <cstdio>
#include <string_view>
#include <vector>

#include "bitmap/bitmap_file.hpp"
#include "bitmap/blocks.hpp"
#include "platform/platform.hpp"
#include "sheet/layout.hpp"
#include "sheet/pixel_font.hpp"
#include "sheet/previous_files.hpp"
#include "sheet/report.hpp"
#include "sheet/tile_set.hpp"

namespace {

constexpr std::uint8_t letter_value = 255;  // white letters
constexpr std::uint8_t band_shift = 2;      // the band keeps a quarter of the sheet's brightness

// A rectangle of the picture, from its top left.
struct area {
    std::int32_t x = 0, y = 0, width = 0, height = 0;
};

// The blue-green-red bytes of pixel (x, y), counted from the top left.
std::uint8_t* pixel(pixel_image& image, std::int32_t x, std::int32_t y) {
    return image.row(image.height - 1 - y) + 3 * static_cast<std::size_t>(x);
}

// Draws `text` on its band at the top left corner of `room`, cut to `room`
// (which lies inside the picture).
void draw_label(pixel_image& image, const area& room, std::string_view text) {
    const std::int32_t band_width = std::min(room.width, text_width(text) + 2 * label_padding);
    const std::int32_t band_height = std::min(room.height, label_band_height);
    for (std::int32_t dy = 0; dy < band_height; ++dy) {
        for (std::int32_t dx = 0; dx < band_width; ++dx) {
            std::uint8_t* bgr = pixel(image, room.x + dx, room.y + dy);
            for (int k = 0; k < 3; ++k) bgr[k] = static_cast<std::uint8_t>(bgr[k] >> band_shift);
        }
    }
    for (std::size_t i = 0; i < text.size(); ++i) {
        const glyph_rows* glyph = find_glyph(text[i]);
        if (glyph == nullptr) continue;
        const std::int32_t left = label_padding + static_cast<std::int32_t>(i) * glyph_advance;
        for (std::int32_t gy = 0; gy < glyph_height; ++gy) {
            const std::uint8_t bits = (*glyph)[static_cast<std::size_t>(gy)];
            for (std::int32_t gx = 0; gx < glyph_width; ++gx) {
                const std::int32_t dx = left + gx, dy = label_padding + gy;
                if ((bits >> (glyph_width - 1 - gx) & 1) == 0) continue;
                if (dx >= band_width || dy >= band_height) continue;
                std::uint8_t* bgr = pixel(image, room.x + dx, room.y + dy);
                bgr[0] = bgr[1] = bgr[2] = letter_value;
            }
        }
    }
}

// The folder part of `path`: everything before its last separator, "" for
// a file at the top of the drive, "." for a bare name.
std::string folder_part(const std::string& path) {
    const std::size_t cut = path.find_last_of(path_separator == '/' ? "/" : "/\\");
    return cut == std::string::npos ? "." : path.substr(0, cut);
}

std::string name_part(const std::string& path) {
    const std::size_t cut = path.find_last_of(path_separator == '/' ? "/" : "/\\");
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

bool is_tile_set_file(const tile_set_file& file) { return !file.found.empty(); }

// Says why the index may not be written to `picture` (one line), or
// returns true: it is the sheet itself, named as a file of a tile set, or
// in a folder that holds a tile set, which it would clutter.
bool picture_path_allowed(const std::string& sheet_path, const std::string& picture) {
    if (picture == sheet_path || same_file(picture, sheet_path)) {
        std::fprintf(stderr,
                     "Error: Can't write the index over %s: it is the sheet itself; nothing was "
                     "written.\n",
                     sheet_path.c_str());
        return false;
    }
    const auto as_tile = find_tile_set_files({name_part(picture)});
    if (std::any_of(as_tile.begin(), as_tile.end(), [](const tile_set_file& file) {
            return !file.found.empty() || !file.stray_names.empty() || !file.other_names.empty();
        })) {
        std::fprintf(stderr,
                     "Error: Can't write the index to %s: that name belongs to a tile set; "
                     "nothing was written.\n",
                     picture.c_str());
        return false;
    }
    const std::string folder = folder_part(picture);
    std::vector<std::string> names;
    readable_folder listed;
    std::string error;
    if (list_folder(folder_itself(folder), names, listed, error) != folder_listing::ok)
        return true;  // no folder to clutter; the write says why it can't be made
    const auto files = find_tile_set_files(names);
    const auto tile = std::find_if(files.begin(), files.end(), is_tile_set_file);
    if (tile == files.end()) return true;
    std::fprintf(stderr,
                 "Error: Can't write the index into %s: it holds a tile set (%s), which the "
                 "index is no part of; name a picture in another folder: vemdra index %s "
                 "<picture>.\n",
                 folder_for_people(folder).c_str(),
                 (folder == "." ? tile->found : path_in(folder, tile->found)).c_str(),
                 sheet_path.c_str());
    return false;
}

// "Name.png" and the like: a name that promises another format than the
// BMP written under it.
bool names_other_format(const std::string& picture) {
    const std::string name = name_part(picture);
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos) return false;
    std::string extension = name.substr(dot + 1);
    for (char& c : extension) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return extension != "bmp";
}

}  // namespace

std::string cell_label(std::int32_t r, std::int32_t c) {
    char label[16];
    std::snprintf(label, sizeof label, "r%02d c%02d", static_cast<int>(r), static_cast<int>(c));
    return label;
}

void draw_index(pixel_image& sheet) {
    for (std::int32_t r = 0; r < tile_rows; ++r) {
        for (std::int32_t c = 0; c < tile_columns; ++c) {
            draw_label(sheet, {tile_x(c), r * row_pitch + 1, tile_width, tile_height},
                       cell_label(r, c));
        }
    }
    if (sheet.width > grid_width)
        draw_label(sheet, {grid_width, 0, sheet.width - grid_width, grid_height}, "Right");
    if (sheet.height > grid_height)
        draw_label(sheet, {0, grid_height, sheet.width, sheet.height - grid_height}, "Bottom");
}

std::string default_index_path(const std::string& sheet_path) {
    const std::string name = name_part(sheet_path);
    const std::size_t dot = name.rfind('.');
    const std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
    return sheet_path.substr(0, sheet_path.size() - name.size()) + stem + ".index.bmp";
}

bool index_sheet(const std::string& sheet_path, const std::string& picture_path) {
    const std::string picture =
        picture_path.empty() ? default_index_path(sheet_path) : picture_path;
    pixel_image sheet;
    const read_result read = read_picture(sheet_path, sheet);
    if (!read.ok()) {
        report_unreadable(sheet_path, read);
        return false;
    }
    if (!opaque_or_reported(sheet_path, sheet)) return false;
    if (!sheet_size_or_reported(sheet_path, sheet)) return false;
    if (!picture_path_allowed(sheet_path, picture)) return false;
    clear_row_padding(sheet.pixels(), sheet.width, sheet.height);
    draw_index(sheet);
    // An index of the same sheet made before is replaced as it is; any
    // other picture there (an index of the sheet before it was edited, or
    // whatever the player named) goes to the Trash first.
    bool kept = false;
    if (!put_picture_in_place(picture, sheet,
                              differs_from_block(sheet, 0, 0, sheet.width, sheet.height), kept))
        return false;
    if (kept) report_kept_previous(picture);
    std::fprintf(stderr, "%s: index written to %s%s.\n", sheet_path.c_str(), picture.c_str(),
                 names_other_format(picture) ? " (a BMP picture, whatever its name says)" : "");
    return true;
}
