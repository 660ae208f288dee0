#include "bitmap/bitmap_file.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <span>

#include "bitmap/bitmap_decode.hpp"
#include "platform/platform.hpp"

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

void free_bytes::operator()(std::uint8_t* bytes) const { std::free(bytes); }

byte_buffer make_buffer(std::size_t size) {
    auto* bytes = static_cast<std::uint8_t*>(std::malloc(size == 0 ? 1 : size));
    if (bytes == nullptr) throw std::bad_alloc();
    return {std::unique_ptr<std::uint8_t[], free_bytes>(bytes), size};
}

void grow_buffer(byte_buffer& buffer, std::size_t size) {
    if (size <= buffer.size) return;
    // realloc moves the pages of a large block rather than copying them.
    auto* bytes = static_cast<std::uint8_t*>(std::realloc(buffer.data.get(), size));
    if (bytes == nullptr) throw std::bad_alloc();
    static_cast<void>(buffer.data.release());
    buffer.data.reset(bytes);
    buffer.size = size;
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

read_status read_bitmap(const std::string& path, pixel_image& image) {
    byte_buffer file;
    std::string problem;
    switch (read_whole_file(path, file, problem)) {
        case file_read::absent:
            return read_status::absent;
        case file_read::unopenable:
            return read_status::unopenable;
        case file_read::failed:
            break;
        case file_read::ok:
            problem = decode_bitmap(std::move(file), image);
            if (problem.empty()) return read_status::ok;
            break;
    }
    std::fprintf(stderr, "Error: Can't read %s: %s.\n", path.c_str(), problem.c_str());
    return read_status::rejected;
}

bool write_bitmap(const std::string& path, std::int32_t width, std::int32_t height,
                  const std::uint8_t* pixels) {
    const std::uint64_t size = pixel_bytes(width, height);
    if (size == 0 || size > max_pixel_bytes - headers_size) {
        std::fprintf(stderr, "Error: Can't write %s: a %d x %d picture does not fit a bitmap.\n",
                     path.c_str(), width, height);
        return false;
    }
    const auto header = encode_header(width, height);
    const std::span<const std::uint8_t> parts[] = {header,
                                                   {pixels, static_cast<std::size_t>(size)}};
    std::string error;
    switch (replace_file(path, parts, error)) {
        case file_write::ok:
            return true;
        case file_write::cannot_create:
            std::fprintf(stderr, "Error: Can't open %s for writing.\n", path.c_str());
            return false;
        case file_write::failed:
            break;
    }
    std::fprintf(stderr, "Error: Can't write %s: %s.\n", path.c_str(), error.c_str());
    return false;
}
