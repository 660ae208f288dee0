// The bitmap files of a tile sheet and its tile set folder.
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
// The reader takes more than that (see bitmap_decode.hpp), but always hands
// back this layout.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bitmap/bmp_format.hpp"
#include "bitmap/pixel_image.hpp"
#include "platform/platform.hpp"

inline constexpr std::size_t file_header_size = 14;
inline constexpr std::size_t info_header_size = 40;
inline constexpr std::size_t headers_size = file_header_size + info_header_size;

// The size fields of a bitmap are 32-bit: no picture the tool reads or writes
// has more pixel bytes than this.
inline constexpr std::uint64_t max_pixel_bytes = 0x7FFFFFFF;

// Bytes per stored row of a 24-bit picture `width` pixels wide, padded to a
// multiple of 4: 288 for 96, 2624 for 874, 16 for 5.
std::int32_t row_stride(std::int32_t width);

// 64-bit byte count of `height` rows of `width` pixels; no overflow for any
// 32-bit width and height (negative ones count as 0).
std::uint64_t pixel_bytes(std::int32_t width, std::int32_t height);

// The 54 header bytes of a written file of width x height.
std::array<std::uint8_t, headers_size> encode_header(std::int32_t width, std::int32_t height);

enum class read_status { ok, absent, unopenable, rejected };

// Reads the bitmap at `path` into `image` as 24-bit bottom-up rows.
// absent: there is no such file; unopenable: something is there that can't be
// opened as a file (a folder, no access). Nothing is printed for either: the
// caller decides what they mean.
// rejected: the file is not a picture the tool can take; one line naming the
// file and the reason has been printed to the standard error stream.
read_status read_bitmap(const std::string& path, pixel_image& image);

// The one line for a picture file that is missing or can't be opened.
void report_unopenable(const std::string& path);

// The first read of a picture file: every header and colour table (see
// header_read_size), and the whole of a tile file (20,790 bytes), which so
// costs one read.
inline constexpr std::size_t first_read_size = 32 * 1024;
static_assert(first_read_size >= header_read_size);

// A bitmap file whose headers have been read and checked, its pixels not yet
// read (but for those the first read brought). Opening reads only the first
// first_read_size bytes, whatever the file's size, so a file that is not a
// picture, or whose headers claim more than it holds, costs no more than that.
struct bitmap_source {
    std::string path;
    readable_file file;
    bitmap_format format;
    std::vector<std::uint8_t> head;  // the file's first bytes (first_read_size at most)
};

// Opens the bitmap at `path` and checks its headers; the statuses are read_bitmap's.
read_status open_bitmap(const std::string& path, bitmap_source& source);

// Reads and decodes the lower left `width` x `height` pixels of the picture
// of `source` (all of a side that is no larger), reading only the stored
// bytes they need. ok, or rejected with one line printed (a read failed, or
// the file changed while it was read). `room`: bytes of capacity to leave
// after the picture's storage, for a caller that grows it in place.
read_status read_pixels(bitmap_source& source, std::int32_t width, std::int32_t height,
                        pixel_image& image, std::size_t room = 0);

enum class write_result {
    written,
    failed,       // this file was not written; the next may be
    out_of_room,  // the disk, or a limit on file size, is full: no later file would fit
};

// Writes width x height pixels (rows of row_stride(width) bytes, padding
// bytes written as they stand) as a bitmap file at `path`. The file is
// written beside its target, flushed to the disk and renamed over it only
// when complete, so a failure (or a power cut) leaves an existing file
// untouched. On failure prints one line that names the file and says why.
write_result write_bitmap(const std::string& path, std::int32_t width, std::int32_t height,
                          const std::uint8_t* pixels);

// Bitmaps written as one batch, flushed to the disk together at its end (see
// begin_write_batch): between begin_bitmap_batch and finish_bitmap_batch,
// write_bitmap reports only what fails while the file is written;
// finish_bitmap_batch puts every file in place and prints a line for each
// that could not be finished (written when all were).
void begin_bitmap_batch();
write_result finish_bitmap_batch();
