#include "sheet/tile_set.hpp"

#include <algorithm>
#include <iterator>
#include <unordered_map>

#include "sheet/layout.hpp"

namespace {

// The part of a name before its first '.': "tile_r00_c00" for
// "tile_r00_c00.bmp.png" (Explorer hides the last extension, so a picture
// renamed there keeps its own).
std::string stem_of(const std::string& name) { return name.substr(0, name.find('.')); }

}  // namespace

std::string png_name(const std::string& wanted) { return stem_of(wanted) + ".png"; }

std::string folded_name(std::string name) {
    for (char& c : name) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return name;
}

bool listed_before(const std::string& a, const std::string& b) {
    const std::string folded_a = folded_name(a), folded_b = folded_name(b);
    return folded_a != folded_b ? folded_a < folded_b : a < b;
}

namespace {

// Of two names for one file, the one to read: the exact name, else the first
// in byte order.
void choose(std::string& chosen, const std::string& name, const std::string& exact) {
    if (chosen.empty() || name == exact || (chosen != exact && name < chosen)) chosen = name;
}

enum class extension_kind { bmp, png, stray, other };

// What the extensions after a name's stem (".bmp", ".bmp.png", ".jpg", "",
// ".bmp~"), in lower case, make of the file. Pictures are saved under these
// extensions; a name made of them but for exactly one .bmp or .png is an
// edit under a name the tool does not take (Explorer hides the last
// extension, so "Save as PNG" of "tile_r00_c00.bmp" there makes
// "tile_r00_c00.bmp.png"). Any other extension is some other file.
extension_kind kind_of_extension(const std::string& extensions) {
    if (extensions == ".bmp") return extension_kind::bmp;
    if (extensions == ".png") return extension_kind::png;
    static const char* const picture_extensions[] = {"bmp", "png", "jpg",  "jpeg",
                                                     "gif", "tif", "tiff", "webp"};
    std::size_t at = 0;
    while (at < extensions.size()) {
        const std::size_t end = std::min(extensions.find('.', at + 1), extensions.size());
        const std::string part = extensions.substr(at + 1, end - at - 1);
        if (std::find(std::begin(picture_extensions), std::end(picture_extensions), part) ==
            std::end(picture_extensions))
            return extension_kind::other;
        at = end;
    }
    return extension_kind::stray;  // picture extensions only, or none at all
}

}  // namespace

std::array<tile_set_file, slot_count> find_tile_set_files(const std::vector<std::string>& names) {
    std::array<tile_set_file, slot_count> files;
    for (std::int32_t r = 0; r < tile_rows; ++r)
        for (std::int32_t c = 0; c < tile_columns; ++c)
            files[tile_slot(r, c)].wanted = tile_name(r, c);
    files[right_slot].wanted = right_name;
    files[bottom_slot].wanted = bottom_name;

    std::unordered_map<std::string, std::size_t> slot_of_stem;
    for (std::size_t slot = 0; slot < slot_count; ++slot)
        slot_of_stem.emplace(folded_name(stem_of(files[slot].wanted)), slot);

    std::array<std::string, slot_count> bmp, png;  // the chosen name of each extension
    for (const std::string& name : names) {
        const std::string folded = folded_name(name);
        const auto slot = slot_of_stem.find(stem_of(folded));
        if (slot == slot_of_stem.end()) continue;
        tile_set_file& file = files[slot->second];
        switch (kind_of_extension(folded.substr(slot->first.size()))) {
            case extension_kind::bmp:
                choose(bmp[slot->second], name, file.wanted);
                break;
            case extension_kind::png:
                choose(png[slot->second], name, png_name(file.wanted));
                break;
            case extension_kind::stray:
                file.stray_names.push_back(name);
                break;
            case extension_kind::other:
                file.other_names.push_back(name);
                break;
        }
    }
    for (std::size_t slot = 0; slot < slot_count; ++slot) {
        tile_set_file& file = files[slot];
        file.found = bmp[slot].empty() ? png[slot] : bmp[slot];
        if (!bmp[slot].empty()) file.also_found = png[slot];
        std::sort(file.stray_names.begin(), file.stray_names.end());
        std::sort(file.other_names.begin(), file.other_names.end());
    }
    return files;
}

bool is_tile_set_picture(const std::string& name) {
    static const std::unordered_map<std::string, std::size_t> stems = [] {
        std::unordered_map<std::string, std::size_t> known;
        for (std::int32_t r = 0; r < tile_rows; ++r)
            for (std::int32_t c = 0; c < tile_columns; ++c)
                known.emplace(stem_of(tile_name(r, c)), tile_slot(r, c));
        known.emplace(folded_name(stem_of(right_name)), right_slot);
        known.emplace(folded_name(stem_of(bottom_name)), bottom_slot);
        return known;
    }();
    const std::string folded = folded_name(name);
    const std::string stem = stem_of(folded);
    const std::string extension = folded.substr(stem.size());
    return (extension == ".bmp" || extension == ".png") && stems.contains(stem);
}

// The line for a file of the tile set under a name the tool does not take:
// two extensions (Windows hides the last one, so a player who saves
// "tile_r00_c00.bmp" as PNG there makes "tile_r00_c00.bmp.png"), another
// extension, or none. Where renaming would do, it says to what, and that the
// file there under that name (the old one, which is used no more than the
// other) must go first.
std::string other_name_line(const std::string& folder, const tile_set_file& file,
                            const std::string& other, const char* kind) {
    const std::string stem = file.wanted.substr(0, file.wanted.find('.'));
    const auto last_dot = other.rfind('.');
    const std::string last = last_dot == std::string::npos ? "" : other.substr(last_dot);
    const std::string folded = folded_name(last);
    const bool two_extensions = last_dot != std::string::npos && last_dot > stem.size();
    const std::string path = path_in(folder, other);
    if (two_extensions && (folded == ".bmp" || folded == ".png")) {
        std::string old;
        if (!file.found.empty()) {
            old = ", and remove or rename the old " + file.found +
                  (file.also_found.empty() ? "" : " and " + file.also_found);
        }
        return "Error: Can't use " + path + ": rename it to " + stem + folded + old +
               " (Windows hides the last part of its name, " + last + ").\n";
    }
    return "Error: Can't use " + path + ": " + kind + " must be a BMP or PNG file named " +
           file.wanted + " or " + png_name(file.wanted) + ".\n";
}
