/*
 * Works out the sizes of 24-bit rows and pictures, and allocates, wraps and tidies the buffers
 * holding them.
 */
#include "bitmap/pixel_image.hpp"

#include <cstdint>
#include <cstring>
#include <new>

#include "platform/platform.hpp"

// The sum is 32-bit: widths above 715827881 overflow it, so check the size with pixel_bytes first.
std::int32_t row_stride(std::int32_t width) { return (3 * width + 3) / 4 * 4; }

std::uint64_t pixel_bytes(std::int32_t width, std::int32_t height) {
    if (width <= 0 || height <= 0) return 0;
    // Widened before multiplying, so the product can't wrap.
    const std::uint64_t stride = (3 * static_cast<std::uint64_t>(width) + 3) / 4 * 4;
    return stride * static_cast<std::uint64_t>(height);
}

void free_bytes::operator()(std::uint8_t* bytes) const { free_pixels(bytes); }

byte_buffer make_buffer(std::size_t size) {
    auto* bytes = allocate_pixels(size);
    if (bytes == nullptr) throw std::bad_alloc();
    // The deleter pairs allocate_pixels with free_pixels; plain delete[] would not match.
    return {std::unique_ptr<std::uint8_t[], free_bytes>(bytes), size, size};
}

byte_buffer make_filled_buffer(std::size_t size, std::uint8_t fill) {
    byte_buffer buffer = make_buffer(size);
    std::memset(buffer.data.get(), fill, size);
    return buffer;
}

destination_rows rows_of(pixel_image& image) {
    return {image.pixels(), static_cast<std::size_t>(image.stride), image.width, image.height};
}

void clear_padding(pixel_image& image) {
    const std::size_t used = row_bytes(image.width);
    const auto stride = static_cast<std::size_t>(image.stride);
    // Widths divisible by 4 have no padding; 874 leaves 2624 - 2622 = 2 bytes a row.
    if (used == stride) return;
    for (std::int32_t r = 0; r < image.height; ++r)
        std::memset(image.row(r) + used, 0, stride - used);
}
