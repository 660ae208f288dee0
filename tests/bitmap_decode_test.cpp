// The reader's conversions, built from small files made here: every header
// size, bit depth, mask layout and run-length code; the refusals, one defect
// each; a tile folder saved by several kinds of editor that rebuilds into
// the same sheet as plain 24-bit tiles; and pictures of every kind decoded
// into rows a caller owns, which keep every byte around them.
#include "bitmap/bitmap_decode.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "bitmap/bitmap_file.hpp"
#include "bitmap/png_format.hpp"
#include "png_writer.hpp"
#include "sheet/commands.hpp"
#include "sheet/layout.hpp"
#include "test_support.hpp"

namespace {

using bgr = std::array<std::uint8_t, 3>;

// ---- a small bitmap encoder, for the kinds of file editors save ----

struct bmp_spec {
    // Picks the field layout in encode_bmp: 12 gives the core header with 16-bit sizes and 3-byte
    // colour entries, and from 40 on the compression, data size and colour count are written as
    // well. With 16 those three have no place in the file, so setting `compression` or
    // `colours_used` in the spec then has no effect.
    std::uint32_t info_size = 40;
    std::int32_t width = 0;
    // The sign goes into the header as it stands and does not reorder `data`. Whoever fills the
    // spec must store the rows in the matching order, usually by passing pack_rows the positive
    // height and `top_down` true.
    std::int32_t height = 0;  // negative: top-down
    std::uint32_t bits = 24;
    std::uint32_t compression = 0;
    std::vector<bgr> palette{};      // written after the headers (and masks)
    // A value of 0 or more is written even where it contradicts the palette, which lets a case
    // declare 16 colours while it stores 5, or declare 0 while it stores 256.
    std::int64_t colours_used = -1;  // -1: the palette's size
    // Offset 54 is the end of a 40-byte info header (14 + 40). With that header the masks follow
    // it and push the colour table back; with 52 bytes or more they fall on fields inside the
    // header.
    std::vector<std::uint32_t>
        masks{};            // red, green, blue[, alpha]: at 54, in the header or after it
    std::uint32_t gap = 0;  // unused bytes before the pixels
    bytes data{};           // the stored rows or the run-length stream
};

// The whole file for `s`.
bytes encode_bmp(const bmp_spec& s) {
    const bool core = s.info_size == 12;
    const std::size_t entry = core ? 3 : 4;
    // With a 40-byte header and three masks this is 54 + 12 = 66, which beats 14 + 40 = 54, so the
    // colour table starts after the masks. With a 124-byte header and four masks it is 70, below
    // 14 + 124 = 138, and the table starts after the header.
    const std::size_t masks_end = s.masks.empty() ? 0 : 54 + 4 * s.masks.size();
    const std::size_t table = std::max<std::size_t>(14 + s.info_size, masks_end);
    const std::size_t pixels = table + entry * s.palette.size() + s.gap;
    // Zero filling matters: fields that are not set below, the gap, and the fourth byte of 4-byte
    // colour entries all stay 0.
    bytes f(pixels + s.data.size(), 0);
    f[0] = 'B';
    f[1] = 'M';
    put_u32(f, 2, static_cast<std::uint32_t>(f.size()));
    put_u32(f, 10, static_cast<std::uint32_t>(pixels));
    put_u32(f, 14, s.info_size);
    if (core) {
        // Width and height are 16-bit fields in the core header, which moves the planes and bit
        // depth to offsets 22 and 24 instead of 26 and 28. A case that patches bytes after
        // encoding has to use the offsets of its own header size.
        put_u16(f, 18, static_cast<std::uint32_t>(s.width));
        put_u16(f, 20, static_cast<std::uint32_t>(s.height));
        put_u16(f, 22, 1);
        put_u16(f, 24, s.bits);
    } else {
        // A negative height is stored as its two's complement, so -3 becomes 0xFFFFFFFD, which
        // marks the rows as top-down.
        put_u32(f, 18, static_cast<std::uint32_t>(s.width));
        put_u32(f, 22, static_cast<std::uint32_t>(s.height));
        put_u16(f, 26, 1);
        put_u16(f, 28, s.bits);
    }
    // A 16-byte info header ends at offset 30, where the colour table then begins. Writing the
    // compression there would land in the table's place, so shorter headers skip these fields.
    if (s.info_size >= 40) {
        put_u32(f, 30, s.compression);
        put_u32(f, 34, static_cast<std::uint32_t>(s.data.size()));
        put_u32(f, 46,
                static_cast<std::uint32_t>(s.colours_used < 0 ? s.palette.size() : s.colours_used));
    }
    for (std::size_t m = 0; m < s.masks.size(); ++m) put_u32(f, 54 + 4 * m, s.masks[m]);
    // Entries are 3 bytes apart in a core header file and 4 otherwise, but 3 bytes are copied in
    // both cases, in blue, green, red order.
    for (std::size_t i = 0; i < s.palette.size(); ++i) {
        std::copy(s.palette[i].begin(), s.palette[i].end(), f.begin() + table + entry * i);
    }
    std::copy(s.data.begin(), s.data.end(), f.begin() + pixels);
    return f;
}

// Stored rows of raw pixel values `bits` wide (leftmost pixel in the high
// bits below 8 bits, little-endian above), padded to 4 bytes; `raw` takes x
// and y counted from the top.
bytes pack_rows(std::int32_t width, std::int32_t height, std::uint32_t bits, bool top_down,
                const std::function<std::uint32_t(std::int32_t, std::int32_t)>& raw) {
    // Rounds the row up to whole 32-bit words. 5 pixels of 24 bits are 120 bits, (120 + 31) / 32 =
    // 4 words, 16 bytes; 13 pixels of 1 bit still take one word, 4 bytes.
    const std::size_t stride = (static_cast<std::size_t>(width) * bits + 31) / 32 * 4;
    bytes rows(stride * height, 0);
    for (std::int32_t i = 0; i < height; ++i) {
        // `raw` is asked for the same picture in both orders; just the place of the row changes.
        // In a bottom-up picture of 3 rows, stored row 0 is y = 2.
        const std::int32_t y = top_down ? i : height - 1 - i;
        std::uint8_t* row = rows.data() + i * stride;
        for (std::int32_t x = 0; x < width; ++x) {
            const std::uint32_t v = raw(x, y);
            if (bits < 8) {
                const std::size_t bit = static_cast<std::size_t>(x) * bits;
                // Moves the value to its place from the high end of the byte: with 4 bits, x = 0
                // shifts by 4 and x = 1 by 8 - 4 - 4 = 0. The bits are OR-ed in, so the row must
                // start as zeros and `raw` must return a value that fits in `bits`, or it would
                // spill into the pixel to its left.
                row[bit / 8] |= static_cast<std::uint8_t>(v << (8 - bits - bit % 8));
            } else {
                for (std::uint32_t b = 0; b < bits / 8; ++b) {
                    // The low byte comes first: a 16-bit 0x7C1F is stored as 1F 7C. Bits above the
                    // pixel's width are dropped here, unlike in the branch above.
                    row[x * bits / 8 + b] = static_cast<std::uint8_t>(v >> (8 * b));
                }
            }
        }
    }
    return rows;
}

// 24-bit bottom-up rows with zero padding, as the reader hands back a
// converted picture; `colour` takes x and y counted from the top.
bytes expected_rows(std::int32_t width, std::int32_t height,
                    const std::function<bgr(std::int32_t, std::int32_t)>& colour) {
    // The zero fill is what makes the padding part of the expectation: a reader that left other
    // bytes after a row's last pixel would fail the comparison. `height` has to be positive even
    // when the file under test is top-down.
    bytes rows(static_cast<std::size_t>(pixel_bytes(width, height)), 0);
    for (std::int32_t y = 0; y < height; ++y) {
        for (std::int32_t x = 0; x < width; ++x) {
            const bgr c = colour(x, y);
            // y counts from the top while row 0 of the storage is the bottom one, hence height - 1
            // - y. In a picture of 3 rows, y = 0 goes to the third stored row.
            std::copy(c.begin(), c.end(),
                      rows.begin() + (height - 1 - y) * row_stride(width) + 3 * x);
        }
    }
    return rows;
}

// Channel value v of n bits scaled to 8 bits, rounded to nearest.
std::uint8_t scaled(std::uint32_t v, std::uint32_t n) {
    // Adding half of `max` before the division rounds to nearest: for v = 15 of 5 bits, (3825 +
    // 15) / 31 = 123. The product v * 255 is taken in 32 bits, which holds it for channels up to
    // 24 bits wide; the widest mask in these cases has 18.
    const std::uint64_t max = (std::uint64_t{1} << n) - 1;
    return static_cast<std::uint8_t>((v * 255 + max / 2) / max);
}

// Runs the reader under test on the file bytes `file`.
std::string decode_bytes(const bytes& file, pixel_image& image) {
    // decode_bitmap takes over the buffer it is given, so the bytes are copied into a fresh one
    // and the caller's `file` stays usable. The result is the reader's reason for refusing, and an
    // empty string means the picture was decoded.
    byte_buffer buffer = make_buffer(file.size());
    std::copy(file.begin(), file.end(), buffer.data.get());
    return decode_bitmap(std::move(buffer), image);
}

// The whole decoded storage from the first row on, padding included.
bytes image_rows(const pixel_image& image) {
    // Taking the padding along lets one comparison with expected_rows check both the pixels and
    // the bytes between rows. The image must hold a decoded picture, since its width and height
    // set how much is copied.
    return bytes(image.pixels(),
                 image.pixels() + static_cast<std::size_t>(pixel_bytes(image.width, image.height)));
}

// An 8-bit palette whose entries are all distinct.
std::vector<bgr> test_palette(std::size_t size) {
    std::vector<bgr> p(size);
    // Entry i depends on i alone and not on `size`, so a shorter palette is a prefix of a longer
    // one. The 1-bit case relies on that: its file stores test_palette(2) while its expectation
    // looks in palette256.
    for (std::size_t i = 0; i < size; ++i) {
        p[i] = {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(255 - i),
                static_cast<std::uint8_t>(i * 37 + 11)};
    }
    return p;
}

// ---- the plain 24-bit file is taken without a copy ----

TEST(DecodeZeroCopyTest, Plain24BitFileBecomesTheImage) {
    // These header sizes are the ones tried with plain bottom-up 24-bit rows and no compression.
    // The gap of 6 bytes also moves the pixels off the end of the header, so the image has to
    // follow the file's pixel offset.
    for (const std::uint32_t info_size : {40u, 52u, 56u, 108u, 124u}) {
        const bytes rows = test_pixels(5, 3, info_size);
        const bytes file =
            encode_bmp({.info_size = info_size, .width = 5, .height = 3, .gap = 6, .data = rows});
        byte_buffer buffer = make_buffer(file.size());
        std::copy(file.begin(), file.end(), buffer.data.get());
        // The address is kept before the buffer is moved away. Finding the same address in the
        // image afterwards proves that the file's own storage became the picture, which equal
        // bytes alone could not show.
        const std::uint8_t* original = buffer.data.get();
        pixel_image image;
        ASSERT_EQ(decode_bitmap(std::move(buffer), image), "") << info_size;
        EXPECT_EQ(image.storage.data.get(), original) << info_size;
        // The image's pixels start where they did in the file: with a 40-byte info header and the
        // gap that is 14 + 40 + 6 = 60.
        EXPECT_EQ(image.offset, 14 + info_size + 6) << info_size;
        EXPECT_EQ(image.width, 5);
        EXPECT_EQ(image.height, 3);
        EXPECT_EQ(image.stride, 16);
        EXPECT_EQ(image_rows(image), rows) << info_size;  // padding as the file had it
    }
}

// ---- uncompressed kinds: each case is a file and the picture it holds ----

struct kind_case {
    const char* name;
    // The spec is built when the test body calls this, not when the table is set up, so the table
    // holds recipes instead of files. `colour` has to be derived from the same pixel formula as
    // the file, because the two are compared pixel by pixel.
    std::function<bmp_spec()> file;
    std::function<bgr(std::int32_t, std::int32_t)> colour;  // expected, x and y from the top
    std::int32_t width, height;
};

const std::vector<bgr> palette4 = test_palette(4);
const std::vector<bgr> palette16 = test_palette(16);
const std::vector<bgr> palette256 = test_palette(256);

// Used for the stored pixels and for the expected colours alike, which keeps the two in step. The
// mask keeps the value within the depth: x = 4, y = 2 gives 28 + 6 = 34, and with 2 bits 34 & 3 =
// 2.
std::uint32_t index_at(std::int32_t x, std::int32_t y, std::uint32_t bits) {
    return static_cast<std::uint32_t>(x * 7 + y * 3) & ((1u << bits) - 1);
}

// A negative `h` asks for a top-down file: the header keeps the sign, while pack_rows gets the
// positive height and the flag. The picture seen from the top is the same for h = 4 and h = -4, so
// one expectation formula serves both.
bmp_spec indexed_file(std::uint32_t info_size, std::uint32_t bits, std::int32_t w, std::int32_t h,
                      const std::vector<bgr>& palette) {
    return {
        .info_size = info_size,
        .width = w,
        .height = h,
        .bits = bits,
        .palette = palette,
        .data = pack_rows(w, h < 0 ? -h : h, bits, h < 0,
                          [bits](std::int32_t x, std::int32_t y) { return index_at(x, y, bits); })};
}

// Gives black for an index the table does not reach, the rule the decoder is held to. With 10
// entries, index 9 has its own colour and index 14 is black.
bgr table_colour(const std::vector<bgr>& palette, std::uint32_t index) {
    return index < palette.size() ? palette[index] : bgr{0, 0, 0};
}

// A 16- or 32-bit pixel from its channel values (raw, unshifted) and masks.
std::uint32_t masked_raw(std::int32_t x, std::int32_t y, std::uint32_t salt) {
    // Neither masks nor channels enter here: the products wrap at 32 bits and give a pattern that
    // differs from pixel to pixel, and `salt` varies it between cases. Callers cut the result to
    // the pixel's width, and masked_colour then reads the channels out of it.
    return (static_cast<std::uint32_t>(x) * 2654435761u) ^
           (static_cast<std::uint32_t>(y) * 40503u) ^ salt;
}

bgr masked_colour(std::uint32_t raw, const std::array<std::uint32_t, 3>& rgb) {
    bgr c{};
    for (int i = 0; i < 3; ++i) {
        // Finds the lowest set bit of the mask, then the length of the run of ones above it:
        // 0x07E0 gives shift 5 and 6 bits. The test for a zero mask keeps the first loop from
        // running on without end, and the limit of 32 ends the second one for a mask such as
        // 0xFF000000 that reaches the top bit.
        std::uint32_t mask = rgb[i], shift = 0, bits = 0;
        while (mask != 0 && (mask >> shift & 1) == 0) ++shift;
        while (shift + bits < 32 && (mask >> (shift + bits) & 1) != 0) ++bits;
        // Masks come in red, green, blue order but a bgr holds blue first, so mask 0 goes to byte
        // 2. A channel without a mask has no bits and is expected to be 0; returning 0 here also
        // avoids a division by zero in scaled.
        c[2 - i] = bits == 0 ? 0 : scaled((raw & mask) >> shift, bits);
    }
    return c;
}

// `masks` is what the file stores and `used` is what the reader should go by. They differ on
// purpose where stored masks must be ignored because the compression is 0, where no masks are
// stored and a default layout applies, and where a fourth mask for alpha does not affect the
// colours.
kind_case masked_case(const char* name, std::uint32_t info_size, std::uint32_t bits,
                      std::uint32_t compression, std::vector<std::uint32_t> masks,
                      std::array<std::uint32_t, 3> used) {
    const std::int32_t w = 7, h = 5;
    const std::uint32_t keep = bits == 16 ? 0xFFFF : 0xFFFFFFFF;
    // Both lambdas outlive this call inside the table, so they copy the parameters. Capturing by
    // reference would leave them pointing at arguments that no longer exist when the test runs.
    return {name,
            [=] {
                return bmp_spec{
                    .info_size = info_size,
                    .width = w,
                    .height = h,
                    .bits = bits,
                    .compression = compression,
                    .masks = masks,
                    .data = pack_rows(w, h, bits, false, [=](std::int32_t x, std::int32_t y) {
                        return masked_raw(x, y, bits) & keep;
                    })};
            },
            [=](std::int32_t x, std::int32_t y) {
                return masked_colour(masked_raw(x, y, bits) & keep, used);
            },
            w, h};
}

const std::array<std::uint32_t, 3> rgb555 = {0x7C00, 0x03E0, 0x001F};
const std::array<std::uint32_t, 3> rgb888 = {0xFF0000, 0xFF00, 0xFF};

// Sizes are small and mostly odd, so rows end inside a byte or need padding: 13 pixels of 1 bit
// use 13 of the row's 32 bits. Names become test names, so a new entry needs a unique one of
// letters, digits and underscores.
const std::vector<kind_case> kind_cases = {
    {"pal1_odd_width", [] { return indexed_file(40, 1, 13, 3, test_palette(2)); },
     [](std::int32_t x, std::int32_t y) { return palette256[index_at(x, y, 1)]; }, 13, 3},
    {"pal2", [] { return indexed_file(40, 2, 7, 3, palette4); },
     [](std::int32_t x, std::int32_t y) { return palette4[index_at(x, y, 2)]; }, 7, 3},
    {"pal4_top_down", [] { return indexed_file(40, 4, 5, -4, palette16); },
     [](std::int32_t x, std::int32_t y) { return palette16[index_at(x, y, 4)]; }, 5, 4},
    {"pal8_core_header", [] { return indexed_file(12, 8, 5, 3, palette256); },
     [](std::int32_t x, std::int32_t y) { return palette256[index_at(x, y, 8)]; }, 5, 3},
    {"pal8_os2_short_header", [] { return indexed_file(16, 8, 5, 3, palette256); },
     [](std::int32_t x, std::int32_t y) { return palette256[index_at(x, y, 8)]; }, 5, 3},
    {"pal8_os2_header", [] { return indexed_file(64, 8, 5, 3, palette256); },
     [](std::int32_t x, std::int32_t y) { return palette256[index_at(x, y, 8)]; }, 5, 3},
    {"pal8_v5_top_down", [] { return indexed_file(124, 8, 6, -3, palette256); },
     [](std::int32_t x, std::int32_t y) { return palette256[index_at(x, y, 8)]; }, 6, 3},
    {"pal8_colour_count_0_means_all",
     [] {
         bmp_spec s = indexed_file(40, 8, 5, 3, palette256);
         // Overrides the count that would follow from the palette: the header says 0 while 256
         // entries are stored, and the expectation still looks indices up in the full table.
         s.colours_used = 0;
         return s;
     },
     [](std::int32_t x, std::int32_t y) { return palette256[index_at(x, y, 8)]; }, 5, 3},
    {"pal8_index_past_the_table_is_black",
     [] { return indexed_file(40, 8, 9, 4, test_palette(10)); },
     [](std::int32_t x, std::int32_t y) {
         // The table stops at 10 entries while the indices of a 9 x 4 picture reach 8 * 7 + 3 * 3
         // = 65, so the picture mixes colours from the table with black.
         return table_colour(test_palette(10), index_at(x, y, 8));
     },
     9, 4},
    {"rgb24_bitfields_standard_masks",  // some writers store the usual layout as bit fields
     [] {
         // The masks name the layout that 24-bit pixels have anyway, and the file must be
         // accepted. The refusal case with red and blue swapped is its counterpart: at this depth,
         // masks that say anything else are turned down.
         return bmp_spec{.width = 5,
                         .height = 3,
                         .compression = 3,
                         .masks = {0xFF0000, 0xFF00, 0xFF},
                         .data = pack_rows(5, 3, 24, false, [](std::int32_t x, std::int32_t y) {
                             return masked_raw(x, y, 2) & 0xFFFFFF;
                         })};
     },
     [](std::int32_t x, std::int32_t y) {
         return masked_colour(masked_raw(x, y, 2) & 0xFFFFFF, rgb888);
     },
     5, 3},
    {"rgb24_top_down",
     [] {
         return bmp_spec{.width = 5,
                         .height = -3,
                         .data = pack_rows(5, 3, 24, true, [](std::int32_t x, std::int32_t y) {
                             return masked_raw(x, y, 1) & 0xFFFFFF;
                         })};
     },
     [](std::int32_t x, std::int32_t y) {
         return masked_colour(masked_raw(x, y, 1) & 0xFFFFFF, rgb888);
     },
     5, 3},
    masked_case("rgb16_default_555", 40, 16, 0, {}, rgb555),
    masked_case("rgb16_v5_ignores_masks_without_bitfields", 124, 16, 0, {0xF800, 0x07E0, 0x001F, 0},
                rgb555),
    masked_case("rgb16_565_after_header", 40, 16, 3, {0xF800, 0x07E0, 0x001F},
                {0xF800, 0x07E0, 0x001F}),
    masked_case("rgba16_4444_v4", 108, 16, 3, {0x0F00, 0x00F0, 0x000F, 0xF000},
                {0x0F00, 0x00F0, 0x000F}),
    masked_case("rgb32_default_888", 40, 32, 0, {}, rgb888),
    masked_case("rgb32_xbgr_after_header", 40, 32, 3, {0xFF000000, 0x00FF0000, 0x0000FF00},
                {0xFF000000, 0x00FF0000, 0x0000FF00}),
    masked_case("rgba32_alphabitfields", 40, 32, 6, {0x0000FF00, 0x00FF0000, 0xFF000000, 0xFF},
                {0x0000FF00, 0x00FF0000, 0xFF000000}),
    masked_case("rgba32_1010102_v5", 124, 32, 3, {0x3FF00000, 0x000FFC00, 0x000003FF, 0xC0000000},
                {0x3FF00000, 0x000FFC00, 0x000003FF}),
    masked_case("rgb32_wide_green_v2", 52, 32, 3, {0xFE000000, 0x01FFFF80, 0x0000007F},
                {0xFE000000, 0x01FFFF80, 0x0000007F}),
    masked_case("rgb16_zero_blue_mask_v3", 56, 16, 3, {0xFF00, 0x00FF, 0, 0}, {0xFF00, 0x00FF, 0}),
};

// GoogleTest finds this overload through the parameter's type and prints the case's name in its
// messages instead of a dump of the object's bytes. It has to stay in the same namespace as the
// type to be found.
void PrintTo(const kind_case& c, std::ostream* out) { *out << c.name; }

class DecodeKindTest : public testing::TestWithParam<kind_case> {};

// Whatever the file's row order, depth or header, the result has one form: positive height, bottom
// row first, 24-bit rows with zero padding. The decode is asserted rather than expected, since
// after a refusal there would be no rows to look at.
TEST_P(DecodeKindTest, ConvertsToBottomUpRowsWithZeroPadding) {
    const kind_case& c = GetParam();
    pixel_image image;
    ASSERT_EQ(decode_bytes(encode_bmp(c.file()), image), "");
    EXPECT_EQ(image.width, c.width);
    EXPECT_EQ(image.height, c.height);
    EXPECT_EQ(image.stride, row_stride(c.width));
    // The storage ends exactly with the last row, so the picture carries nothing behind its
    // pixels.
    EXPECT_EQ(image.storage.size, image.offset + pixel_bytes(c.width, c.height));
    EXPECT_EQ(image_rows(image), expected_rows(c.width, c.height, c.colour));
}

INSTANTIATE_TEST_SUITE_P(Kinds, DecodeKindTest, testing::ValuesIn(kind_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// Every 5-5-5 and every 5-6-5 value, against the rounding rule.
TEST(DecodeScalingTest, Every16BitValueScalesToNearest) {
    struct layout {
        std::uint32_t compression;
        std::vector<std::uint32_t> masks;
        std::array<std::uint32_t, 3> shifts, bits;
    };
    const layout layouts[] = {{0, {}, {10, 5, 0}, {5, 5, 5}},
                              {3, {0xF800, 0x07E0, 0x001F}, {11, 5, 0}, {5, 6, 5}}};
    for (const layout& l : layouts) {
        // 256 x 256 pixels are 65536, one for each value of 16 bits: pixel (x, y) holds y * 256 +
        // x. In the 5-5-5 layout the top bit belongs to no channel, so each colour turns up twice,
        // once with that bit set.
        const std::int32_t w = 256, h = 256;
        const auto raw = [](std::int32_t x, std::int32_t y) {
            return static_cast<std::uint32_t>(y * 256 + x);
        };
        pixel_image image;
        ASSERT_EQ(decode_bytes(encode_bmp({.width = w,
                                           .height = h,
                                           .bits = 16,
                                           .compression = l.compression,
                                           .masks = l.masks,
                                           .data = pack_rows(w, h, 16, false, raw)}),
                               image),
                  "");
        const bytes want = expected_rows(w, h, [&](std::int32_t x, std::int32_t y) {
            bgr c;
            for (int i = 0; i < 3; ++i) {
                // The shift binds tighter than the mask here: the channel is moved down first and
                // then cut to its width. For 5-6-5 green that is raw >> 5, then & 63.
                const std::uint32_t v = raw(x, y) >> l.shifts[i] & ((1u << l.bits[i]) - 1);
                c[2 - i] = static_cast<std::uint8_t>((v * 255 + ((1u << l.bits[i]) - 1) / 2) /
                                                     ((1u << l.bits[i]) - 1));
            }
            return c;
        });
        EXPECT_EQ(image_rows(image), want) << "compression " << l.compression;
    }
    // Spot values of the rule: 5 bits 1 -> 8, 15 -> 123, 16 -> 132; 6 bits 1 -> 4.
    EXPECT_EQ(scaled(1, 5), 8);
    // 15 * 255 + 15 = 3840, and 3840 / 31 is 123 after truncation. These fixed numbers check
    // `scaled` itself, on which the expectations of the masked cases and the colours of
    // tile_palette rest.
    EXPECT_EQ(scaled(15, 5), 123);
    EXPECT_EQ(scaled(16, 5), 132);
    EXPECT_EQ(scaled(1, 6), 4);
}

// ---- run-length coded files ----

struct rle_case {
    const char* name;
    std::uint32_t bits;  // 8, 4 or 24
    std::int32_t width, height;
    bytes stream;
    // Expected picture from the top row down: a hex digit is a table index
    // (RLE24: the colour rle24_colour(digit)), '.' is black.
    std::vector<std::string> rows;
    // 16 entries give each hex digit a colour of its own. A case sets fewer to make some digits
    // point past the table: with 3 entries, index 5 has to come out black.
    std::size_t palette_size = 16;
};

// The second byte is at least 2, so no digit gives black and a skipped pixel cannot be mistaken
// for a coded one.
bgr rle24_colour(std::uint32_t digit) {
    return {static_cast<std::uint8_t>(digit * 16 + 1), static_cast<std::uint8_t>(digit * 3 + 2),
            static_cast<std::uint8_t>(200 - digit)};
}

// RLE24 bytes for the colour of `digit`.
std::vector<std::uint8_t> c24(std::uint32_t digit) {
    const bgr c = rle24_colour(digit);
    return {c[0], c[1], c[2]};
}

// Lets a 24-bit stream be written as a list of codes and colours side by side, where one pixel is
// three bytes. Parts are appended in order with nothing added, so pad bytes after an odd absolute
// run must be listed by the case.
bytes join(std::initializer_list<std::vector<std::uint8_t>> parts) {
    bytes all;
    for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// clang-format off
const rle_case rle_cases[] = {
    // Rows are coded bottom row first.
    {"rle8_runs_and_end_of_line", 8, 4, 2, {2, 1, 2, 2, 0, 0, 4, 3, 0, 0, 0, 1}, {"3333", "1122"}},
    {"rle8_absolute_odd_length_is_padded", 8, 5, 2,
     {0, 3, 1, 2, 3, 0, 2, 4, 0, 0, 0, 5, 5, 6, 7, 8, 9, 0}, {"56789", "12344"}},
    {"rle8_delta_skips_to_black", 8, 5, 3, {1, 1, 0, 2, 2, 1, 2, 7, 0, 1},
     {".....", "...77", "1...."}},
    {"rle8_end_of_picture_leaves_black", 8, 3, 3, {3, 2, 0, 0, 1, 4, 0, 1, 3, 3},
     {"...", "4..", "222"}},
    {"rle8_run_past_the_row_end_is_cut", 8, 3, 2, {5, 6, 0, 0, 1, 1}, {"1..", "666"}},
    {"rle8_absolute_past_the_row_end_is_cut", 8, 2, 2, {0, 4, 1, 2, 3, 4, 0, 0, 1, 5},
     {"5.", "12"}},
    {"rle8_stream_ends_without_end_code", 8, 3, 2, {2, 9}, {"...", "99."}},
    {"rle8_stream_ends_inside_absolute_run", 8, 4, 1, {0, 4, 3, 4}, {"34.."}},
    {"rle8_stream_ends_inside_delta", 8, 3, 1, {1, 2, 0, 2, 1}, {"2.."}},
    {"rle8_delta_above_the_top_stops", 8, 2, 2, {1, 3, 0, 2, 0, 9, 2, 4}, {"..", "3."}},
    {"rle8_rows_past_the_top_are_dropped", 8, 2, 1, {2, 1, 0, 0, 2, 2, 0, 0, 2, 3}, {"11"}},
    {"rle8_index_past_the_table_is_black", 8, 4, 1, {2, 5, 2, 1}, {"..11"}, 3},
    {"rle4_encoded_runs_alternate_nibbles", 4, 5, 2, {5, 0x12, 0, 0, 3, 0xA0}, {"A0A..", "12121"}},
    {"rle4_absolute_odd_count_is_padded", 4, 6, 2, {0, 5, 0x12, 0x34, 0x50, 0, 0, 0, 1, 0xEF},
     {"E.....", "12345."}},
    {"rle4_absolute_three_pixels", 4, 4, 1, {0, 3, 0x9A, 0xB0, 1, 0xCC}, {"9ABC"}},
    {"rle24_runs_absolute_and_delta", 24, 5, 2,
     join({{2}, c24(1), {0, 3}, c24(2), c24(3), c24(4), {0} /* pad */, {0, 0}, {0, 2, 3, 0},
           {1}, c24(5), {0, 1}}),
     {"...5.", "11234"}},
};
// clang-format on

void PrintTo(const rle_case& c, std::ostream* out) { *out << c.name; }

class DecodeRleTest : public testing::TestWithParam<rle_case> {};

TEST_P(DecodeRleTest, DecodesTheStreamWithBlackWhereItSkips) {
    const rle_case& c = GetParam();
    const std::vector<bgr> palette = test_palette(c.palette_size);
    bmp_spec s{.width = c.width, .height = c.height, .bits = c.bits, .data = c.stream};
    if (c.bits == 24) {
        // Compression 4 means RLE24 together with the 64-byte header. With a 40-byte header the
        // same number is refused as JPEG, so the header size has to change along with it.
        s.info_size = 64, s.compression = 4;  // OS/2 2.x
    } else {
        s.compression = c.bits == 8 ? 1 : 2, s.palette = palette;
    }
    pixel_image image;
    ASSERT_EQ(decode_bytes(encode_bmp(s), image), "");
    const bytes want = expected_rows(c.width, c.height, [&](std::int32_t x, std::int32_t y) {
        // The case lists its rows from the top, as expected_rows counts y, although the stream
        // codes the bottom row first. Each string must be as long as the picture is wide.
        const char digit = c.rows[y][x];
        if (digit == '.') return bgr{0, 0, 0};
        const auto v = static_cast<std::uint32_t>(std::stoul(std::string(1, digit), nullptr, 16));
        return c.bits == 24 ? rle24_colour(v) : table_colour(palette, v);
    });
    EXPECT_EQ(image_rows(image), want);
}

INSTANTIATE_TEST_SUITE_P(Streams, DecodeRleTest, testing::ValuesIn(rle_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// A run-length coded picture may claim at most 256 pixels per byte of file:
// one pixel more is refused before anything is allocated.
TEST(DecodeRleTest, PictureIsBoundedByTheFileSize) {
    bmp_spec s{.width = 1,
               .height = 1,
               .bits = 8,
               .compression = 1,
               .palette = test_palette(2),
               .data = {0, 1}};
    // The width is a fixed-size header field, so the file keeps this size when larger dimensions
    // are set. Here it is 54 + 8 for two colours + 2 for the end code = 64 bytes, which allows 64
    // * 256 = 16384 pixels; a height of 257 asks for 16448.
    const std::size_t size = encode_bmp(s).size();
    s.width = static_cast<std::int32_t>(size);
    s.height = 256;
    pixel_image image;
    EXPECT_EQ(decode_bytes(encode_bmp(s), image), "");
    // The stream holds nothing but the end code, so the picture is black throughout. Entry 0 of
    // the palette is not black, so pixels filled with index 0 instead would be noticed.
    EXPECT_EQ(image_rows(image), bytes(pixel_bytes(s.width, 256), 0));
    s.height = 257;
    EXPECT_EQ(decode_bytes(encode_bmp(s), image), "picture too large for its compressed data");
}

// ---- refusals: one valid file, one defect per case ----

struct refusal_case {
    const char* name;
    // Changes made here pass through encode_bmp, so offsets and sizes still agree with each other.
    // That suits defects in the choice of format; `change_file` suits a single wrong field or a
    // cut, which the encoder would not produce.
    std::function<void(bmp_spec&)> change_spec;  // applied before encoding
    std::function<void(bytes&)> change_file;     // applied after
    // Compared as a whole string, so rewording a message in the reader means changing it here too.
    const char* problem;
};

// Stands in where a case has nothing to change at this stage. The test calls both functions
// unconditionally, and calling an empty std::function throws.
void no_spec_change(bmp_spec&) {}
void no_file_change(bytes&) {}

// The starting file is 5 x 3 with 24 bits: 54 bytes of headers, 8 of palette and 48 of pixels, 110
// in total. The patched offsets are 10 for the pixel offset, 14 for the header size, 18 and 22 for
// width and height, and 26 for planes. A case has to pass the checks made before the one it is
// about, or another reason would be reported.
const refusal_case refusal_cases[] = {
    {"no_signature", no_spec_change, [](bytes& f) { f[1] = 'A'; }, "it is not a BMP picture"},
    {"empty", no_spec_change, [](bytes& f) { f.clear(); }, "the file is empty"},
    {"one_byte", no_spec_change, [](bytes& f) { f.resize(1); }, "it is not a BMP picture"},
    {"signature_only", no_spec_change, [](bytes& f) { f.resize(2); },
     "the file is cut short inside its headers"},
    {"png_inside", no_spec_change,
     [](bytes& f) { f[0] = 0x89, f[1] = 'P', f[2] = 'N', f[3] = 'G'; },
     "it is not a BMP picture"},  // a PNG needs its whole 8-byte signature
    {"file_header_only", no_spec_change, [](bytes& f) { f.resize(16); },
     "the file is cut short inside its headers"},
    {"info_header_cut", no_spec_change, [](bytes& f) { f.resize(40); },
     "the file is cut short inside its headers"},
    {"core_header_cut", [](bmp_spec& s) { s.info_size = 12; }, [](bytes& f) { f.resize(25); },
     "the file is cut short inside its headers"},
    {"masks_cut", [](bmp_spec& s) { s.bits = 16, s.compression = 3; },
     [](bytes& f) { f.resize(60); }, "the file is cut short inside its headers"},
    {"odd_header_size", no_spec_change, [](bytes& f) { put_u32(f, 14, 66); },
     "unsupported info header size 66"},
    {"planes_2", no_spec_change, [](bytes& f) { put_u16(f, 26, 2); }, "planes is 2, not 1"},
    {"width_0", no_spec_change, [](bytes& f) { put_u32(f, 18, 0); }, "width is not positive"},
    {"width_negative", no_spec_change, [](bytes& f) { put_u32(f, 18, 0xFFFFFFFB); },
     "width is not positive"},
    {"height_0", no_spec_change, [](bytes& f) { put_u32(f, 22, 0); }, "height is 0"},
    {"core_width_0", [](bmp_spec& s) { s.info_size = 12; }, [](bytes& f) { put_u16(f, 18, 0); },
     "width is not positive"},
    {"bits_64", [](bmp_spec& s) { s.bits = 64; }, no_file_change, "unsupported bit depth 64"},
    {"bits_7", [](bmp_spec& s) { s.bits = 7; }, no_file_change, "unsupported bit depth 7"},
    {"jpeg", [](bmp_spec& s) { s.compression = 4; }, no_file_change,
     "unsupported compression (JPEG)"},
    {"png", [](bmp_spec& s) { s.compression = 5; }, no_file_change,
     "unsupported compression (PNG)"},
    {"cmyk", [](bmp_spec& s) { s.compression = 11; }, no_file_change,
     "unsupported compression (11)"},
    {"huffman_1d", [](bmp_spec& s) { s.info_size = 64, s.bits = 1, s.compression = 3; },
     no_file_change, "unsupported compression (Huffman 1D)"},
    {"rle8_with_4_bits", [](bmp_spec& s) { s.bits = 4, s.compression = 1; }, no_file_change,
     "RLE8 compression with 4 bits per pixel"},
    {"rle4_with_8_bits", [](bmp_spec& s) { s.bits = 8, s.compression = 2; }, no_file_change,
     "RLE4 compression with 8 bits per pixel"},
    {"rle24_with_8_bits", [](bmp_spec& s) { s.info_size = 64, s.bits = 8, s.compression = 4; },
     no_file_change, "RLE24 compression with 8 bits per pixel"},
    {"rle8_top_down", [](bmp_spec& s) { s.bits = 8, s.compression = 1, s.height = -3; },
     no_file_change, "compressed rows stored top-down"},
    {"bitfields_with_24_bits", [](bmp_spec& s) { s.compression = 3; }, no_file_change,
     "bit-field masks with 24 bits per pixel"},
    {"bitfields_with_24_bits_swapped",
     [](bmp_spec& s) {
         s.compression = 3, s.masks = {0xFF, 0xFF00, 0xFF0000};
     },
     no_file_change, "bit-field masks with 24 bits per pixel"},
    {"pal4_table_cut_by_the_pixel_offset",  // 16 colours declared, room for 5 before the pixels
     [](bmp_spec& s) { s.bits = 4, s.palette = test_palette(5), s.colours_used = 16; },
     no_file_change, "the pixel data starts inside the colour table"},
    {"pal8_pixels_at_the_table",  // 252 colours declared, the pixels where the table starts
     [](bmp_spec& s) { s.bits = 8, s.palette = {}, s.colours_used = 252; }, no_file_change,
     "the pixel data starts inside the colour table"},
    {"mask_with_gaps",
     [](bmp_spec& s) {
         // 0x0360 has bits 5, 6, 8 and 9 set but not 7, so the green bits are not one run.
         s.bits = 16, s.compression = 3, s.masks = {0x7C00, 0x0360, 0x1F};
     },
     no_file_change, "colour mask with gaps"},
    {"mask_outside_16_bits",
     [](bmp_spec& s) {
         // 0x1F0000 covers bits 16 to 20, which a 16-bit pixel does not have.
         s.bits = 16, s.compression = 3, s.masks = {0x1F0000, 0x03E0, 0x1F};
     },
     no_file_change, "colour mask outside the pixel"},
    {"pixel_offset_inside_headers", no_spec_change, [](bytes& f) { put_u32(f, 10, 50); },
     "pixel offset is inside the headers"},
    {"pixel_offset_over_masks",
     [](bmp_spec& s) {
         // The three masks take bytes 54 to 65, so a pixel offset of 60 lies in the middle of the
         // second.
         s.bits = 16, s.compression = 3, s.masks = {0x7C00, 0x03E0, 0x1F};
     },
     [](bytes& f) { put_u32(f, 10, 60); }, "pixel offset is inside the headers"},
    // After a 40-byte header the masks take 12 bytes, 16 with alpha: pixels
    // right after the first 8 (or 12) would overlap the last mask.
    {"pixel_offset_after_two_of_three_masks",
     [](bmp_spec& s) {
         // 62 is 54 + 8, the first byte of the third mask: a check that counted two masks would
         // let it through.
         s.bits = 16, s.compression = 3, s.masks = {0x7C00, 0x03E0, 0x1F};
     },
     [](bytes& f) { put_u32(f, 10, 62); }, "pixel offset is inside the headers"},
    {"pixel_offset_after_three_of_four_masks",
     [](bmp_spec& s) {
         // With alpha the masks run from 54 to 69, and 66 is where the fourth one starts. A check
         // that counted three masks in this case would accept the offset.
         s.bits = 32, s.compression = 6, s.masks = {0xFF0000, 0xFF00, 0xFF, 0xFF000000};
         s.data = test_pixels(5, 4);  // 64 bytes: 3 rows of 32 bits fit after any offset
     },
     [](bytes& f) { put_u32(f, 10, 66); }, "pixel offset is inside the headers"},
    {"pixel_offset_past_the_end", no_spec_change, [](bytes& f) { put_u32(f, 10, 5000); },
     "pixel data is shorter than its rows need"},
    {"last_row_cut", no_spec_change, [](bytes& f) { f.pop_back(); },
     "pixel data is shorter than its rows need"},
    {"pal1_huge_in_a_small_file", [](bmp_spec& s) { s.bits = 1; },
     [](bytes& f) { put_u32(f, 18, 20000), put_u32(f, 22, 20000); },
     "pixel data is shorter than its rows need"},
    {"too_large", no_spec_change, [](bytes& f) { put_u32(f, 18, 60000), put_u32(f, 22, 60000); },
     "picture too large"},
    {"largest_height_top_down", no_spec_change, [](bytes& f) { put_u32(f, 22, 0x80000000); },
     "picture too large"},
    {"largest_sizes", no_spec_change,
     [](bytes& f) { put_u32(f, 18, 0x7FFFFFFF), put_u32(f, 22, 0x7FFFFFFF); }, "picture too large"},
    {"rle8_huge_in_a_small_file", [](bmp_spec& s) { s.bits = 8, s.compression = 1; },
     [](bytes& f) { put_u32(f, 18, 20000), put_u32(f, 22, 20000); },
     "picture too large for its compressed data"},
};

void PrintTo(const refusal_case& c, std::ostream* out) { *out << c.name; }

class DecodeRefusalTest : public testing::TestWithParam<refusal_case> {};

TEST_P(DecodeRefusalTest, RefusesWithItsReasonAndLeavesTheImage) {
    const refusal_case& c = GetParam();
    bmp_spec s{.width = 5, .height = 3, .palette = test_palette(2), .data = test_pixels(5, 3)};
    // The order is fixed: the spec is changed, then encoded, then the bytes are patched. Patching
    // relies on the offsets of the finished file.
    c.change_spec(s);
    bytes file = encode_bmp(s);
    c.change_file(file);
    pixel_image image;
    // A mark that a refused read has to leave alone. With the check for empty storage below, it
    // shows that nothing of a refused file reaches the caller's image.
    image.width = 123;
    EXPECT_EQ(decode_bytes(file, image), c.problem);
    EXPECT_EQ(image.width, 123);
    EXPECT_FALSE(image.storage.data);
}

INSTANTIATE_TEST_SUITE_P(Defects, DecodeRefusalTest, testing::ValuesIn(refusal_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// The unchanged file of the refusal table decodes, so each refusal comes from
// its one defect.
TEST(DecodeRefusalTest, BaseFileDecodes) {
    // The 24-bit pixels do not use the two palette entries. They show that a table in front of
    // such pixels is passed over by means of the pixel offset, 62 here.
    pixel_image image;
    EXPECT_EQ(
        decode_bytes(
            encode_bmp(
                {.width = 5, .height = 3, .palette = test_palette(2), .data = test_pixels(5, 3)}),
            image),
        "");
}

// ---- end to end: tiles saved by several editors rebuild the same sheet ----

// Channel values that 5 bits hold exactly once scaled.
std::uint8_t five_bit_level(std::uint32_t v) { return scaled(v % 32, 5); }

// The 256 colours the paletted and 16-bit tiles are drawn with.
const std::vector<bgr> tile_palette = [] {
    std::vector<bgr> p(256);
    for (std::uint32_t k = 0; k < 256; ++k) {
        // The first byte follows the low 5 bits of k and the second its upper 5, so no two entries
        // are alike and a wrong index shows up as a wrong colour. Each channel is one of the 32
        // levels 5 bits can give, which lets the 16-bit tiles store these colours without loss.
        p[k] = {five_bit_level(k), five_bit_level(k / 8 + 3), five_bit_level(k * 7 + 5)};
    }
    return p;
}();

// Tile indices, with runs of equal values for the run-length coders.
std::uint32_t tile_index(std::int32_t x, std::int32_t y, std::uint32_t seed, std::uint32_t bits) {
    // Dividing x by 2 to 6, depending on the seed, makes stretches of equal values. With seed 0
    // the columns go 0, 0, 1, 1, 2, 2 in the top row.
    const std::uint32_t v = static_cast<std::uint32_t>(x / (2 + seed % 5)) +
                            static_cast<std::uint32_t>(y) * (seed % 3 + 1) + seed;
    // One column in eleven is multiplied by 13 and breaks its run: with seed 0 in the top row, x =
    // 3 gives 13 instead of 1. That makes the run-length coders use absolute runs or single pixels
    // as well as encoded runs.
    return (x % 11 == 3 ? v * 13 : v) & ((1u << bits) - 1);  // single odd pixels too
}

// RLE8 or RLE4 for index rows (`index` takes x and y from the top): runs of
// two or more as encoded runs, other stretches as absolute runs, an end of
// line after each row and the end code last.
bytes rle_encode(std::int32_t w, std::int32_t h, std::uint32_t bits,
                 const std::function<std::uint32_t(std::int32_t, std::int32_t)>& index) {
    bytes out;
    // Stored rows go from the bottom up, so y starts at the last row. A run never continues into
    // the next row, because x starts again at 0.
    for (std::int32_t y = h - 1; y >= 0; --y) {
        std::int32_t x = 0;
        while (x < w) {
            // Counts equal neighbours up to the row's end and at most 255, since the count has to
            // fit in one byte.
            std::int32_t run = 1;
            while (x + run < w && run < 255 && index(x + run, y) == index(x, y)) ++run;
            if (run >= 2) {
                const std::uint32_t v = index(x, y);
                out.insert(out.end(), {static_cast<std::uint8_t>(run),
                                       static_cast<std::uint8_t>(bits == 4 ? v << 4 | v : v)});
                x += run;
                continue;
            }
            // Grows the stretch until the next two pixels are equal, so that the pair starts an
            // encoded run of its own on a later turn of the loop.
            std::int32_t n = 1;  // up to the next run of two
            while (x + n < w && n < 255 &&
                   !(x + n + 1 < w && index(x + n, y) == index(x + n + 1, y)))
                ++n;
            // After a 0 byte, the values 0, 1 and 2 mean end of line, end of picture and delta, so
            // an absolute run needs at least 3 pixels. For shorter stretches one pixel is written
            // as a run of 1 and the loop looks again from the next pixel.
            if (n < 3) {
                out.insert(out.end(), {1, static_cast<std::uint8_t>(bits == 4 ? index(x, y) << 4
                                                                              : index(x, y))});
                ++x;
                continue;
            }
            out.insert(out.end(), {0, static_cast<std::uint8_t>(n)});
            const std::size_t start = out.size();
            for (std::int32_t i = 0; i < n; ++i) {
                // With 8 bits each index takes a byte. With 4, an even position opens a new byte
                // with its high half and the odd one after it fills the low half, so 3 pixels 9,
                // A, B become 9A B0.
                if (bits == 8)
                    out.push_back(static_cast<std::uint8_t>(index(x + i, y)));
                else if (i % 2 == 0)
                    out.push_back(static_cast<std::uint8_t>(index(x + i, y) << 4));
                else
                    out.back() |= static_cast<std::uint8_t>(index(x + i, y));
            }
            // Absolute runs are padded to an even number of bytes. Five 4-bit pixels take 3 bytes
            // and get one zero; without it the decoder would read the next code one byte off.
            if ((out.size() - start) % 2 != 0) out.push_back(0);
            x += n;
        }
        out.insert(out.end(), {0, 0});
    }
    out.insert(out.end(), {0, 1});
    return out;
}

// One way an editor may save a picture.
struct tile_kind {
    const char* name;
    bool paletted;  // the picture is drawn from tile_palette (16 colours if `bits` is 4)
    std::uint32_t bits;
    // Must draw the picture that tile_colour describes for the same size and seed, as the tests
    // compare the two. Paletted kinds take their pixels from tile_index and the others from
    // test_pixels.
    std::function<bmp_spec(std::int32_t w, std::int32_t h, std::uint32_t seed)> encode;
};

// 24-bit colour of pixel (x, y from the top) of a tile of `kind`.
bgr tile_colour(const tile_kind& kind, std::int32_t x, std::int32_t y, std::int32_t h,
                std::uint32_t seed, const bytes& free_rows, std::int32_t w) {
    // The 16-bit kind counts as paletted and uses the 8-bit indices, so it draws with all 256
    // colours; a depth of 4 keeps to the first 16. For the other kinds `free_rows` has to come
    // from the same size and seed as the encoded file.
    if (kind.paletted) return tile_palette[tile_index(x, y, seed, kind.bits == 4 ? 4 : 8)];
    const std::uint8_t* p = pixel_at(free_rows.data(), row_stride(w), h, x, y);
    return {p[0], p[1], p[2]};
}

// A copy of the first 16 entries, so an index below 16 means the same colour here and in
// tile_palette, where tile_colour looks it up. It has to be defined after tile_palette, because
// objects in one file are set up in order.
const std::vector<bgr> tile_palette16(tile_palette.begin(), tile_palette.begin() + 16);

// The test picture as a 32-bit V5 bitmap with an alpha mask, every pixel's
// alpha `alpha`.
bmp_spec rgb32_v5(std::int32_t w, std::int32_t h, std::uint32_t seed, std::uint32_t alpha) {
    // The rows are the ones save_both_ways uses for the plain file, since size and seed are the
    // same. The lambda below may refer to them by reference because pack_rows has finished before
    // this function returns.
    const bytes rows = test_pixels(w, h, seed);
    return bmp_spec{.info_size = 124,
                    .width = w,
                    .height = h,
                    .bits = 32,
                    .compression = 3,
                    .masks = {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000},
                    .data = pack_rows(w, h, 32, false, [&](std::int32_t x, std::int32_t y) {
                        const std::uint8_t* p = pixel_at(rows.data(), row_stride(w), h, x, y);
                        // Stored rows hold blue first, so p[2] is red and goes to bits 16 to 23,
                        // as the red mask says. The alpha value fills the top byte.
                        return alpha << 24 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[1]} << 8 |
                               p[0];
                    })};
}

// The order counts: the sheet test picks a kind by tile number and takes entries 1 and 4 for the
// strips at the right and bottom, neither of which is paletted. Names also become test names
// through bmp_kind, and must not contain "some_clear", since these pictures have no pixels counted
// as less than opaque.
const tile_kind tile_kinds[] = {
    {"pal8", true, 8,
     [](std::int32_t w, std::int32_t h, std::uint32_t seed) {
         return bmp_spec{.width = w,
                         .height = h,
                         .bits = 8,
                         .palette = tile_palette,
                         .data = pack_rows(w, h, 8, false, [=](std::int32_t x, std::int32_t y) {
                             return tile_index(x, y, seed, 8);
                         })};
     }},
    {"rgb32_bitfields_alpha_v5", false, 32,
     [](std::int32_t w, std::int32_t h, std::uint32_t seed) { return rgb32_v5(w, h, seed, 0xFF); }},
    // A writer that leaves the alpha byte 0 everywhere: taken as opaque.
    {"rgb32_bitfields_alpha_all_zero_v5", false, 32,
     [](std::int32_t w, std::int32_t h, std::uint32_t seed) { return rgb32_v5(w, h, seed, 0); }},
    {"rgb24_v5", false, 24,
     [](std::int32_t w, std::int32_t h, std::uint32_t seed) {
         return bmp_spec{
             .info_size = 124, .width = w, .height = h, .data = test_pixels(w, h, seed)};
     }},
    {"rgb24_top_down", false, 24,
     [](std::int32_t w, std::int32_t h, std::uint32_t seed) {
         const bytes rows = test_pixels(w, h, seed);
         // The rows come from test_pixels bottom row first and are stored again from the top, with
         // the height negated to say so. The picture stays the same as in the plain file.
         return bmp_spec{.width = w,
                         .height = -h,
                         .data = pack_rows(w, h, 24, true, [&](std::int32_t x, std::int32_t y) {
                             const std::uint8_t* p = pixel_at(rows.data(), row_stride(w), h, x, y);
                             return std::uint32_t{p[2]} << 16 | std::uint32_t{p[1]} << 8 | p[0];
                         })};
     }},
    {"rgb16_555", true, 16,
     [](std::int32_t w, std::int32_t h, std::uint32_t seed) {
         return bmp_spec{.width = w,
                         .height = h,
                         .bits = 16,
                         .data = pack_rows(w, h, 16, false, [=](std::int32_t x, std::int32_t y) {
                             const bgr c = tile_palette[tile_index(x, y, seed, 8)];
                             // Back to 5 bits; the colours are exact, so this inverts the scaling.
                             const auto five = [](std::uint8_t v) { return (v * 31u + 127) / 255; };
                             // Red goes to the top 5 bits, which is why c[2] is shifted by 10. A
                             // level of 123 goes back to (3813 + 127) / 255 = 15, the value that
                             // scales to 123.
                             return five(c[2]) << 10 | five(c[1]) << 5 | five(c[0]);
                         })};
     }},
    {"rle8", true, 8,
     [](std::int32_t w, std::int32_t h, std::uint32_t seed) {
         return bmp_spec{.width = w,
                         .height = h,
                         .bits = 8,
                         .compression = 1,
                         .palette = tile_palette,
                         .data = rle_encode(w, h, 8, [=](std::int32_t x, std::int32_t y) {
                             return tile_index(x, y, seed, 8);
                         })};
     }},
    {"rle4", true, 4,
     [](std::int32_t w, std::int32_t h, std::uint32_t seed) {
         return bmp_spec{.width = w,
                         .height = h,
                         .bits = 4,
                         .compression = 2,
                         .palette = tile_palette16,
                         .data = rle_encode(w, h, 4, [=](std::int32_t x, std::int32_t y) {
                             return tile_index(x, y, seed, 4);
                         })};
     }},
    {"pal4_top_down_os2_short_header", true, 4,
     [](std::int32_t w, std::int32_t h, std::uint32_t seed) {
         // The 16-byte header has no field for the number of colours, so the file stores 16
         // entries, as many as 4 bits can address, and declares no count.
         bmp_spec s{.info_size = 16,
                    .width = w,
                    .height = -h,
                    .bits = 4,
                    .palette = tile_palette16,
                    .data = pack_rows(w, h, 4, true, [=](std::int32_t x, std::int32_t y) {
                        return tile_index(x, y, seed, 4);
                    })};
         return s;
     }},
    {"pal8_os2_core_header", true, 8,
     [](std::int32_t w, std::int32_t h, std::uint32_t seed) {
         return bmp_spec{.info_size = 12,
                         .width = w,
                         .height = h,
                         .bits = 8,
                         .palette = tile_palette,
                         .data = pack_rows(w, h, 8, false, [=](std::int32_t x, std::int32_t y) {
                             return tile_index(x, y, seed, 8);
                         })};
     }},
};

// Writes the picture for `kind` and `seed` into `kinds` in that kind and into
// `plain` as a plain 24-bit file.
void save_both_ways(const tile_kind& kind, std::int32_t w, std::int32_t h, std::uint32_t seed,
                    const std::string& kinds, const std::string& plain) {
    // Made for paletted kinds too, although tile_colour then takes its colours from the indices.
    // Both files get their pixels from the same size and seed, so any difference after decoding
    // lies in how the kind was stored or read.
    const bytes free_rows = test_pixels(w, h, seed);
    const bytes rows = expected_rows(w, h, [&](std::int32_t x, std::int32_t y) {
        return tile_colour(kind, x, y, h, seed, free_rows, w);
    });
    write_file_bytes(plain, bitmap_file(w, h, rows));
    write_file_bytes(kinds, encode_bmp(kind.encode(w, h, seed)));
}

TEST(DecodeRebuildTest, TilesSavedInOtherKindsRebuildTheSameSheet) {
    temp_folder work;
    const std::string kinds = (work / "kinds").string(), plain = (work / "plain").string();
    fs::create_directories(kinds);
    fs::create_directories(plain);
    const std::size_t kind_count = std::size(tile_kinds);
    for (std::int32_t r = 0; r < tile_rows; ++r) {
        for (std::int32_t c = 0; c < tile_columns; ++c) {
            // Numbers the tiles row by row, which gives each tile its own seed and cycles through
            // the kinds: with ten kinds, tile 13 is saved as kind 3.
            const auto seed = static_cast<std::uint32_t>(r * tile_columns + c);
            const tile_kind& kind = tile_kinds[seed % kind_count];
            save_both_ways(kind, tile_width, tile_height, seed, tile_file_name(kinds, r, c),
                           tile_file_name(plain, r, c));
        }
    }
    // The right strip is 40 wide and as high as the grid, and the bottom strip is 30 high and also
    // covers the corner, hence grid_width + 40. Together they account for the sheet size checked
    // below.
    save_both_ways(tile_kinds[1], 40, grid_height, 500, right_file_name(kinds),
                   right_file_name(plain));
    save_both_ways(tile_kinds[4], grid_width + 40, 30, 501, bottom_file_name(kinds),
                   bottom_file_name(plain));

    // Both rebuilds run between starting and ending the capture, so their messages can be attached
    // to the failures. The text must also be empty: a rebuild that succeeds with a warning fails
    // this test.
    testing::internal::CaptureStderr();
    const bool kinds_done = rebuild_sheet((work / "kinds.bmp").string(), kinds).all_done;
    const bool plain_done = rebuild_sheet((work / "plain.bmp").string(), plain).all_done;
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(kinds_done) << err;
    EXPECT_TRUE(plain_done) << err;
    EXPECT_EQ(err, "");
    const bytes from_kinds = read_file_bytes(work / "kinds.bmp");
    const bytes from_plain = read_file_bytes(work / "plain.bmp");
    EXPECT_EQ(from_kinds.size(), 54 + pixel_bytes(grid_width + 40, grid_height + 30));
    // Compared as a single truth value, so a difference is reported in one line instead of
    // printing the bytes of two whole sheets.
    EXPECT_TRUE(from_kinds == from_plain) << "the sheets differ";
}

// Each kind of the rebuild test on its own decodes to its plain picture, so
// a difference there is named by kind.
TEST(DecodeRebuildTest, EveryTileKindDecodesToItsPlainPicture) {
    temp_folder work;
    for (const tile_kind& kind : tile_kinds) {
        const std::string in = (work / "kind.bmp").string(), plain = (work / "plain.bmp").string();
        // Every kind writes over the same two files, so both are read back before the next turn.
        // Size and seed stay fixed, leaving the kind as the one thing that varies.
        save_both_ways(kind, tile_width, tile_height, 7, in, plain);
        const decoded got = read_test_bitmap(in);
        const decoded want = read_test_bitmap(plain);
        EXPECT_EQ(got.width, tile_width) << kind.name;
        EXPECT_EQ(got.rows, want.rows) << kind.name;
    }
}

// ---- decoding into rows the caller owns ----

// A picture of `w` x `h` as a file of one kind; `seed` varies its pixels.
struct file_kind {
    std::string name;
    std::function<bytes(std::int32_t w, std::int32_t h, std::uint32_t seed)> encode;
};

// A PNG of colour type `colour_type` and bit depth `depth`, its samples a
// pattern of every value they can hold; palettes of 2^depth colours. With
// `clear`, every 17th pixel is less than opaque (alpha, a palette entry's
// alpha or the tRNS colour key).
bytes pattern_png(std::int32_t w, std::int32_t h, std::uint32_t seed, std::uint8_t colour_type,
                  std::uint8_t depth, bool interlaced, bool clear) {
    // `channels()` and the sample layout depend on the fields set here, so these come before the
    // samples are sized. `clear` has no effect for colour type 2, as neither alpha nor a colour
    // key is written for it.
    png_picture p;
    p.width = w;
    p.height = h;
    p.colour_type = colour_type;
    p.depth = depth;
    p.interlaced = interlaced;
    const std::uint32_t max = (1u << depth) - 1;
    const int channels = p.channels();
    const bool alpha = colour_type == 4 || colour_type == 6;
    p.samples.resize(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) *
                     static_cast<std::size_t>(channels));
    for (std::int32_t y = 0; y < h; ++y) {
        for (std::int32_t x = 0; x < w; ++x) {
            // Counts pixels in reading order, so the chosen ones are spread over the rows: at a
            // width of 13 the first two are x = 5 in row 0 and x = 9 in row 1.
            const bool see_through = clear && (y * w + x) % 17 == 5;
            for (int c = 0; c < channels; ++c) {
                std::uint32_t v =
                    (static_cast<std::uint32_t>(x) * 7 + static_cast<std::uint32_t>(y) * 13 +
                     static_cast<std::uint32_t>(c) * 5 + seed) *
                        2654435761u >>
                    7;
                // The remainder of a division by `max` is below `max`, so a chosen pixel is less
                // than opaque whatever the pattern gives. The other pixels get `max`, which is
                // opaque.
                if (alpha && c == channels - 1) v = see_through ? v % max : max;
                p.sample(x, y, c) = static_cast<std::uint16_t>(v & max);
            }
            if (colour_type == 0 && clear) {
                // The key is 0: every keyed pixel is one of those chosen.
                if (see_through)
                    p.sample(x, y, 0) = 0;
                else if (p.sample(x, y, 0) == 0)
                    p.sample(x, y, 0) = 1;
            }
        }
    }
    if (colour_type == 3) {
        for (std::uint32_t k = 0; k <= max; ++k)
            p.palette.insert(p.palette.end(), {static_cast<std::uint8_t>(k * 37 + 1),
                                               static_cast<std::uint8_t>(k * 91 + 2),
                                               static_cast<std::uint8_t>(k * 13 + 3)});
        // With a palette the pixels less than opaque are those whose index is 1, not the ones
        // chosen by `see_through`. Entries beyond the two listed are opaque, as PNG defines for a
        // short table.
        if (clear) p.transparency = {0xFF, 0x40};  // entry 1 is less than opaque
    }
    // The key of a grey picture is one 16-bit value whatever the depth, hence two zero bytes.
    if (colour_type == 0 && clear) p.transparency = {0, 0};
    return encode_png(p);
}

file_kind bmp_kind(const tile_kind& kind) {
    // The lambda keeps a reference, so `kind` has to outlive the returned object. The elements of
    // tile_kinds do, as they last for the whole program; a temporary would not.
    return {kind.name, [&kind](std::int32_t w, std::int32_t h, std::uint32_t seed) {
                return encode_bmp(kind.encode(w, h, seed));
            }};
}

file_kind png_kind(std::string name, std::uint8_t colour_type, std::uint8_t depth, bool interlaced,
                   bool clear) {
    return {std::move(name), [=](std::int32_t w, std::int32_t h, std::uint32_t seed) {
                return pattern_png(w, h, seed, colour_type, depth, interlaced, clear);
            }};
}

// Filled once at start-up and after tile_kinds, which stands earlier in the file. A name contains
// "some_clear" exactly when the kind has pixels less than opaque: the test reads its expectation
// from the name, so a new kind has to follow that.
const std::vector<file_kind> destination_kinds = [] {
    std::vector<file_kind> kinds;
    for (const tile_kind& kind : tile_kinds) kinds.push_back(bmp_kind(kind));
    kinds.push_back({"rgb24_bottom_up", [](std::int32_t w, std::int32_t h, std::uint32_t seed) {
                         return bitmap_file(w, h, test_pixels(w, h, seed));
                     }});
    kinds.push_back({"pal1", [](std::int32_t w, std::int32_t h, std::uint32_t seed) {
                         return encode_bmp(bmp_spec{
                             .width = w,
                             .height = h,
                             .bits = 1,
                             .palette = {{10, 20, 30}, {200, 150, 100}},
                             .data = pack_rows(w, h, 1, false, [=](std::int32_t x, std::int32_t y) {
                                 return static_cast<std::uint32_t>(x * 3 + y + seed) / 2 % 2;
                             })});
                     }});
    kinds.push_back(
        {"bitfields_565", [](std::int32_t w, std::int32_t h, std::uint32_t seed) {
             return encode_bmp(
                 bmp_spec{.width = w,
                          .height = h,
                          .bits = 16,
                          .compression = 3,
                          .masks = {0xF800, 0x07E0, 0x001F},
                          .data = pack_rows(w, h, 16, false, [=](std::int32_t x, std::int32_t y) {
                              return (static_cast<std::uint32_t>(x * 251 + y * 37) + seed) & 0xFFFF;
                          })});
         }});
    // An alpha mask with some pixels less than opaque, spread over the
    // picture (and so over the bands it is read in).
    kinds.push_back(
        {"rgb32_alpha_some_clear", [](std::int32_t w, std::int32_t h, std::uint32_t seed) {
             return encode_bmp(bmp_spec{
                 .info_size = 124,
                 .width = w,
                 .height = -h,
                 .bits = 32,
                 .compression = 3,
                 .masks = {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000},
                 .data = pack_rows(w, h, 32, true, [=](std::int32_t x, std::int32_t y) {
                     // x = 6, y = 0 gives 30 % 23 = 7 and so an alpha of 0x80. The remainder by
                     // 0x1000000 in the next line keeps the colour within 24 bits, so it cannot
                     // change the alpha byte.
                     const std::uint32_t alpha = (x * 5 + y * 3) % 23 == 7 ? 0x80 : 0xFF;
                     return alpha << 24 | (static_cast<std::uint32_t>(x * y) + seed) % 0x1000000;
                 })});
         }});
    kinds.push_back(png_kind("png_rgb8", 2, 8, false, false));
    kinds.push_back(png_kind("png_rgba8_some_clear", 6, 8, false, true));
    kinds.push_back(png_kind("png_rgb16_interlaced", 2, 16, true, false));
    kinds.push_back(png_kind("png_rgba16_some_clear", 6, 16, false, true));
    kinds.push_back(png_kind("png_grey16_key_some_clear", 0, 16, false, true));
    kinds.push_back(png_kind("png_grey2", 0, 2, false, false));
    kinds.push_back(png_kind("png_grey_alpha8_interlaced_some_clear", 4, 8, true, true));
    kinds.push_back(png_kind("png_palette1", 3, 1, false, false));
    kinds.push_back(png_kind("png_palette4_interlaced_some_clear", 3, 4, true, true));
    kinds.push_back(png_kind("png_palette8", 3, 8, false, false));
    return kinds;
}();

void PrintTo(const file_kind& k, std::ostream* out) { *out << k.name; }

// Where a picture is decoded: `size` pixels from a picture of w x h, `gap`
// bytes between each row's pixels and the next row, or as many as a 24-bit
// bitmap of its width pads its rows with (`padded`).
struct destination_case {
    const char* name;
    // May ask for less or more than the picture has. The test keeps the smaller of the two on each
    // side and expects the rest of a larger destination to stay untouched.
    std::function<std::pair<std::int32_t, std::int32_t>(std::int32_t w, std::int32_t h)> size;
    std::size_t gap;
    // When set, `gap` is not used: the distance between rows is row_stride of the destination's
    // width, so 13 pixels take 39 bytes and 1 of padding.
    bool padded = false;
};

// A destination as wide as the picture, a narrower one and a wider one may each be served
// differently by the reader, and so may rows with or without a gap. For a picture of 13 x 9 the
// crop case asks for 7 x 4 pixels.
const destination_case destination_cases[] = {
    {"whole_stride_wider_than_rows",
     [](std::int32_t w, std::int32_t h) {
         return std::pair{w, h};
     },
     5},
    {"whole_rows_touching",
     [](std::int32_t w, std::int32_t h) {
         return std::pair{w, h};
     },
     0},
    {"whole_padded_as_a_bitmap",
     [](std::int32_t w, std::int32_t h) {
         return std::pair{w, h};
     },
     0, true},
    {"file_wider_than_destination",
     [](std::int32_t w, std::int32_t h) {
         return std::pair{w - 3, h};
     },
     2},
    {"crop_narrower_and_lower",
     [](std::int32_t w, std::int32_t h) {
         return std::pair{w / 2 + 1, h / 3 + 1};
     },
     7},
    {"one_column",
     [](std::int32_t, std::int32_t h) {
         return std::pair{1, h - 1};
     },
     3},
    {"destination_larger_than_file",
     [](std::int32_t w, std::int32_t h) {
         return std::pair{w + 4, h + 3};
     },
     1},
};

// A byte of the pattern that fills a destination before it is decoded into.
std::uint8_t guard_byte(std::size_t i) {
    // The value changes with the position, so bytes moved from one place to another are noticed as
    // well as bytes overwritten. Adding i / 7 keeps the pattern from simply repeating every 256
    // bytes.
    return static_cast<std::uint8_t>(0xA5 ^ (i * 29 + i / 7));
}

// Opens `path` and reads its lower left w x h pixels as a picture of its own.
pixel_image owned_picture(const std::string& path, std::int32_t w, std::int32_t h) {
    // Uses EXPECT because ASSERT returns without a value and cannot stand in a function that
    // returns a picture. After a failure the image comes back as it is, so the caller asserts its
    // width and height before using it.
    picture_source source;
    EXPECT_TRUE(open_picture(path, source).ok());
    pixel_image image;
    const read_result read = read_pixels(source, w, h, image);
    EXPECT_TRUE(read.ok()) << read.reason;
    return image;
}

// The whole picture of `file` decoded in memory, in one go.
pixel_image whole_picture(const bytes& file) {
    pixel_image image;
    if (is_png(file)) {
        EXPECT_EQ(decode_png(file, 0, 0, image), "");
    } else {
        // The buffer is handed over to decode_bitmap, so the file's bytes are copied first and the
        // caller can still write or compare them.
        byte_buffer buffer = make_buffer(file.size());
        std::memcpy(buffer.data.get(), file.data(), file.size());
        EXPECT_EQ(decode_bitmap(std::move(buffer), image), "");
    }
    return image;
}

class DecodeIntoRowsTest : public testing::TestWithParam<file_kind> {};

// A picture small enough for the first read, and one that is read in bands
// (of two, where it takes 3 or 4 bytes a pixel), each decoded into every
// kind of destination with a pattern before, between and after its rows:
// every pixel decoded is the one read_pixels gives and the one the whole
// file decoded in memory has, with the same pixels less than opaque, and
// every other byte keeps its pattern.
TEST_P(DecodeIntoRowsTest, WritesThePicturesPixelsAndNothingElse) {
    temp_folder work;
    for (const auto& [w, h] : {std::pair{13, 9}, std::pair{1100, 1300}}) {
        const std::string path = (work / "picture").string();
        const bytes file = GetParam().encode(w, h, 3);
        write_file_bytes(path, file);
        const pixel_image whole = whole_picture(file);
        ASSERT_EQ(whole.width, w);
        ASSERT_EQ(whole.height, h);
        for (const destination_case& d : destination_cases) {
            SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h) + ", " + d.name);
            const auto [dw, dh] = d.size(w, h);
            // The part that picture and destination share, starting at the lower left. A
            // destination of 17 x 12 for a picture of 13 x 9 keeps 13 x 9.
            const std::int32_t kept_w = std::min(dw, w), kept_h = std::min(dh, h);
            const pixel_image want = owned_picture(path, kept_w, kept_h);
            ASSERT_EQ(want.width, kept_w);
            ASSERT_EQ(want.height, kept_h);
            if (kept_w == w && kept_h == h) {
                // Checked for the whole picture alone, because a crop may leave out the pixels
                // that are less than opaque, and its count may then be 0 even for a "some_clear"
                // kind.
                EXPECT_EQ(want.transparent.count > 0,
                          GetParam().name.find("some_clear") != std::string::npos);
                EXPECT_EQ(want.transparent.count, whole.transparent.count);
                EXPECT_EQ(want.transparent.first_x, whole.transparent.first_x);
                EXPECT_EQ(want.transparent.first_y, whole.transparent.first_y);
            }
            // Row 0 is the bottom row in both pictures, so a lower left part has the same row
            // numbers as the whole. Just the kept width is compared, as the rows of the whole
            // picture may go on.
            for (std::int32_t r = 0; r < kept_h; ++r)
                ASSERT_EQ(std::memcmp(want.row(r), whole.row(r), row_bytes(kept_w)), 0)
                    << "read_pixels and the whole picture differ in row " << r;

            constexpr std::size_t guard = 64;
            const std::size_t stride =
                d.padded ? static_cast<std::size_t>(row_stride(dw)) : row_bytes(dw) + d.gap;
            // Room for the destination's rows with a guard before and after them. A write just
            // outside either end then lands in bytes that are checked below instead of outside the
            // buffer.
            bytes buffer(2 * guard + stride * static_cast<std::size_t>(dh));
            for (std::size_t i = 0; i < buffer.size(); ++i) buffer[i] = guard_byte(i);
            picture_source source;
            ASSERT_TRUE(open_picture(path, source).ok());
            // Starts with values that no result here should leave in place: for an opaque picture
            // the read has to set the count to 0, not skip it.
            transparent_pixels transparent{99, 98, 97};
            const read_result read =
                read_pixels_into(source, {buffer.data() + guard, stride, dw, dh}, transparent);
            ASSERT_TRUE(read.ok()) << read.reason;
            EXPECT_EQ(transparent.count, want.transparent.count);
            EXPECT_EQ(transparent.first_x, want.transparent.first_x);
            EXPECT_EQ(transparent.first_y, want.transparent.first_y);

            std::size_t wrong_pixels = 0, touched_guards = 0, first_wrong = 0;
            for (std::size_t i = 0; i < buffer.size(); ++i) {
                const std::size_t at = i - guard;  // (wraps before the rows: no row)
                const std::size_t r = at / stride, b = at % stride;
                const bool pixel =
                    i >= guard && r < static_cast<std::size_t>(kept_h) && b < row_bytes(kept_w);
                const std::uint8_t expected =
                    pixel ? want.row(static_cast<std::int32_t>(r))[b] : guard_byte(i);
                if (buffer[i] == expected) continue;
                if (wrong_pixels + touched_guards == 0) first_wrong = i;
                // Counts wrong pixels and overwritten surroundings apart and reports them after
                // the loop, so a misplaced picture gives two messages and not one for each byte.
                ++(pixel ? wrong_pixels : touched_guards);
            }
            EXPECT_EQ(wrong_pixels, 0u) << "first wrong byte at " << first_wrong;
            EXPECT_EQ(touched_guards, 0u) << "first wrong byte at " << first_wrong;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, DecodeIntoRowsTest, testing::ValuesIn(destination_kinds),
                         [](const auto& info) { return info.param.name; });

// A file refused while its pixels are read is refused into a destination
// for the same reason as into a picture of its own, and leaves the count of
// pixels less than opaque as it was.
TEST(DecodeIntoRowsRefusalTest, RefusesAsReadPixelsDoes) {
    temp_folder work;
    struct refusal {
        const char* name;
        bytes file;
    };
    const bytes png = pattern_png(40, 30, 1, 6, 8, false, false);
    bytes damaged = png;
    // Counted from the end, the closing IEND chunk takes 12 bytes and the CRC-32 before it 4, so
    // the byte 20 from the end still belongs to the data that the checksum covers.
    damaged[damaged.size() - 20] ^= 0x55;  // inside the pixel data: its CRC-32 fails
    const std::vector<refusal> refusals = {
        {"png_cut_short", bytes(png.begin(), png.end() - 30)},
        {"png_pixel_data_damaged", damaged},
    };
    for (const refusal& c : refusals) {
        SCOPED_TRACE(c.name);
        const std::string path = (work / c.name).string();
        write_file_bytes(path, c.file);
        // Each read gets a source of its own, so the second does not start from whatever state the
        // first refusal left behind. Opening has to succeed for both: these defects come to light
        // when the pixels are read.
        picture_source owned_source, source;
        ASSERT_TRUE(open_picture(path, owned_source).ok());
        ASSERT_TRUE(open_picture(path, source).ok());
        pixel_image image;
        const read_result want = read_pixels(owned_source, 40, 30, image);
        ASSERT_FALSE(want.ok());
        bytes rows(pixel_bytes(40, 30));
        transparent_pixels transparent{7, 6, 5};
        const read_result got =
            read_pixels_into(source, {rows.data(), row_bytes(40), 40, 30}, transparent);
        EXPECT_EQ(got.status, want.status);
        EXPECT_EQ(got.reason, want.reason);
        EXPECT_EQ(transparent.count, 7u);
    }
}

}  // namespace
