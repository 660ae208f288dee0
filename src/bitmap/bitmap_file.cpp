#include "bitmap/bitmap_file.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <span>

#include "bitmap/bitmap_decode.hpp"

namespace {

void put_u16(std::uint8_t* at, std::uint32_t value) {
    at[0] = static_cast<std::uint8_t>(value);
    at[1] = static_cast<std::uint8_t>(value >> 8);
}

void put_u32(std::uint8_t* at, std::uint32_t value) {
    put_u16(at, value);
    put_u16(at + 2, value >> 16);
}

}  // namespace

std::int32_t row_stride(std::int32_t width) { return (3 * width + 3) / 4 * 4; }

std::uint64_t pixel_bytes(std::int32_t width, std::int32_t height) {
    if (width <= 0 || height <= 0) return 0;
    const std::uint64_t stride = (3 * static_cast<std::uint64_t>(width) + 3) / 4 * 4;
    return stride * static_cast<std::uint64_t>(height);
}

void free_bytes::operator()(std::uint8_t* bytes) const { free_pixels(bytes); }

byte_buffer make_buffer(std::size_t size, std::size_t room) {
    if (room > SIZE_MAX - size) throw std::bad_alloc();
    auto* bytes = allocate_pixels(size + room);
    if (bytes == nullptr) throw std::bad_alloc();
    return {std::unique_ptr<std::uint8_t[], free_bytes>(bytes), size, size + room};
}

void grow_buffer(byte_buffer& buffer, std::size_t size) {
    if (size <= buffer.size) return;
    if (size <= buffer.capacity) {
        buffer.size = size;
        return;
    }
    byte_buffer grown = make_buffer(size);
    std::memcpy(grown.data.get(), buffer.data.get(), buffer.size);
    buffer = std::move(grown);
}

byte_buffer make_filled_buffer(std::size_t size, std::uint8_t fill) {
    byte_buffer buffer = make_buffer(size);
    std::memset(buffer.data.get(), fill, size);
    return buffer;
}

std::array<std::uint8_t, headers_size> encode_header(std::int32_t width, std::int32_t height) {
    const auto image_size = static_cast<std::uint32_t>(pixel_bytes(width, height));
    std::array<std::uint8_t, headers_size> h{};  // reserved, resolutions, colour counts: 0
    h[0] = 'B';
    h[1] = 'M';
    put_u32(&h[2], static_cast<std::uint32_t>(headers_size) + image_size);  // file size
    put_u32(&h[10], static_cast<std::uint32_t>(headers_size));              // pixel offset
    put_u32(&h[14], static_cast<std::uint32_t>(info_header_size));
    put_u32(&h[18], static_cast<std::uint32_t>(width));
    put_u32(&h[22], static_cast<std::uint32_t>(height));
    put_u16(&h[26], 1);   // planes
    put_u16(&h[28], 24);  // bits per pixel
    put_u32(&h[34], image_size);
    return h;
}

namespace {

read_status reject(const std::string& path, const std::string& problem) {
    std::fprintf(stderr, "Error: Can't read %s: %s.\n", path.c_str(), problem.c_str());
    return read_status::rejected;
}

}  // namespace

void report_unopenable(const std::string& path) {
    std::fprintf(stderr, "Error: Can't open %s for reading.\n", path.c_str());
}

read_status open_bitmap(const std::string& path, bitmap_source& source) {
    source.path = path;
    switch (open_for_reading(path, source.file)) {
        case file_open::ok:
            break;
        case file_open::absent:
            return read_status::absent;
        case file_open::unopenable:
            return read_status::unopenable;
        case file_open::not_a_file:
            return reject(path, "it is not a regular file");
    }
    const std::uint64_t size = source.file.stamp.size;
    source.head.resize(static_cast<std::size_t>(std::min<std::uint64_t>(size, first_read_size)));
    std::string problem;
    if (!read_at(source.file, 0, source.head, problem)) return reject(path, problem);
    problem = read_format(source.head, size, source.format);
    if (!problem.empty()) return reject(path, problem);
    return read_status::ok;
}

read_status read_pixels(bitmap_source& source, std::int32_t width, std::int32_t height,
                        pixel_image& image, std::size_t room) {
    bitmap_format format = source.format;
    crop_to_lower_left(format, width, height);
    // The decoder gets the headers and colour table, then straight after
    // them the stored pixels it needs: those the first read brought already
    // (all of them, for a file as small as a tile), the rest read into place
    // in one go.
    const std::span<const std::uint8_t> head = source.head;
    const std::size_t kept = std::min(format.pixel_offset, head.size());
    const auto needed = static_cast<std::size_t>(pixel_data_needed(format, source.file.stamp.size));
    const std::size_t in_head = std::min(needed, head.size() - kept);
    byte_buffer bytes = make_buffer(kept + needed, room);
    std::memcpy(bytes.data.get(), head.data(), kept);
    std::memcpy(bytes.data.get() + kept, head.data() + kept, in_head);
    std::string problem;
    if (needed > in_head &&
        !read_at(source.file, format.pixel_offset + in_head,
                 {bytes.data.get() + kept + in_head, needed - in_head}, problem))
        return reject(source.path, problem);
    if (changed_since_open(source.file))
        return reject(source.path, "it changed while it was read; try again once it is saved");
    format.pixel_offset = kept;
    decode_pixels(std::move(bytes), format, image, room);
    return read_status::ok;
}

read_status read_bitmap(const std::string& path, pixel_image& image) {
    bitmap_source source;
    const read_status status = open_bitmap(path, source);
    if (status != read_status::ok) return status;
    return read_pixels(source, 0, 0, image);
}

namespace {

// Says what became of the file at `path`, in one line when it was not written.
write_result report_write(const std::string& path, file_write result, const std::string& error) {
    switch (result) {
        case file_write::ok:
            return write_result::written;
        case file_write::cannot_create:
            std::fprintf(stderr, "Error: Can't open %s for writing: %s.\n", path.c_str(),
                         error.c_str());
            return write_result::failed;
        case file_write::read_only:
            std::fprintf(stderr, "Error: %s is read-only; it was left as it was.\n", path.c_str());
            return write_result::failed;
        case file_write::failed:
        case file_write::no_room:
            break;
    }
    std::fprintf(stderr, "Error: Can't write %s: %s.\n", path.c_str(), error.c_str());
    return result == file_write::no_room ? write_result::out_of_room : write_result::failed;
}

}  // namespace

void begin_bitmap_batch() { begin_write_batch(); }

write_result finish_bitmap_batch() {
    write_result worst = write_result::written;
    for (const unfinished_file& file : finish_write_batch()) {
        const write_result result = report_write(file.path, file.result, file.error);
        if (worst != write_result::out_of_room) worst = result;
    }
    return worst;
}

write_result write_bitmap(const std::string& path, std::int32_t width, std::int32_t height,
                          const std::uint8_t* pixels) {
    const std::uint64_t size = pixel_bytes(width, height);
    if (size == 0 || size > max_pixel_bytes - headers_size) {
        std::fprintf(stderr, "Error: Can't write %s: a %d x %d picture does not fit a bitmap.\n",
                     path.c_str(), width, height);
        return write_result::failed;
    }
    const auto header = encode_header(width, height);
    const std::span<const std::uint8_t> parts[] = {header,
                                                   {pixels, static_cast<std::size_t>(size)}};
    std::string error;
    const file_write result = replace_file(path, parts, error);
    return report_write(path, result, error);
}
