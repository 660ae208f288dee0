// Converting the stored pixels of a checked bitmap file into 24-bit
// bottom-up rows.
#pragma once

#include <cstdint>
#include <functional>
#include <span>

#include "bitmap/bmp_format.hpp"
#include "bitmap/pixel_image.hpp"

// What the alpha channel of the rows converted so far held, for a bitmap
// with an alpha mask: the rows of one picture may be converted a band at a
// time, each band adding to the same tally.
struct alpha_tally {
    std::uint64_t below_full = 0;  // pixels whose alpha is below its full value
    std::int32_t first_x = 0;      // the first of them, from the top left of the picture
    std::int32_t first_y = -1;     // -1: none yet
    bool any_set = false;          // some pixel has an alpha other than 0

    // The pixels less than opaque: none when every alpha was 0 (a writer
    // that left it unset: the picture is opaque).
    transparent_pixels transparent() const;
};

// Writes the pixels of the uncompressed `file` described by `format` (its
// rows from format.pixel_offset, its colour table at format.palette_offset)
// into `into`, format.width x format.height, top-down files turned bottom-up.
// Writes the pixel bytes of every row and nothing else. An index past the
// colour table gives black. Where the format has an alpha mask, adds the
// rows' alpha to `alpha`.
void convert_rows(std::span<const std::uint8_t> file, const bitmap_format& format,
                  const destination_rows& into, alpha_tally& alpha);

// Decodes the run-length coded pixels of `file` into `into`, whose pixels
// the caller has set to 0: pixels that the delta and end codes skip stay
// black. Runs that reach past the end of a row or above the top row are cut
// off there; a stream that stops early ends the picture. An index past the
// colour table gives black. Writes no byte outside the rows' pixels.
void decode_rle(std::span<const std::uint8_t> file, const bitmap_format& format,
                const destination_rows& into);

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
