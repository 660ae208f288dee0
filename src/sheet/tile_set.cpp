#include "sheet/tile_set.hpp"

#include <algorithm>
#include <unordered_map>

namespace {

std::string lower_case(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

// The part of a name before its first '.': "tile_r00_c00" for
// "tile_r00_c00.bmp.png" (Explorer hides the last extension, so a picture
// renamed there keeps its own).
std::string stem_of(const std::string& name) { return name.substr(0, name.find('.')); }

}  // namespace

std::string png_name(const std::string& wanted) { return stem_of(wanted) + ".png"; }

namespace {

// Of two names for one file, the one to read: the exact name, else the first
// in byte order.
void choose(std::string& chosen, const std::string& name, const std::string& exact) {
    if (chosen.empty() || name == exact || (chosen != exact && name < chosen)) chosen = name;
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
        slot_of_stem.emplace(lower_case(stem_of(files[slot].wanted)), slot);

    std::array<std::string, slot_count> bmp, png;  // the chosen name of each extension
    for (const std::string& name : names) {
        const std::string folded = lower_case(name);
        const auto slot = slot_of_stem.find(stem_of(folded));
        if (slot == slot_of_stem.end()) continue;
        tile_set_file& file = files[slot->second];
        const std::string extension = folded.substr(slot->first.size());
        if (extension == ".bmp") {
            choose(bmp[slot->second], name, file.wanted);
        } else if (extension == ".png") {
            choose(png[slot->second], name, png_name(file.wanted));
        } else {
            file.other_formats.push_back(name);
        }
    }
    for (std::size_t slot = 0; slot < slot_count; ++slot) {
        tile_set_file& file = files[slot];
        file.found = bmp[slot].empty() ? png[slot] : bmp[slot];
        if (!bmp[slot].empty()) file.also_found = png[slot];
        std::sort(file.other_formats.begin(), file.other_formats.end());
    }
    return files;
}

bool is_tile_set_picture(const std::string& name) {
    static const std::unordered_map<std::string, std::size_t> stems = [] {
        std::unordered_map<std::string, std::size_t> known;
        for (std::int32_t r = 0; r < tile_rows; ++r)
            for (std::int32_t c = 0; c < tile_columns; ++c)
                known.emplace(stem_of(tile_name(r, c)), tile_slot(r, c));
        known.emplace(lower_case(stem_of(right_name)), right_slot);
        known.emplace(lower_case(stem_of(bottom_name)), bottom_slot);
        return known;
    }();
    const std::string folded = lower_case(name);
    const std::string stem = stem_of(folded);
    const std::string extension = folded.substr(stem.size());
    return (extension == ".bmp" || extension == ".png") && stems.contains(stem);
}
