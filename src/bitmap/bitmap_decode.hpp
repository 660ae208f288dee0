// Turning the bytes of a bitmap file into 24-bit bottom-up rows.
#pragma once

#include <string>

#include "bitmap/bitmap_file.hpp"

// Decodes the whole file in `file` into `image`. Returns an empty string on
// success, otherwise a short reason ("no BM signature", "width is not
// positive", ...) for the caller's one-line error. Takes the buffer so that a
// plain 24-bit bottom-up file becomes the image without a copy. Never reads
// outside `file`, and never allocates more than the file can fill.
std::string decode_bitmap(byte_buffer file, pixel_image& image);
