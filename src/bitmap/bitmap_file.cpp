#include "bitmap/bitmap_file.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <span>
#include <utility>
#include <vector>

#include "bitmap/bitmap_decode.hpp"
#include "bitmap/bmp_format.hpp"
#include "bitmap/bmp_pixels.hpp"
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

read_result changed_while_read() {
    return refused("it changed while it was read; try again once it is saved");
}

// Reads and decodes the pixels that `format` (the file's own, cropped)
// describes. The bytes are read into `reuse` when it is given and large
// enough (it is then taken over: the picture may keep it, else it is freed).
read_result read_bmp_pixels(picture_source::state& s, bitmap_format format, pixel_image& image,
                            byte_buffer* reuse = nullptr) {
    // The decoder gets the headers and colour table, then straight after
    // them the stored pixels it needs: those the first read brought already
    // (all of them, for a file as small as a tile), the rest read into place
    // in one go.
    const std::span<const std::uint8_t> head = s.head;
    const std::size_t kept = std::min(format.pixel_offset, head.size());
    const auto needed = static_cast<std::size_t>(pixel_data_needed(format, s.file.stamp.size));
    const std::size_t in_head = std::min(needed, head.size() - kept);
    byte_buffer bytes;
    if (reuse != nullptr && reuse->data && reuse->capacity >= kept + needed) {
        bytes = std::move(*reuse);
        bytes.size = kept + needed;
    } else {
        bytes = make_buffer(kept + needed);
    }
    std::memcpy(bytes.data.get(), head.data(), kept);
    std::memcpy(bytes.data.get() + kept, head.data() + kept, in_head);
    std::string problem;
    if (needed > in_head &&
        !read_at(s.file, format.pixel_offset + in_head,
                 {bytes.data.get() + kept + in_head, needed - in_head}, problem))
        return refused(problem);
    if (changed_since_open(s.file)) return changed_while_read();
    format.pixel_offset = kept;
    decode_pixels(std::move(bytes), format, image);
    return {};
}

// Fills `into` with the bytes of the file of `s` from `offset` on: those the
// first read brought from it, the rest read.
bool read_stored(picture_source::state& s, std::uint64_t offset, std::span<std::uint8_t> into,
                 std::string& problem) {
    if (offset < s.head.size()) {
        const auto n = std::min(into.size(), s.head.size() - static_cast<std::size_t>(offset));
        std::memcpy(into.data(), s.head.data() + offset, n);
        offset += n;
        into = into.subspan(n);
    }
    return into.empty() || read_at(s.file, offset, into, problem);
}

// Decodes the run-length coded pixels that `format` describes into `into`
// (format.width x format.height): the whole stream is read first, as the
// rows can only be decoded from the first.
read_result read_rle_into(picture_source::state& s, const bitmap_format& format,
                          const destination_rows& into) {
    // The decoder gets the headers and colour table, then the stream.
    const std::size_t kept = std::min(format.pixel_offset, s.head.size());
    const auto needed = static_cast<std::size_t>(pixel_data_needed(format, s.file.stamp.size));
    const byte_buffer bytes = make_buffer(kept + needed);
    std::memcpy(bytes.data.get(), s.head.data(), kept);
    std::string problem;
    if (!read_stored(s, format.pixel_offset, {bytes.data.get() + kept, needed}, problem))
        return refused(problem);
    for (std::int32_t r = 0; r < into.height; ++r)
        std::memset(into.row(r), 0, row_bytes(into.width));  // skipped pixels are black
    bitmap_format in_bytes = format;
    in_bytes.pixel_offset = kept;
    decode_rle({bytes.data.get(), bytes.size}, in_bytes, into);
    return {};
}

// Converts the uncompressed rows that `format` describes into `into`
// (format.width x format.height) a band of stored rows at a time, each read
// into one buffer after a copy of the headers and colour table, so that the
// file's rows are never held whole beside the picture.
read_result read_bands_into(picture_source::state& s, const bitmap_format& format,
                            const destination_rows& into, alpha_tally& alpha) {
    const std::size_t kept = std::min(format.pixel_offset, s.head.size());
    const auto band_rows = static_cast<std::int32_t>(
        std::clamp<std::size_t>((band_bytes - first_read_size) / format.source_stride, 1,
                                static_cast<std::size_t>(format.height)));
    const byte_buffer bytes =
        make_buffer(kept + static_cast<std::size_t>(band_rows) * format.source_stride);
    std::memcpy(bytes.data.get(), s.head.data(), kept);
    std::string problem;
    for (std::int32_t done = 0; done < format.height; done += band_rows) {
        bitmap_format part = format;
        part.height = std::min(band_rows, format.height - done);
        const std::size_t stored = static_cast<std::size_t>(part.height) * format.source_stride;
        if (!read_stored(
                s, format.pixel_offset + static_cast<std::size_t>(done) * format.source_stride,
                {bytes.data.get() + kept, stored}, problem))
            return refused(problem);
        part.pixel_offset = kept;
        // The stored rows go down from the top, or up from the bottom.
        const std::int32_t lowest = format.top_down ? format.height - done - part.height : done;
        part.rows_above += format.height - lowest - part.height;
        convert_rows({bytes.data.get(), kept + stored}, part, into.rows_from(lowest, part.height),
                     alpha);
    }
    return {};
}

// Decodes the pixels that `format` (the file's own, cropped to the lower
// left of `into`) describes into the lower left of `into`, writing their
// pixel bytes and nothing else; `padding_is_ours`: the bytes between the
// rows may be written too (a picture of the reader's own, whose padding the
// stored rows may bring as they stand).
read_result read_bmp_into(picture_source::state& s, const bitmap_format& format,
                          const destination_rows& into, bool padding_is_ours,
                          transparent_pixels& transparent) {
    const destination_rows rows = {into.bottom_row, into.stride, format.width, format.height};
    const auto needed = static_cast<std::size_t>(pixel_data_needed(format, s.file.stamp.size));
    alpha_tally alpha;
    read_result result;
    std::string problem;
    if (format.source_stride == 0) {
        result = read_rle_into(s, format, rows);
    } else if (format.coding == pixel_coding::bgr24 && !format.top_down &&
               format.source_stride == into.stride &&
               (padding_is_ours || format.source_stride == row_bytes(format.width))) {
        // The stored rows are the destination's, bytes between them and
        // all: read into place in one go.
        if (!read_stored(s, format.pixel_offset, {into.bottom_row, needed}, problem))
            result = refused(problem);
    } else if (format.pixel_offset + needed <= s.head.size()) {
        convert_rows(s.head, format, rows, alpha);  // the first read brought them all
    } else {
        result = read_bands_into(s, format, rows, alpha);
    }
    if (!result.ok()) return result;
    if (changed_since_open(s.file)) return changed_while_read();
    transparent = alpha.transparent();
    return {};
}

// Reads `into.size()` bytes of the file of `s` from `offset`, as
// read_stored does. Empty, or why not.
std::string read_part(picture_source::state& s, std::uint64_t offset,
                      std::span<std::uint8_t> into) {
    std::string problem;
    read_stored(s, offset, into, problem);
    return problem;
}

// Rows of at most `bytes_a_row` bytes that make one band.
std::int32_t rows_a_band(std::size_t bytes_a_row, std::int32_t height) {
    return static_cast<std::int32_t>(
        std::clamp<std::size_t>(band_bytes / bytes_a_row, 1, static_cast<std::size_t>(height)));
}

// A band of `rows` rows of 24-bit pixels, `width` wide.
pixel_image band_of(std::int32_t width, std::int32_t rows) {
    pixel_image band;
    band.width = width;
    band.stride = row_stride(width);
    band.storage = make_buffer(static_cast<std::size_t>(pixel_bytes(width, rows)));
    return band;
}

// Reads the run-length coded rows that `format` describes a band at a time
// (bottom first, as they are coded), the codes a chunk at a time.
read_result read_rle_bands(picture_source::state& s, const bitmap_format& format,
                           const band_taker& take) {
    const std::int32_t band_rows =
        rows_a_band(static_cast<std::size_t>(row_stride(format.width)), format.height);
    pixel_image band = band_of(format.width, band_rows);
    const std::uint64_t stream_size = pixel_data_needed(format, s.file.stamp.size);
    // A code takes at most 768 bytes; the chunk holds many.
    byte_buffer chunk = make_buffer(
        static_cast<std::size_t>(std::clamp<std::uint64_t>(stream_size, 1024, 256 * 1024)));
    std::string problem;
    const stored_reader read = [&](std::uint64_t offset, std::span<std::uint8_t> into) {
        problem = read_part(s, offset, into);
        if (problem.empty() && changed_since_open(s.file)) problem = changed_while_read().reason;
        return problem.empty();
    };
    const rle_band_taker taken = [&](const pixel_image& rows, std::int32_t lowest) {
        return take(rows, format.rows_above + format.height - lowest - rows.height);
    };
    decode_rle_in_bands(s.head, format, stream_size, read, {chunk.data.get(), chunk.size}, band,
                        band_rows, taken);
    if (!problem.empty()) return refused(problem);
    return {};
}

// Reads the rows of a bitmap with an alpha mask a band at a time, each
// converted into one buffer, and judges the transparent pixels over all
// the rows read.
read_result read_masked_bands(picture_source::state& s, const bitmap_format& format,
                              const band_taker& take, transparent_pixels& transparent) {
    const std::int32_t band_rows = rows_a_band(
        std::max(format.source_stride, static_cast<std::size_t>(row_stride(format.width))),
        format.height);
    byte_buffer stored = make_buffer(static_cast<std::size_t>(band_rows) * format.source_stride);
    pixel_image band = band_of(format.width, band_rows);
    alpha_tally alpha;
    for (std::int32_t done = 0; done < format.height; done += band_rows) {
        bitmap_format part = format;
        part.height = std::min(band_rows, format.height - done);
        part.pixel_offset = 0;
        part.rows_above += format.top_down ? done : format.height - done - part.height;
        const std::span<std::uint8_t> bytes(
            stored.data.get(), static_cast<std::size_t>(part.height) * format.source_stride);
        std::string problem = read_part(
            s, format.pixel_offset + static_cast<std::uint64_t>(done) * format.source_stride,
            bytes);
        if (!problem.empty()) return refused(problem);
        if (changed_since_open(s.file)) return changed_while_read();
        band.height = part.height;
        convert_rows(bytes, part, rows_of(band), alpha);
        if (!take(band, part.rows_above)) break;
    }
    transparent = alpha.transparent();
    return {};
}

// Reads the rows that `format` describes a band at a time, as
// read_in_bands does. A band whose stored rows are already the tool's
// layout is the bytes read, without a copy: the next band is read into the
// same buffer.
read_result read_bmp_bands(picture_source::state& s, const bitmap_format& format,
                           const band_taker& take, transparent_pixels& transparent) {
    transparent = {};
    if (format.source_stride == 0) return read_rle_bands(s, format, take);
    if (format.alpha_mask != 0) return read_masked_bands(s, format, take, transparent);
    // A band's bytes, with the first read's bytes before them (at most),
    // take band_bytes.
    const std::size_t widest =
        std::max(format.source_stride, static_cast<std::size_t>(row_stride(format.width)));
    const auto band_rows = static_cast<std::int32_t>(std::clamp<std::size_t>(
        (band_bytes - first_read_size) / widest, 1, static_cast<std::size_t>(format.height)));
    byte_buffer reused =
        make_buffer(first_read_size + static_cast<std::size_t>(band_rows) * format.source_stride);
    for (std::int32_t done = 0; done < format.height; done += band_rows) {
        bitmap_format part = format;
        part.height = std::min(band_rows, format.height - done);
        part.pixel_offset += static_cast<std::size_t>(done) * format.source_stride;
        // The stored rows go down from the top, or up from the bottom.
        part.rows_above += format.top_down ? done : format.height - done - part.height;
        pixel_image band;
        read_result result = read_bmp_pixels(s, part, band, &reused);
        if (!result.ok()) return result;
        const bool more = take(band, part.rows_above);
        // A band decoded without a copy starts past the headers read with it.
        if (band.offset != 0) reused = std::move(band.storage);
        if (!more) break;
    }
    return {};
}

}  // namespace

namespace {

// The PNG file of `s` as decode_png reads it: its first bytes from the
// first read, the rest from the file as the decoder goes.
png_input png_input_of(picture_source::state& s) {
    png_input input;
    input.size = s.file.stamp.size;
    input.read = [&s](std::uint64_t offset, std::span<std::uint8_t> into) {
        return read_part(s, offset, into);
    };
    return input;
}

read_result png_read_result(picture_source::state& s, const std::string& problem) {
    if (!problem.empty()) return refused(problem);
    if (changed_since_open(s.file)) return changed_while_read();
    return {};
}

}  // namespace

read_result read_pixels(picture_source& source, std::int32_t width, std::int32_t height,
                        pixel_image& image) {
    picture_source::state& s = *source.open;
    if (s.png) return png_read_result(s, decode_png(png_input_of(s), {width, height}, image));
    bitmap_format format = s.format;
    crop_to_lower_left(format, width, height);
    pixel_image read;
    read.width = format.width;
    read.height = format.height;
    read.stride = row_stride(format.width);
    read.storage = make_buffer(static_cast<std::size_t>(pixel_bytes(read.width, read.height)));
    clear_padding(read);
    const read_result result = read_bmp_into(s, format, rows_of(read), true, read.transparent);
    if (result.ok()) image = std::move(read);
    return result;
}

read_result read_pixels_into(picture_source& source, const destination_rows& into,
                             transparent_pixels& transparent) {
    if (into.width <= 0 || into.height <= 0) return {};
    picture_source::state& s = *source.open;
    if (s.png) return png_read_result(s, decode_png_into(png_input_of(s), into, transparent));
    bitmap_format format = s.format;
    crop_to_lower_left(format, into.width, into.height);
    return read_bmp_into(s, format, into, false, transparent);
}

read_result read_in_bands(picture_source& source, std::int32_t width, std::int32_t height,
                          bool from_top, const band_taker& take, const row_under& under,
                          transparent_pixels* transparent) {
    picture_source::state& s = *source.open;
    transparent_pixels found;
    read_result result;
    if (s.png) {
        const png_crop crop{width, height, from_top};
        result = png_read_result(s, decode_png_in_bands(
                                        png_input_of(s), crop, band_bytes,
                                        [&](const pixel_image& band, std::int32_t top) {
                                            add_transparent(found, band.transparent);
                                            return take(band, top);
                                        },
                                        under));
    } else {
        bitmap_format format = s.format;
        if (from_top) {
            crop_to_upper_left(format, width, height);
        } else {
            crop_to_lower_left(format, width, height);
        }
        result = read_bmp_bands(s, format, take, found);
    }
    if (transparent != nullptr) *transparent = found;
    return result;
}

void add_transparent(transparent_pixels& all, const transparent_pixels& band) {
    if (band.count == 0) return;
    if (all.count == 0 || band.first_y < all.first_y ||
        (band.first_y == all.first_y && band.first_x < all.first_x)) {
        all.first_x = band.first_x;
        all.first_y = band.first_y;
    }
    all.count += band.count;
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

// The bytes of the bitmap file of a picture, in parts: its header, then its
// packed rows as one part (`stride` 0, padding as it stands) or each row
// `stride` bytes apart as a part, followed by its padding as 0 bytes.
// (The first part points into the header: the parts stay where they are
// made.)
struct bitmap_bytes {
    bitmap_bytes(std::int32_t width, std::int32_t height, const std::uint8_t* pixels,
                 std::size_t stride)
        : header(encode_header(width, height)) {
        static constexpr std::uint8_t zeros[4] = {};
        parts.emplace_back(header);
        if (stride == 0) {
            parts.emplace_back(pixels, static_cast<std::size_t>(pixel_bytes(width, height)));
            return;
        }
        const auto packed = static_cast<std::size_t>(row_stride(width));
        const std::size_t used = row_bytes(width);
        parts.reserve(1 + 2 * static_cast<std::size_t>(height));
        for (std::int32_t row = 0; row < height; ++row) {
            parts.emplace_back(pixels + static_cast<std::size_t>(row) * stride, used);
            parts.emplace_back(zeros, packed - used);
        }
    }
    bitmap_bytes(const bitmap_bytes&) = delete;
    bitmap_bytes& operator=(const bitmap_bytes&) = delete;

    std::array<std::uint8_t, headers_size> header;
    std::vector<std::span<const std::uint8_t>> parts;
};

// Writes a bitmap file through `write`, which gets its parts and puts them
// at `path`.
template <class Write>
write_result write_bitmap_with(Write write, std::int32_t width, std::int32_t height,
                               const std::uint8_t* pixels, std::size_t stride) {
    if (!bitmap_can_hold(width, height)) {
        return {file_write::failed, "a " + std::to_string(width) + " x " + std::to_string(height) +
                                        " picture does not fit a bitmap"};
    }
    const bitmap_bytes bytes(width, height, pixels, stride);
    write_result result;
    result.status =
        write(std::span<const std::span<const std::uint8_t>>(bytes.parts), result.reason);
    return result;
}

}  // namespace

bool holds_bitmap(const readable_file& file, std::int32_t width, std::int32_t height,
                  const std::uint8_t* pixels, std::size_t stride) {
    if (!bitmap_can_hold(width, height) ||
        file.stamp.size != headers_size + pixel_bytes(width, height))
        return false;
    const bitmap_bytes bytes(width, height, pixels, stride);
    // The file is read a band at a time, each band compared with the parts
    // it covers.
    const std::size_t band = std::min<std::uint64_t>(band_bytes, file.stamp.size);
    byte_buffer stored = make_buffer(band);
    std::uint64_t offset = 0;
    std::size_t part = 0, in_part = 0;
    std::string error;
    while (offset < file.stamp.size) {
        const auto size =
            static_cast<std::size_t>(std::min<std::uint64_t>(band, file.stamp.size - offset));
        if (!read_at(file, offset, {stored.data.get(), size}, error)) return false;
        for (std::size_t at = 0; at < size;) {
            const std::span<const std::uint8_t> left = bytes.parts[part].subspan(in_part);
            const std::size_t n = std::min(left.size(), size - at);
            if (std::memcmp(left.data(), stored.data.get() + at, n) != 0) return false;
            at += n;
            in_part += n;
            if (in_part == bytes.parts[part].size()) {
                ++part;
                in_part = 0;
            }
        }
        offset += size;
    }
    return !changed_since_open(file);
}

write_result write_bitmap(const std::string& path, std::int32_t width, std::int32_t height,
                          const std::uint8_t* pixels, const previous_check& check) {
    bool kept = false;
    write_result result = write_bitmap_with(
        [&](std::span<const std::span<const std::uint8_t>> parts, std::string& error) {
            return replace_file(path, parts, error, check, &kept);
        },
        width, height, pixels, 0);
    result.kept = kept;
    return result;
}

write_result write_bitmap(write_batch& batch, const std::string& path, std::int32_t width,
                          std::int32_t height, const std::uint8_t* pixels,
                          const previous_check& check) {
    return write_bitmap(batch, path, width, height, pixels, 0, check);
}

write_result write_bitmap(write_batch& batch, const std::string& path, std::int32_t width,
                          std::int32_t height, const std::uint8_t* pixels, std::size_t stride,
                          const previous_check& check) {
    return write_bitmap_with(
        [&](std::span<const std::span<const std::uint8_t>> parts, std::string& error) {
            return batch.write(path, parts, error, check);
        },
        width, height, pixels, stride);
}
