#include "sheet/previous_files.hpp"

#include <cstdio>
#include <cstring>

#include "bitmap/bitmap_file.hpp"
#include "platform/platform.hpp"
#include "sheet/report.hpp"

bool replaces_other_pixels(const std::string& path, std::int32_t width, std::int32_t height,
                           const std::uint8_t* rows) {
    picture_source source;
    const read_result opened = open_picture(path, source);
    // Nothing there, or nothing that can be opened (no access: the write
    // will say so, and it can't replace the file either).
    if (opened.status == read_status::absent || opened.status == read_status::unopenable)
        return false;
    if (!opened.ok()) return true;
    if (source.width() != width || source.height() != height) return true;
    pixel_image previous;
    if (!read_pixels(source, 0, 0, previous).ok()) return true;
    const std::size_t used = row_bytes(width);
    const auto stride = static_cast<std::size_t>(row_stride(width));
    for (std::int32_t row = 0; row < height; ++row) {
        if (std::memcmp(previous.row(row), rows + static_cast<std::size_t>(row) * stride, used) !=
            0)
            return true;
    }
    return false;
}

bool keep_previous(const std::string& path, bool take_away) {
    std::string reason;
    if (take_away ? move_to_trash(path, reason) : keep_in_trash(path, reason)) return true;
    std::fprintf(stderr,
                 "Error: Can't keep the previous %s in the %s (%s); it was left as it was.\n",
                 path.c_str(), trash_name(), reason.c_str());
    return false;
}

void report_kept(const kept_files& kept, const std::string& folder) {
    if (!kept.any()) return;
    std::vector<std::string> parts;
    if (kept.tiles > 0) {
        parts.push_back(std::to_string(kept.tiles) +
                        (kept.tiles == 1 ? " edited tile" : " edited tiles"));
    }
    parts.insert(parts.end(), kept.others.begin(), kept.others.end());
    std::string what;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) what += i + 1 == parts.size() ? " and " : ", ";
        what += parts[i];
    }
    const bool one = kept.tiles + static_cast<int>(kept.others.size()) == 1;
    std::fprintf(stderr, "%s of %s %s replaced; %s in the %s.\n", what.c_str(),
                 folder_for_people(folder).c_str(), one ? "was" : "were",
                 one ? "its previous version is" : "their previous versions are", trash_name());
}
