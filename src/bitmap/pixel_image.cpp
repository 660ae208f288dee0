#include "bitmap/pixel_image.hpp"

#include <cstdint>
#include <cstring>
#include <new>

#include "platform/platform.hpp"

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
