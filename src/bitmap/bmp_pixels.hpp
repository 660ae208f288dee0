// Converting the stored pixels of a checked bitmap file into 24-bit
// bottom-up rows.
#pragma once

#include <cstdint>
#include <functional>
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

// What the alpha channel of the rows converted so far held, over every band
// of a picture converted a band at a time.
struct alpha_tally {
    std::uint64_t below_full = 0;  // pixels whose alpha is below its full value
    std::int32_t first_x = 0;      // the first of them, from the top left of the picture
    std::int32_t first_y = -1;     // -1: none yet
    bool any_set = false;          // some pixel has an alpha other than 0
};

// Converts rows as convert_rows does, for a band of a picture (`format` the
// band's rows, rows_above placing them), adding their alpha to `tally`;
// image.transparent is left as it was.
void convert_rows_tallied(std::span<const std::uint8_t> file, const bitmap_format& format,
                          pixel_image& image, alpha_tally& tally);

// The transparent pixels of the rows `tally` has seen, judged over all of
// them: none when the alpha is 0 in every pixel.
transparent_pixels judged_transparent(const alpha_tally& tally);

// Decodes the run-length coded pixels of `file` into the rows of `image`,
// which the caller has set up as for convert_rows and filled with 0: pixels
// that the delta and end codes skip stay black. Runs that reach past the end
// of a row or above the top row are cut off there; a stream that stops early
// ends the picture. An index past the colour table gives black.
void decode_rle(std::span<const std::uint8_t> file, const bitmap_format& format,
                pixel_image& image);

// Reads the bytes of a file at `offset` into all of `into`; false when the
// read failed.
using stored_reader = std::function<bool(std::uint64_t offset, std::span<std::uint8_t> into)>;

// Takes one band of rows decoded by decode_rle_in_bands: the picture's
// stored rows from `lowest` (0: the bottom row) to lowest + band.height - 1.
// Returns false to stop the decoding there.
using rle_band_taker = std::function<bool(const pixel_image& band, std::int32_t lowest)>;

// Decodes the run-length coded pixels that `format` describes exactly as
// decode_rle does, without holding the stream or the picture whole: `head`
// holds the file's first bytes (every header and the colour table), the
// `stream_size` bytes of codes from format.pixel_offset are read through
// `read` a `chunk` at a time (the chunk larger than one code, 768 bytes),
// and the rows go into `band` (width and stride set, storage for
// `band_rows` rows), which is handed to `take` bottom first once the codes
// have left it; the bands past the last code are handed on black. False
// when a read failed or `take` stopped.
bool decode_rle_in_bands(std::span<const std::uint8_t> head, const bitmap_format& format,
                         std::uint64_t stream_size, const stored_reader& read,
                         std::span<std::uint8_t> chunk, pixel_image& band, std::int32_t band_rows,
                         const rle_band_taker& take);
