// The byte buffers the tool keeps pictures in, and a picture in the layout
// every part of the tool works in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

// A heap buffer of bytes: `size` in use, room for `capacity`. make_buffer
// leaves the bytes as they come (the caller writes every one), with `room`
// bytes of capacity beyond them for a buffer that is to grow;
// make_filled_buffer sets them all; grow_buffer makes a buffer longer,
// keeping its bytes: within its capacity at no cost, beyond it by a copy.
// All three throw std::bad_alloc when memory runs out.
struct free_bytes {
    void operator()(std::uint8_t* bytes) const;
};
struct byte_buffer {
    std::unique_ptr<std::uint8_t[], free_bytes> data;
    std::size_t size = 0;
    std::size_t capacity = 0;
};
byte_buffer make_buffer(std::size_t size, std::size_t room = 0);
byte_buffer make_filled_buffer(std::size_t size, std::uint8_t fill);
void grow_buffer(byte_buffer& buffer, std::size_t size);

// A picture as a 24-bit bottom-up bitmap stores it: `height` rows of
// `stride` bytes, bottom row first, blue-green-red, starting `offset` bytes
// into `storage` (a reader may keep the file's own buffer and skip its header).
struct pixel_image {
    byte_buffer storage;
    std::size_t offset = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t stride = 0;

    std::uint8_t* pixels() { return storage.data.get() + offset; }
    const std::uint8_t* pixels() const { return storage.data.get() + offset; }
    // The first byte of stored row `r` (0: the bottom row); 0 <= r < height.
    std::uint8_t* row(std::int32_t r) { return pixels() + row_offset(r); }
    const std::uint8_t* row(std::int32_t r) const { return pixels() + row_offset(r); }

private:
    std::size_t row_offset(std::int32_t r) const {
        return static_cast<std::size_t>(r) * static_cast<std::size_t>(stride);
    }
};
