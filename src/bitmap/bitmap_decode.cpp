#include "bitmap/bitmap_decode.hpp"

#include <utility>

namespace {

std::uint32_t get_u16(const std::uint8_t* at) {
    return static_cast<std::uint32_t>(at[0]) | static_cast<std::uint32_t>(at[1]) << 8;
}

std::uint32_t get_u32(const std::uint8_t* at) { return get_u16(at) | get_u16(at + 2) << 16; }

// The fields the reader looks at; the rest of the headers is skipped.
struct bitmap_header {
    std::uint32_t pixel_offset;
    std::uint32_t info_size;
    std::int32_t width;
    std::int32_t height;
    std::uint32_t bits_per_pixel;
    std::uint32_t compression;
};

bitmap_header decode_header(const std::uint8_t* b) {
    return {.pixel_offset = get_u32(b + 10),
            .info_size = get_u32(b + 14),
            .width = static_cast<std::int32_t>(get_u32(b + 18)),
            .height = static_cast<std::int32_t>(get_u32(b + 22)),
            .bits_per_pixel = get_u16(b + 28),
            .compression = get_u32(b + 30)};
}

// Empty when `h` describes 24-bit bottom-up rows that lie inside a file of
// `file_size` bytes; otherwise the reason.
std::string header_problem(const bitmap_header& h, std::uint64_t file_size) {
    if (h.info_size < info_header_size) return "unsupported info header size " + std::to_string(h.info_size);
    if (file_header_size + std::uint64_t{h.info_size} > file_size) return "file is shorter than its headers";
    if (h.compression != 0) return "compressed pixels (compression " + std::to_string(h.compression) + ")";
    if (h.bits_per_pixel != 24) return std::to_string(h.bits_per_pixel) + " bits per pixel, not 24";
    if (h.width <= 0) return "width is not positive";
    if (h.height == 0) return "height is 0";
    if (h.height < 0) return "rows are stored top-down";
    const std::uint64_t size = pixel_bytes(h.width, h.height);
    if (size > max_pixel_bytes) return "picture too large";
    if (h.pixel_offset < file_header_size + h.info_size || h.pixel_offset > file_size ||
        file_size - h.pixel_offset < size)
        return "pixel data is shorter than its rows need";
    return {};
}

}  // namespace

std::string decode_bitmap(byte_buffer file, pixel_image& image) {
    if (file.size < headers_size) return "file is shorter than its headers";
    const std::uint8_t* b = file.data.get();
    if (b[0] != 'B' || b[1] != 'M') return "no BM signature";
    const bitmap_header h = decode_header(b);
    std::string problem = header_problem(h, file.size);
    if (!problem.empty()) return problem;
    image.storage = std::move(file);
    image.offset = h.pixel_offset;
    image.width = h.width;
    image.height = h.height;
    image.stride = row_stride(h.width);
    return {};
}
