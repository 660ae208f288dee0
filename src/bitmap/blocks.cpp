/*
 * Moves rectangles of 3-byte pixels between images of different strides: cutting and pasting turn
 * a position into a byte offset and share one row-by-row copier.
 */
#include "bitmap/blocks.hpp"

#include <cstring>

#include "bitmap/pixel_image.hpp"

namespace {

// Byte offset of pixel (x, y) in rows of `stride` bytes, in 64 bits.
std::ptrdiff_t offset_of(std::int32_t x, std::int32_t y, std::int32_t stride) {
    // Widened before multiplying: row 50,000 at a stride of 60,000 starts at byte 3,000,000,000,
    // past a 32-bit int.
    return static_cast<std::ptrdiff_t>(y) * stride + 3 * static_cast<std::ptrdiff_t>(x);
}

// The two areas must not overlap, since each row goes through memcpy.
void copy_rows(const std::uint8_t* from, std::ptrdiff_t from_stride, std::uint8_t* to,
               std::ptrdiff_t to_stride, std::int32_t w, std::int32_t h) {
    const auto row_bytes = 3 * static_cast<std::size_t>(w);
    for (std::int32_t i = 0; i < h; ++i)
        std::memcpy(to + i * to_stride, from + i * from_stride, row_bytes);
}

}  // namespace

void cut_block(const std::uint8_t* source, std::int32_t x, std::int32_t y, std::int32_t w,
               std::int32_t h, std::int32_t source_stride, std::uint8_t* destination) {
    // A negative w would become a huge unsigned row length in copy_rows.
    if (w <= 0 || h <= 0) return;
    copy_rows(source + offset_of(x, y, source_stride), source_stride, destination, row_stride(w), w,
              h);
}

void clear_row_padding(std::uint8_t* rows, std::int32_t w, std::int32_t h) {
    if (w <= 0 || h <= 0) return;
    const std::ptrdiff_t stride = row_stride(w);
    const std::ptrdiff_t pixel_bytes_per_row = 3 * static_cast<std::ptrdiff_t>(w);
    // Rows end on a 4-byte boundary: w = 4 fills its 12 bytes, while w = 5 uses 15 of 16 and
    // leaves one to clear.
    if (stride == pixel_bytes_per_row) return;
    for (std::int32_t i = 0; i < h; ++i)
        std::memset(rows + i * stride + pixel_bytes_per_row, 0,
                    static_cast<std::size_t>(stride - pixel_bytes_per_row));
}

void paste_part(const std::uint8_t* source, std::int32_t source_stride, std::int32_t x,
                std::int32_t y, std::int32_t w, std::int32_t h, std::int32_t destination_stride,
                std::uint8_t* destination) {
    if (w <= 0 || h <= 0) return;
    // Only the destination is offset; stepping by source_stride skips whatever lies right of the w
    // pixels taken.
    copy_rows(source, source_stride, destination + offset_of(x, y, destination_stride),
              destination_stride, w, h);
}
