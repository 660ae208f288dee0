// PNG pictures: their header, checked before any pixel memory is taken, and
// their pixels decoded into the tool's 24-bit bottom-up rows.
//
// A PNG file is an 8-byte signature and then chunks: a 4-byte length, a
// 4-byte type, the data and a CRC-32 of type and data (all numbers
// big-endian). The first chunk is the header, IHDR:
//
//   offset  size  field
//        0     8  signature            89 50 4E 47 0D 0A 1A 0A ("\x89PNG\r\n\x1a\n")
//        8     4  length of IHDR       13
//       12     4  chunk type           "IHDR"
//       16     4  width                1 to 2^31 - 1
//       20     4  height               1 to 2^31 - 1
//       24     1  bit depth            bits per sample (or per palette index)
//       25     1  colour type          0 grey, 2 RGB, 3 palette, 4 grey + alpha, 6 RGBA
//       26     1  compression method   0 (zlib)
//       27     1  filter method        0
//       28     1  interlace method     0 none, 1 Adam7
//       29     4  CRC-32 of bytes 12 to 28
//
// Bit depths: grey 1, 2, 4, 8, 16; palette 1, 2, 4, 8; the others 8 and 16.
// Later chunks: PLTE (the palette), tRNS (an alpha per palette entry, or the
// one grey or RGB value that is transparent), IDAT (the zlib stream of the
// filtered rows, perhaps split over several chunks) and IEND. Every other
// chunk is skipped: gAMA, cHRM, sRGB and iCCP too, so colours are the
// stored values, as colour profiles in BMPs are ignored.
//
// The chunks are read here, each checked against its CRC-32; the zlib stream
// of the pixel data is unpacked by Wuffs' zlib decoder (third_party/wuffs),
// which checks its Adler-32 and never reads or writes outside the buffers it
// is given; the rows are unfiltered and their samples converted here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "bitmap/pixel_image.hpp"

// True when `head`, the first bytes of a file (4 are enough), says PNG:
// bytes 1 to 3 are "PNG". A file whose signature a transfer as text has
// damaged counts too, so that decode_png can say what happened to it.
bool is_png(std::span<const std::uint8_t> head);

// Bytes from the start of a PNG file to the end of its header chunk.
inline constexpr std::size_t png_header_size = 33;

// What the header chunk of a PNG file says.
struct png_header {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::uint8_t bit_depth = 0;
    std::uint8_t colour_type = 0;
    bool interlaced = false;
};

// Reads and checks the signature and header chunk of a PNG file of
// `file_size` bytes whose first bytes are `head` (png_header_size are
// enough). Returns an empty string and fills `header` when the header is
// sound (its CRC-32 too), describes a picture of at most max_pixel_bytes as
// 24-bit rows, and a file of `file_size` bytes can hold its compressed
// pixels. Otherwise returns a short reason for the player ("it is a broken
// PNG file: ..."; "picture too large") and leaves `header` unspecified.
std::string read_png_header(std::span<const std::uint8_t> head, std::uint64_t file_size,
                            png_header& header);

// Where decode_png reads a PNG file from: a file of `size` bytes whose
// `read` fills `into` with the bytes from `offset` on (never past `size`),
// returning an empty string, or why it could not (a read error).
struct png_input {
    std::uint64_t size = 0;
    std::function<std::string(std::uint64_t offset, std::span<std::uint8_t> into)> read;
};

// The part of a PNG picture a caller keeps: `width` columns from the left,
// `height` rows from the bottom, or from the top when `from_top`. A side of
// 0 or more than the picture's is kept whole.
struct png_crop {
    std::int32_t width = 0;
    std::int32_t height = 0;
    bool from_top = false;
};

// Decodes the PNG file of `input` into `image`: 24-bit rows, bottom row
// first, blue-green-red, each padded with 0 to row_stride(width), in storage
// from make_buffer; only the rows and columns of `crop` are kept, and every
// byte of them is written. The picture
// is the one its IDAT chunks hold: the chunks of an animation (acTL, fcTL,
// fdAT) are skipped, so an animated PNG gives the picture every viewer that
// does not animate shows. Samples of 16 bits become 8 bits rounded to
// nearest, (v * 255 + 32767) / 65535. image.transparent counts the kept
// pixels whose alpha is below full (16-bit alpha below 65535; a tRNS colour
// key counts); their colours are whatever the samples say (black, for a
// key). The file is read as a stream, front to back, and decoded row by
// row: besides the kept pixels it takes two rows of the file's own and a
// few hundred KiB of buffers. The whole pixel data is checked (its CRC-32s
// and Adler-32); a file is refused as soon as a defect shows: chunks before
// the pixels over 16 MiB, pixel data missing, ending before the last row or
// going on past it. Returns an empty string on success, otherwise a short
// reason for the player, and leaves `image` as it was. Throws std::bad_alloc
// when memory runs out.
std::string decode_png(const png_input& input, png_crop crop, pixel_image& image);

// Decodes the lower left into.width x into.height pixels of the PNG file of
// `input` (a side no larger, if the picture's is smaller) into the lower
// left of `into`, as decode_png does, writing the pixel bytes of those rows
// and nothing else; `transparent` counts the pixels decoded that are less
// than opaque. A destination without pixels takes none: nothing is read. On
// a refusal the rows may hold part of the picture; `transparent` is left as
// it was.
std::string decode_png_into(const png_input& input, const destination_rows& into,
                            transparent_pixels& transparent);

// Decodes the PNG file of `input` as decode_png does, but hands the kept
// rows on a band at a time, top band first: `take` gets rows `top` to top +
// band.height - 1 of the picture (counted from its top), bottom-up as every
// picture, each band about `band_size` bytes of 24-bit rows and held in the
// same buffer as the one before, its `transparent` counting its own pixels;
// false from `take` stops the decoding there (no refusal). An interlaced
// picture is complete only after its last pass, and is never held whole:
// each row of each pass comes as a band of one row, that pass's pixels put
// over what `under` fills the row with (so a row comes once for each pass
// that has pixels in it, in the order the passes come). Returns as
// decode_png does.
std::string decode_png_in_bands(
    const png_input& input, png_crop crop, std::size_t band_size,
    const std::function<bool(const pixel_image& band, std::int32_t top)>& take,
    const row_under& under);

// The same for the PNG file `file` held in memory, keeping the lower left
// crop_width x crop_height pixels.
std::string decode_png(std::span<const std::uint8_t> file, std::int32_t crop_width,
                       std::int32_t crop_height, pixel_image& image);
