/*
 * Compares a file about to be replaced with the pixels that will take its place, keeps files in
 * the Trash, and words the lines that tell of it. differs_from_rows does each comparison:
 * differs_from_block wraps it as a check handed to the write, which passes in the open file, while
 * replaces_other_pixels opens the path itself. Doubt counts as a difference, so a file that opens
 * but can't be read as a picture is treated as worth keeping.
 */
#include "sheet/previous_files.hpp"

#include <cstdio>
#include <cstring>

#include "bitmap/bitmap_file.hpp"
#include "platform/platform.hpp"
#include "sheet/report.hpp"

namespace {

// True when the open `file` is not exactly the width x height picture whose
// stored rows start at `rows`, `stride` bytes apart.
bool differs_from_rows(readable_file& file, const std::uint8_t* rows, std::size_t stride,
                       std::int32_t width, std::int32_t height) {
    picture_source source;
    if (!open_picture(std::move(file), {}, source).ok()) return true;
    // Must come before the reading: the row arithmetic below uses `height` for both pictures and
    // stays inside `rows` only when the sizes agree.
    if (source.width() != width || source.height() != height) return true;
    // Read a band of rows at a time, so that a large file is never held
    // whole beside the pixels it is compared with; the first difference
    // ends the reading.
    const std::size_t used = row_bytes(width);
    bool differs = false;
    const read_result read = read_in_bands(
        source, 0, 0, true,
        [&](const pixel_image& band, std::int32_t top) {
            for (std::int32_t i = 0; i < band.height && !differs; ++i) {
                // Band row i is the picture's row top + band.height - 1 - i
                // from the top, stored row height - top - band.height + i.
                const auto row = static_cast<std::size_t>(height - top - band.height + i);
                // With height 100 and a first band of 16 rows, top is 0: band row 0 is stored row
                // 84 and band row 15 is stored row 99, the top of the picture. Only `used` bytes
                // are compared, which leaves the padding out.
                differs = std::memcmp(band.row(i), rows + row * stride, used) != 0;
            }
            return !differs;
        },
        [&](std::int32_t top, std::span<std::uint8_t> row) {
            // Hands over the expected picture's own row, counted from the top: for height 100, top
            // 0 copies stored row 99.
            std::memcpy(row.data(), rows + static_cast<std::size_t>(height - 1 - top) * stride,
                        row.size());
        });
    // A read that fails part way has compared only some rows, so it counts as different too.
    return differs || !read.ok();
}

}  // namespace

previous_check differs_from_block(const pixel_image& image, std::int32_t x, std::int32_t y,
                                  std::int32_t w, std::int32_t h) {
    // The row pointer is worked out when the check runs, not when it is made, so the pixels
    // compared are those `image` holds at that time.
    return [&image, x, y, w, h](readable_file& file) {
        // The stride is that of the whole image, not of the block, so that a tile cut from a wide
        // sheet steps down the sheet's rows.
        return differs_from_rows(file, image.row(y) + row_bytes(x),
                                 static_cast<std::size_t>(image.stride), w, h);
    };
}

bool put_picture_in_place(const std::string& path, const pixel_image& image,
                          const previous_check& check, bool& kept) {
    write_result written = write_bitmap(path, image.width, image.height, image.pixels(), check);
    // Set even when the write fails, so the caller should look at the result before telling of a
    // kept file.
    kept = written.kept;
    if (written.status == file_write::folder_refused) written.status = file_write::cannot_create;
    report_write(path, written);
    return written.written() && folders_flushed_or_reported();
}

bool replaces_other_pixels(const std::string& path, std::int32_t width, std::int32_t height,
                           const std::uint8_t* rows) {
    readable_file file;
    std::string reason;
    if (open_for_reading(path, file, reason) != file_open::ok) return false;
    // Here `rows` has no image to give its stride, so it must be laid out with the stride of a
    // picture exactly `width` wide.
    return differs_from_rows(file, rows, static_cast<std::size_t>(row_stride(width)), width,
                             height);
}

bool keep_previous(const std::string& path) {
    std::string reason;
    if (keep_in_trash(path, reason)) return true;
    report_write(path, {file_write::not_kept, reason, false});
    return false;
}

bool take_to_trash(const std::string& path) {
    std::string reason;
    if (move_to_trash(path, reason)) return true;
    report_write(path, {file_write::not_kept, reason, false});
    return false;
}

void report_kept(const kept_files& kept, const std::string& folder) {
    if (!kept.copies.empty()) {
        std::string names;
        // Names three copies at most: four give "a, b, c, ...", while the count in the line stays
        // the full one.
        for (std::size_t i = 0; i < kept.copies.size() && i < 3; ++i)
            names += (i > 0 ? ", " : "") + kept.copies[i];
        if (kept.copies.size() > 3) names += ", ...";
        const bool one = kept.copies.size() == 1;
        const char* what = kept.copies_are_tiles ? (one ? "copy of a tile" : "copies of tiles")
                                                 : (one ? "copy" : "copies");
        std::fprintf(stderr, "%zu other %s (%s) %s moved to the %s.\n", kept.copies.size(), what,
                     names.c_str(), one ? "was" : "were", trash_name());
    }
    // any() leaves the copies out, so a folder where only copies were taken away gets the first
    // line alone.
    if (!kept.any()) return;
    std::vector<std::string> parts;
    if (kept.tiles > 0) {
        parts.push_back(std::to_string(kept.tiles) +
                        (kept.tiles == 1 ? " edited tile" : " edited tiles"));
    }
    parts.insert(parts.end(), kept.others.begin(), kept.others.end());
    std::string what;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        // The last part is joined by "and", the earlier ones by commas: "5 edited tiles, Right.bmp
        // and Bottom.bmp".
        if (i > 0) what += i + 1 == parts.size() ? " and " : ", ";
        what += parts[i];
    }
    // Counts files, not parts: 5 edited tiles are a single part but still need "were".
    const bool one = kept.tiles + static_cast<int>(kept.others.size()) == 1;
    std::fprintf(stderr, "%s of %s %s replaced; %s in the %s.\n", what.c_str(),
                 folder_for_people(folder).c_str(), one ? "was" : "were",
                 one ? "its previous version is" : "their previous versions are", trash_name());
}
