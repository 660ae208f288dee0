// Converting the stored pixels of a checked bitmap file into 24-bit
// bottom-up rows.
#pragma once

#include <cstdint>
#include <span>

#include "bitmap/bmp_format.hpp"
#include "bitmap/pixel_image.hpp"

// Writes the pixels of the uncompressed `file` described by `format` into the
// rows of `image` (width, height, stride and pixel_bytes of storage set by the
// caller), top-down files turned bottom-up. Writes every byte of every row,
// padding as 0. An index past the colour table gives black. Where the format
// has an alpha mask, sets image.transparent to the pixels whose alpha is
// below full, unless the alpha is 0 in every pixel (a writer that left it
// unset); otherwise to none.
void convert_rows(std::span<const std::uint8_t> file, const bitmap_format& format,
                  pixel_image& image);

// Decodes the run-length coded pixels of `file` into the rows of `image`,
// which the caller has set up as for convert_rows and filled with 0: pixels
// that the delta and end codes skip stay black. Runs that reach past the end
// of a row or above the top row are cut off there; a stream that stops early
// ends the picture. An index past the colour table gives black.
void decode_rle(std::span<const std::uint8_t> file, const bitmap_format& format,
                pixel_image& image);
