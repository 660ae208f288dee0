// Copying rectangles of pixels between a large image (a sheet or a canvas,
// given by its first byte and its row stride) and a packed one (rows of
// row_stride(w) bytes). Positions count x in pixels from the left and y in
// stored rows from the bottom. Only pixel bytes are copied: row padding on
// either side is neither read into the other nor written. The callers keep
// the rectangles inside both images.
#pragma once

#include <cstddef>
#include <cstdint>

// Copies the w x h rectangle at (x, y) of `source` into the packed `destination`.
void cut_block(const std::uint8_t* source, std::int32_t x, std::int32_t y, std::int32_t w,
               std::int32_t h, std::int32_t source_stride, std::uint8_t* destination);

// Sets the padding bytes at the end of each of the `h` packed rows of a
// `w` pixels wide picture to 0 (cut_block leaves them as they were).
void clear_row_padding(std::uint8_t* rows, std::int32_t w, std::int32_t h);

// Copies the lowest `h` rows, `w` pixels each from the left, of an image with
// rows of `source_stride` bytes to (x, y) of `destination`: a whole packed
// picture (source_stride = row_stride(w)), or the part of a larger one that
// fits.
void paste_part(const std::uint8_t* source, std::int32_t source_stride, std::int32_t x,
                std::int32_t y, std::int32_t w, std::int32_t h, std::int32_t destination_stride,
                std::uint8_t* destination);
