// The headers of a bitmap file: what they say about its pixels, checked
// against the file before anything is allocated, and the headers of the
// files the tool writes.
//
// Every file the tool writes is an uncompressed 24-bit bitmap with a 14-byte
// file header and a 40-byte info header (all fields little-endian):
//
//   offset  size  field                       written as
//        0     2  signature                   "BM"
//        2     4  file size                   54 + row_stride(width) * height
//        6     4  two reserved fields         0
//       10     4  offset of the pixel rows    54
//       14     4  info header size            40
//       18     4  width in pixels (signed)    width
//       22     4  height in rows (signed)     height (positive: bottom row first)
//       26     2  planes                      1
//       28     2  bits per pixel              24
//       30     4  compression                 0 (none)
//       34     4  size of the pixel rows      row_stride(width) * height
//       38    16  resolutions, colour counts  0
//       54     -  pixel rows, bottom row first, blue-green-red, each row padded
//                 to row_stride(width) bytes
//
// The reader takes more than that.
// After the 14-byte file header (see bitmap_file.hpp) comes an info header
// whose first 4 bytes give its size. The reader takes these sizes:
//
//   size  kind                           width, height    bits  compression
//     12  OS/2 1.x core header           unsigned 16-bit  @24   none
//     16  OS/2 2.x, cut short            signed 32-bit    @28   none
//     40  BITMAPINFOHEADER               signed 32-bit    @28   @30
//     52  V2: 40 + red/green/blue masks  signed 32-bit    @28   @30
//     56  V3: 52 + alpha mask            signed 32-bit    @28   @30
//     64  OS/2 2.x full header           signed 32-bit    @28   @30 (3 and 4 differ)
//    108  V4: colour space               signed 32-bit    @28   @30
//    124  V5: colour profile             signed 32-bit    @28   @30
//
// (offsets from the start of the file). Width is at 18 and height at 22 (at
// 20 for the core header); a negative height means the rows are stored top
// row first. From the 40-byte header on, offset 46 holds the number of
// colours in the table (0: all 2^bits). Bit-field masks (red, green, blue,
// then alpha) sit at offset 54 whether they belong to the info header (52 and
// more bytes) or follow a 40-byte one. The colour table follows the headers
// and masks: 3 bytes (blue, green, red) an entry after a core header, 4 bytes
// otherwise. The pixel rows start at the offset stored at file offset 10.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

inline constexpr std::size_t file_header_size = 14;
inline constexpr std::size_t info_header_size = 40;
inline constexpr std::size_t headers_size = file_header_size + info_header_size;

// The 54 header bytes of a written file of width x height.
std::array<std::uint8_t, headers_size> encode_header(std::int32_t width, std::int32_t height);

// How the stored pixels turn into blue-green-red.
enum class pixel_coding {
    indexed,  // 1, 2, 4 or 8 bits, an index into the colour table
    bgr24,    // 3 bytes: blue, green, red
    masked,   // 16 or 32 bits, channels picked out by bit masks
    rle8,     // run-length coded 8-bit indices
    rle4,     // run-length coded 4-bit indices
    rle24,    // run-length coded blue-green-red (OS/2)
};

// A checked description of the pixels of one file. Every offset and count
// here lies inside the file that read_format checked.
struct bitmap_format {
    std::int32_t width = 0;         // pixels to decode from each row
    std::int32_t height = 0;        // number of rows, always positive
    std::int32_t stored_width = 0;  // pixels each stored row holds
    bool top_down = false;          // the first stored row is the top one
    std::uint32_t bits_per_pixel = 0;
    pixel_coding coding = pixel_coding::bgr24;
    std::array<std::uint32_t, 3> masks{};  // red, green, blue (masked only)
    // Masked only: the alpha channel, where the header gives one (bit fields
    // with a header of 56 bytes or more, or alpha bit fields); 0 for none.
    std::uint32_t alpha_mask = 0;
    std::size_t palette_offset = 0;
    std::size_t palette_entries = 0;  // at most 2^bits, all inside the file
    std::size_t palette_entry_size = 4;
    std::size_t pixel_offset = 0;
    std::size_t source_stride = 0;  // bytes per stored row (uncompressed only)
    std::int32_t rows_above = 0;    // rows of the picture above those described (a crop)
};

// Reads and checks the headers of a bitmap file of `file_size` bytes whose
// first bytes are `file` (the whole file, or at least its first
// header_read_size bytes). Returns an empty string and fills `format` when
// the file holds pixels the reader converts, of at most max_pixel_bytes as
// 24-bit rows, and (uncompressed) all its rows lie inside the file or
// (run-length coded) the picture is no larger than its data can sensibly
// describe. Otherwise returns a short reason and leaves `format` unspecified.
std::string read_format(std::span<const std::uint8_t> file, std::uint64_t file_size,
                        bitmap_format& format);

// Bytes that hold every header and colour table the reader takes: 14 + 124
// + 16 bytes of headers and masks and 256 colours of 4 bytes, rounded up.
inline constexpr std::size_t header_read_size = 4096;

// Narrows `format` to the lower left `width` x `height` pixels of its
// picture (a size of 0 or more than the picture's keeps that side whole).
void crop_to_lower_left(bitmap_format& format, std::int32_t width, std::int32_t height);

// Narrows `format` to the upper left `width` x `height` pixels, as far as
// its storage allows: uncompressed rows are picked from the file, while
// run-length coded ones keep every row (they must be decoded from the first).
void crop_to_upper_left(bitmap_format& format, std::int32_t width, std::int32_t height);

// The bytes from format.pixel_offset that decoding `format` reads, in a file
// of `file_size` bytes: the rows for uncompressed pixels; for run-length
// coded ones, the rest of the file up to what its rows can need.
std::uint64_t pixel_data_needed(const bitmap_format& format, std::uint64_t file_size);

// The most bytes a run-length coded stream needs for `rows` rows of `width`
// pixels: every pixel in absolute runs (at most 3 bytes a pixel, with RLE24),
// a code before every run and at the end of every row, and room to spare for
// the codes that skip pixels. Bytes past it are never read.
constexpr std::uint64_t max_rle_bytes(std::int32_t width, std::int32_t rows) {
    return (8 * static_cast<std::uint64_t>(width) + 16) * static_cast<std::uint64_t>(rows) + 65536;
}

// Most pixels a run-length coded file may declare per byte of file. An
// encoded run takes 2 bytes for at most 255 pixels, so a stream that sets
// every pixel covers fewer than 128 pixels a byte; twice that leaves room for
// pictures that skip part of their area with the delta and end codes, while
// a 100-byte file can claim no more than 25600 pixels.
inline constexpr std::uint64_t max_rle_pixels_per_file_byte = 256;
