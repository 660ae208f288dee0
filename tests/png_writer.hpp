// A small PNG writer for the tests: stored (uncompressed) deflate blocks,
// CRC-32 and Adler-32 computed here, so that the files it makes are an
// oracle independent of the decoder.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "test_support.hpp"

std::uint32_t crc32_of(const std::uint8_t* data, std::size_t size);
void append_be32(bytes& out, std::uint32_t value);
// Appends a chunk of `type` with `data` and its CRC-32.
void append_chunk(bytes& file, const std::string& type, const bytes& data);
// A zlib stream of `raw` in stored (uncompressed) deflate blocks.
bytes zlib_stored(const bytes& raw);
int channels_of(std::uint8_t colour_type);

// A picture to write: samples at the file's bit depth, top row first.
struct png_picture {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::uint8_t colour_type = 2;
    std::uint8_t depth = 8;
    bool interlaced = false;
    std::vector<std::uint16_t> samples;  // width * height * channels
    bytes palette;                       // PLTE: red, green, blue an entry
    bytes transparency;                  // tRNS; empty: none
    std::uint8_t filter = 0;             // the filter type byte of every row (0: none)
    std::size_t idat_size = 1 << 30;     // the pixel data is split into IDAT chunks this large

    int channels() const { return channels_of(colour_type); }
    std::uint16_t sample(std::int32_t x, std::int32_t y, int c) const {
        return samples[static_cast<std::size_t>((y * width + x) * channels() + c)];
    }
    std::uint16_t& sample(std::int32_t x, std::int32_t y, int c) {
        return samples[static_cast<std::size_t>((y * width + x) * channels() + c)];
    }
};

// The data of an IHDR chunk.
bytes png_header_chunk(std::uint32_t width, std::uint32_t height, std::uint8_t depth,
                       std::uint8_t colour_type, bool interlaced);

// The 8-byte PNG signature.
extern const bytes png_signature_bytes;

// A whole PNG file of `p` (with a gAMA chunk, which readers ignore).
bytes encode_png(const png_picture& p);

// A PNG of width x height whose samples are all 0 (every row filtered with
// None), its pixel data `zlib_zeros`: a picture of gigabytes in a file of
// 1/160 of that.
bytes zero_png(std::uint32_t width, std::uint32_t height, std::uint8_t depth,
               std::uint8_t colour_type);

// One frame of an animated PNG (APNG): a picture placed at x, y of the
// picture the file's header describes.
struct apng_frame {
    png_picture picture;
    std::uint32_t x = 0;
    std::uint32_t y = 0;
};

// An animated PNG whose IDAT chunks hold `p` (the picture of the file, which
// a viewer that does not animate shows): with `p` as the animation's first
// frame when `idat_is_frame`, else as the default image outside it, then
// `frames` in fcTL and fdAT chunks, in that order.
bytes encode_apng(const png_picture& p, bool idat_is_frame, const std::vector<apng_frame>& frames);

// The generated picture test_pixels(width, height, seed) as an 8-bit RGBA
// PNG (alpha 255 everywhere, as pixel-art editors save opaque art), or as
// 8-bit RGB when `alpha` is false.
bytes test_png(std::int32_t width, std::int32_t height, std::uint32_t seed = 0, bool alpha = true);
// The same picture before it is encoded, for a test to change its kind.
png_picture test_png_picture(std::int32_t width, std::int32_t height, std::uint32_t seed = 0,
                             bool alpha = true);
