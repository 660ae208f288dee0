// The byte buffers the tool keeps pictures in, and a picture in the layout
// every part of the tool works in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>

// The pixels of a decoded picture that were less than opaque (alpha below
// its full value), as its decoder found them: how many, and the first in
// reading order, x and y counted from the top left of the whole picture
// (of the file, not of a part cut from it). A decoder counts only the pixels
// it decoded; `count` 0 leaves first_x and first_y 0. What to do about them
// is the caller's choice: the 24-bit rows hold the colours as stored.
struct transparent_pixels {
    std::uint64_t count = 0;
    std::int32_t first_x = 0;
    std::int32_t first_y = 0;
};

// A heap buffer of bytes: `size` in use, room for `capacity` (a buffer used
// again for fewer bytes keeps its capacity). make_buffer leaves the bytes as
// they come (the caller writes every one); make_filled_buffer sets them all.
// Both throw std::bad_alloc when memory runs out. Buffers of 2 MiB or more
// come from the platform's memory for pictures (huge pages on Linux).
struct free_bytes {
    void operator()(std::uint8_t* bytes) const;
};
struct byte_buffer {
    std::unique_ptr<std::uint8_t[], free_bytes> data;
    std::size_t size = 0;
    std::size_t capacity = 0;
};
byte_buffer make_buffer(std::size_t size);
byte_buffer make_filled_buffer(std::size_t size, std::uint8_t fill);

// The size fields of a bitmap are 32-bit: no picture the tool reads or writes
// has more pixel bytes than this.
inline constexpr std::uint64_t max_pixel_bytes = 0x7FFFFFFF;

// Bytes of pixels in one row of a 24-bit picture `width` pixels wide,
// without padding: 288 for 96, 2622 for 874.
constexpr std::size_t row_bytes(std::int32_t width) {
    return width <= 0 ? 0 : 3 * static_cast<std::size_t>(width);
}

// Bytes per stored row of a 24-bit picture `width` pixels wide, padded to a
// multiple of 4: 288 for 96, 2624 for 874, 16 for 5.
std::int32_t row_stride(std::int32_t width);

// 64-bit byte count of `height` rows of `width` pixels; no overflow for any
// 32-bit width and height (negative ones count as 0).
std::uint64_t pixel_bytes(std::int32_t width, std::int32_t height);

// A picture as a 24-bit bottom-up bitmap stores it: `height` rows of
// `stride` bytes, bottom row first, blue-green-red, starting `offset` bytes
// into `storage` (a reader may keep the file's own buffer and skip its header).
struct pixel_image {
    byte_buffer storage;
    std::size_t offset = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::int32_t stride = 0;
    transparent_pixels transparent;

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

// Rows of 24-bit pixels that a decoder writes into and the caller owns (a
// picture of its own, or a part of a larger one such as the sheet): `height`
// rows of `width` pixels, bottom row first, blue-green-red, the bottom row's
// first byte at `bottom_row` and each row `stride` bytes after the one below
// it. A decoder writes the 3 x width pixel bytes of each row and nothing
// else: the bytes between rows (the padding of a picture, the rest of a
// sheet's row) are not its own.
struct destination_rows {
    std::uint8_t* bottom_row = nullptr;
    std::size_t stride = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;

    // The first byte of row `r` (0: the bottom row); 0 <= r < height.
    std::uint8_t* row(std::int32_t r) const {
        return bottom_row + static_cast<std::size_t>(r) * stride;
    }
    // The `rows` rows from row `first` up, as rows of their own.
    destination_rows rows_from(std::int32_t first, std::int32_t rows) const {
        return {row(first), stride, width, rows};
    }
};

// Fills `row` with the pixels that row `top` (counted from the top) of a
// picture read in bands lies over: those it is compared with, or pasted
// over. An interlaced PNG comes a pass at a time, each of its rows handed
// on with one pass's pixels over what this gives.
using row_under = std::function<void(std::int32_t top, std::span<std::uint8_t> row)>;

// All the rows of `image`, as a destination.
destination_rows rows_of(pixel_image& image);

// Sets the padding bytes after each row of `image` to 0.
void clear_padding(pixel_image& image);
