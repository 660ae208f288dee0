#include "bitmap/bitmap_file.hpp"

#include <algorithm>
#include <cstring>
#include <span>
#include <utility>
#include <vector>

#include "bitmap/bitmap_decode.hpp"
#include "bitmap/bmp_format.hpp"
#include "bitmap/picture_kind.hpp"
#include "bitmap/png_format.hpp"

static_assert(first_read_size >= header_read_size);

struct picture_source::state {
    std::string path;
    readable_file file;
    std::vector<std::uint8_t> head;  // the file's first bytes (first_read_size at most)
    bool png = false;                // a PNG file (png_header), else a BMP (format)
    bitmap_format format;
    png_header png_format;
};

picture_source::picture_source() = default;
picture_source::~picture_source() = default;
picture_source::picture_source(picture_source&&) noexcept = default;
picture_source& picture_source::operator=(picture_source&&) noexcept = default;

const std::string& picture_source::path() const {
    static const std::string none;
    return open ? open->path : none;
}
std::int32_t picture_source::width() const {
    return !open ? 0 : open->png ? open->png_format.width : open->format.width;
}
file_stamp picture_source::stamp() const { return open ? open->file.stamp : file_stamp{}; }
std::int32_t picture_source::height() const {
    return !open ? 0 : open->png ? open->png_format.height : open->format.height;
}

namespace {

read_result refused(std::string reason) { return {read_status::refused, std::move(reason)}; }

// Checks the headers of the file `opened` gave `source`; `reason` says why
// it could not be opened.
read_result read_headers(file_open opened, const std::string& reason, picture_source& source) {
    picture_source::state& s = *source.open;
    switch (opened) {
        case file_open::ok:
            break;
        case file_open::absent:
            return {read_status::absent, reason};
        case file_open::unopenable:
            return {read_status::unopenable, reason};
        case file_open::not_a_file:
            return refused(reason);
    }
    const std::uint64_t size = s.file.stamp.size;
    s.head.resize(static_cast<std::size_t>(std::min<std::uint64_t>(size, first_read_size)));
    std::string problem;
    if (!read_at(s.file, 0, s.head, problem)) return refused(problem);
    // The format is known by the file's first bytes, whatever its name says.
    const picture_kind kind = picture_kind_of(s.head);
    if (is_png(s.head)) {
        s.png = true;
        problem = read_png_header(s.head, size, s.png_format);
    } else if (kind == picture_kind::unknown && !s.head.empty()) {
        problem = "it is not a BMP or PNG picture";
    } else if (kind != picture_kind::bmp && kind != picture_kind::unknown) {
        problem =
            std::string("it is a ") + picture_kind_name(kind) + " picture; save it as BMP or PNG";
    } else {
        problem = read_format(s.head, size, s.format);
    }
    if (!problem.empty()) return refused(problem);
    return {};
}

}  // namespace

read_result open_picture(const std::string& path, picture_source& source) {
    source.open = std::make_unique<picture_source::state>();
    source.open->path = path;
    std::string reason;
    const file_open opened = open_for_reading(path, source.open->file, reason);
    return read_headers(opened, reason, source);
}

read_result open_picture(const readable_folder& folder, const std::string& name,
                         const std::string& path, picture_source& source) {
    source.open = std::make_unique<picture_source::state>();
    source.open->path = path;
    std::string reason;
    const file_open opened = open_for_reading(folder, name, source.open->file, reason);
    return read_headers(opened, reason, source);
}

read_result open_picture(readable_file&& file, const std::string& path, picture_source& source) {
    source.open = std::make_unique<picture_source::state>();
    source.open->path = path;
    source.open->file = std::move(file);
    const file_open opened = source.open->file.handle < 0 ? file_open::absent : file_open::ok;
    return read_headers(opened, "there is no such file", source);
}

namespace {

// Reads and decodes the pixels that `format` (the file's own, cropped)
// describes.
read_result read_bmp_pixels(picture_source::state& s, bitmap_format format, pixel_image& image,
                            std::size_t room) {
    // The decoder gets the headers and colour table, then straight after
    // them the stored pixels it needs: those the first read brought already
    // (all of them, for a file as small as a tile), the rest read into place
    // in one go.
    const std::span<const std::uint8_t> head = s.head;
    const std::size_t kept = std::min(format.pixel_offset, head.size());
    const auto needed = static_cast<std::size_t>(pixel_data_needed(format, s.file.stamp.size));
    const std::size_t in_head = std::min(needed, head.size() - kept);
    byte_buffer bytes = make_buffer(kept + needed, room);
    std::memcpy(bytes.data.get(), head.data(), kept);
    std::memcpy(bytes.data.get() + kept, head.data() + kept, in_head);
    std::string problem;
    if (needed > in_head &&
        !read_at(s.file, format.pixel_offset + in_head,
                 {bytes.data.get() + kept + in_head, needed - in_head}, problem))
        return refused(problem);
    if (changed_since_open(s.file))
        return refused("it changed while it was read; try again once it is saved");
    format.pixel_offset = kept;
    decode_pixels(std::move(bytes), format, image, room);
    return {};
}

}  // namespace

namespace {

// Decodes the `crop` of the PNG file of `s`, read as a stream: its first
// bytes from the first read, the rest from the file as the decoder goes.
read_result read_png_pixels(picture_source::state& s, png_crop crop, pixel_image& image,
                            std::size_t room) {
    png_input input;
    input.size = s.file.stamp.size;
    input.read = [&s](std::uint64_t offset, std::span<std::uint8_t> into) {
        std::string problem;
        if (offset < s.head.size()) {
            const auto n = std::min(into.size(), s.head.size() - static_cast<std::size_t>(offset));
            std::memcpy(into.data(), s.head.data() + offset, n);
            offset += n;
            into = into.subspan(n);
        }
        if (!into.empty()) read_at(s.file, offset, into, problem);
        return problem;
    };
    const std::string problem = decode_png(input, crop, image, room);
    if (!problem.empty()) return refused(problem);
    if (changed_since_open(s.file))
        return refused("it changed while it was read; try again once it is saved");
    return {};
}

}  // namespace

read_result read_pixels(picture_source& source, std::int32_t width, std::int32_t height,
                        pixel_image& image, std::size_t room) {
    if (source.open->png) return read_png_pixels(*source.open, {width, height}, image, room);
    bitmap_format format = source.open->format;
    crop_to_lower_left(format, width, height);
    return read_bmp_pixels(*source.open, format, image, room);
}

read_result read_upper_pixels(picture_source& source, std::int32_t width, std::int32_t height,
                              pixel_image& image) {
    if (source.open->png) return read_png_pixels(*source.open, {width, height, true}, image, 0);
    bitmap_format format = source.open->format;
    crop_to_upper_left(format, width, height);
    return read_bmp_pixels(*source.open, format, image, 0);
}

read_result read_picture(const std::string& path, pixel_image& image) {
    picture_source source;
    read_result result = open_picture(path, source);
    if (!result.ok()) return result;
    return read_pixels(source, 0, 0, image);
}

bool bitmap_can_hold(std::int32_t width, std::int32_t height) {
    const std::uint64_t size = pixel_bytes(width, height);
    return size != 0 && size <= max_pixel_bytes - headers_size;
}

namespace {

// Writes a bitmap file through `write`, which gets its parts (header and
// pixel rows) and puts them at `path`.
template <class Write>
write_result write_bitmap_with(Write write, std::int32_t width, std::int32_t height,
                               const std::uint8_t* pixels) {
    const std::uint64_t size = pixel_bytes(width, height);
    if (!bitmap_can_hold(width, height)) {
        return {file_write::failed, "a " + std::to_string(width) + " x " + std::to_string(height) +
                                        " picture does not fit a bitmap"};
    }
    const auto header = encode_header(width, height);
    const std::span<const std::uint8_t> parts[] = {header,
                                                   {pixels, static_cast<std::size_t>(size)}};
    write_result result;
    result.status = write(parts, result.reason);
    return result;
}

}  // namespace

write_result write_bitmap(const std::string& path, std::int32_t width, std::int32_t height,
                          const std::uint8_t* pixels, const previous_check& check) {
    bool kept = false;
    write_result result = write_bitmap_with(
        [&](std::span<const std::span<const std::uint8_t>> parts, std::string& error) {
            return replace_file(path, parts, error, check, &kept);
        },
        width, height, pixels);
    result.kept = kept;
    return result;
}

write_result write_bitmap(write_batch& batch, const std::string& path, std::int32_t width,
                          std::int32_t height, const std::uint8_t* pixels,
                          const previous_check& check) {
    return write_bitmap_with(
        [&](std::span<const std::span<const std::uint8_t>> parts, std::string& error) {
            return batch.write(path, parts, error, check);
        },
        width, height, pixels);
}
