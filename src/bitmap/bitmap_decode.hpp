// Turning the bytes of a bitmap file into 24-bit bottom-up rows.
//
// Taken: info headers of 12, 16, 40, 52, 56, 64, 108 and 124 bytes; rows
// stored bottom-up or top-down; 1, 2, 4 and 8 bits per pixel through a colour
// table; 16 and 32 bits with the default 5-5-5 and 8-8-8 layouts or any
// contiguous bit-field masks, each channel scaled to 8 bits rounded to
// nearest; 24 bits; RLE8, RLE4 and (OS/2) RLE24 compression. Alpha is
// dropped from the colours; where the header gives an alpha mask, the pixels
// less than opaque are counted (pixel_image::transparent, see
// bmp_pixels.hpp). An index past the colour table gives black, and so do pixels that
// run-length codes skip. Refused with a reason: Huffman 1D, JPEG, PNG and
// other compressions, other bit depths (64 among them), other header sizes,
// top-down compressed rows, and any file whose rows the file cannot hold.
// bmp_format.hpp describes the headers.
#pragma once

#include <string>

#include "bitmap/bmp_format.hpp"
#include "bitmap/pixel_image.hpp"

// Decodes the whole file in `file` into `image`. Returns an empty string on
// success, otherwise a short reason ("it is not a BMP picture", "width is not
// positive", ...) for the caller's one-line error, and leaves `image` as it
// was. Takes the buffer so that a plain 24-bit bottom-up file becomes the
// image without a copy (image.offset then skips the headers); anything else
// is converted into a new buffer of pixel_bytes(width, height) with padding
// bytes 0. Never reads outside `file`, and never allocates more than the file
// can fill.
std::string decode_bitmap(byte_buffer file, pixel_image& image);

// Decodes the pixels that `format` (checked by read_format, perhaps cropped)
// describes in `file`, as decode_bitmap does once the headers are checked.
// `file` holds at least the headers, the colour table and
// pixel_data_needed(format) bytes from format.pixel_offset.
void decode_pixels(byte_buffer file, const bitmap_format& format, pixel_image& image);
