// Transparency in bitmaps: the pixels whose alpha is below full are counted
// (and the first one placed) only where the header gives an alpha mask (bit
// fields with a header of 56 bytes or more, or alpha bit fields); a picture
// whose alpha is 0 everywhere counts as opaque; the fourth byte of other
// 32-bit pixels stays unused.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "bitmap/bitmap_decode.hpp"
#include "test_support.hpp"

namespace {

constexpr std::int32_t width = 12;
constexpr std::int32_t height = 9;

struct alpha_case {
    std::string name;
    std::uint32_t info_size;
    std::uint32_t compression;           // 0 none, 3 bit fields, 6 alpha bit fields
    std::uint32_t bits;                  // 16 or 32
    std::array<std::uint32_t, 4> masks;  // red, green, blue, alpha
    bool top_down;
    // The stored pixel value at (x, y), y from the top.
    std::function<std::uint32_t(std::int32_t, std::int32_t)> pixel;
    std::uint64_t transparent;
    std::int32_t first_x;
    std::int32_t first_y;
};

void PrintTo(const alpha_case& c, std::ostream* out) { *out << c.name; }

bytes encode(const alpha_case& c) {
    const std::size_t masks_after = c.info_size >= 52    ? 0
                                    : c.compression == 6 ? 16
                                    : c.compression == 3 ? 12
                                                         : 0;
    const std::size_t pixel_offset = 14 + c.info_size + masks_after;
    const std::size_t step = c.bits / 8;
    const std::size_t stride = (step * width + 3) / 4 * 4;
    bytes f(pixel_offset + stride * height, 0);
    f[0] = 'B';
    f[1] = 'M';
    put_u32(f, 2, static_cast<std::uint32_t>(f.size()));
    put_u32(f, 10, static_cast<std::uint32_t>(pixel_offset));
    put_u32(f, 14, c.info_size);
    put_u32(f, 18, static_cast<std::uint32_t>(width));
    put_u32(f, 22, static_cast<std::uint32_t>(c.top_down ? -height : height));
    put_u16(f, 26, 1);
    put_u16(f, 28, c.bits);
    put_u32(f, 30, c.compression);
    const std::size_t mask_count = c.info_size >= 56 || c.compression == 6   ? 4
                                   : c.info_size >= 52 || c.compression == 3 ? 3
                                                                             : 0;
    for (std::size_t m = 0; m < mask_count; ++m) put_u32(f, 54 + 4 * m, c.masks[m]);
    for (std::int32_t y = 0; y < height; ++y) {
        const std::int32_t stored = c.top_down ? y : height - 1 - y;
        for (std::int32_t x = 0; x < width; ++x) {
            const std::size_t at = pixel_offset + static_cast<std::size_t>(stored) * stride +
                                   step * static_cast<std::size_t>(x);
            const std::uint32_t v = c.pixel(x, y);
            for (std::size_t b = 0; b < step; ++b)
                f[at + b] = static_cast<std::uint8_t>(v >> (8 * b));
        }
    }
    return f;
}

// An opaque colour that differs from pixel to pixel, in 8-8-8 layout.
std::uint32_t colour(std::int32_t x, std::int32_t y) {
    return static_cast<std::uint32_t>(x * 20 + 1) << 16 |
           static_cast<std::uint32_t>(y * 25 + 2) << 8 | static_cast<std::uint32_t>(x * y + 3);
}

// Alpha in the top byte: full but where `transparent` lists the pixel.
std::function<std::uint32_t(std::int32_t, std::int32_t)> with_alpha(
    std::vector<std::array<std::int32_t, 3>> transparent) {  // x, y, alpha
    return [transparent](std::int32_t x, std::int32_t y) {
        std::uint32_t alpha = 0xFF;
        for (const auto& t : transparent)
            if (t[0] == x && t[1] == y) alpha = static_cast<std::uint32_t>(t[2]);
        return colour(x, y) | alpha << 24;
    };
}

const std::array<std::uint32_t, 4> argb = {0xFF0000, 0xFF00, 0xFF, 0xFF000000};

const std::vector<alpha_case> alpha_cases = {
    {"v5_bitfields_one_half_transparent", 124, 3, 32, argb, false, with_alpha({{5, 3, 0x80}}), 1, 5,
     3},
    {"v5_bitfields_first_in_reading_order", 124, 3, 32, argb, false,
     with_alpha({{1, 8, 0}, {11, 6, 0x10}, {7, 2, 0xFE}, {9, 2, 0}}), 4, 7, 2},
    {"v5_bitfields_top_down_first_in_reading_order", 124, 3, 32, argb, true,
     with_alpha({{1, 8, 0}, {11, 6, 0x10}, {7, 2, 0xFE}}), 3, 7, 2},
    {"v5_bitfields_all_opaque", 124, 3, 32, argb, false, with_alpha({}), 0, 0, 0},
    {"v5_bitfields_alpha_0_everywhere_is_opaque", 124, 3, 32, argb, false,
     [](std::int32_t x, std::int32_t y) { return colour(x, y); }, 0, 0, 0},
    {"v4_bitfields", 108, 3, 32, argb, false, with_alpha({{0, 0, 0}}), 1, 0, 0},
    {"v3_56_byte_header", 56, 3, 32, argb, false, with_alpha({{11, 8, 1}}), 1, 11, 8},
    {"alpha_bitfields_after_40_byte_header", 40, 6, 32, argb, false, with_alpha({{2, 4, 0x7F}}), 1,
     2, 4},
    {"v4_16_bit_4444",
     108,
     3,
     16,
     {0x0F00, 0x00F0, 0x000F, 0xF000},
     false,
     [](std::int32_t x, std::int32_t y) -> std::uint32_t {
         return (x == 3 && y == 5 ? 0xE000u : 0xF000u) | static_cast<std::uint32_t>(x + y);
     },
     1,
     3,
     5},
    // No alpha mask in use: the fourth byte is not alpha.
    {"plain_32_bit_fourth_byte_ignored", 40, 0, 32, argb, false, with_alpha({{5, 3, 0x80}}), 0, 0,
     0},
    {"bitfields_40_byte_header_no_alpha_mask", 40, 3, 32, argb, false, with_alpha({{5, 3, 0x80}}),
     0, 0, 0},
    {"v5_without_bitfields_ignores_its_masks", 124, 0, 32, argb, false, with_alpha({{5, 3, 0x80}}),
     0, 0, 0},
    // An alpha mask that is no single run of bits is no alpha mask.
    {"v5_bitfields_alpha_mask_with_gaps",
     124,
     3,
     32,
     {0xFF0000, 0xFF00, 0xFF, 0xA0000000},
     false,
     with_alpha({{5, 3, 0x80}}),
     0,
     0,
     0},
    {"v5_bitfields_alpha_mask_0",
     124,
     3,
     32,
     {0xFF0000, 0xFF00, 0xFF, 0},
     false,
     with_alpha({{5, 3, 0x80}}),
     0,
     0,
     0},
};

class BmpAlphaTest : public testing::TestWithParam<alpha_case> {};

TEST_P(BmpAlphaTest, CountsThePixelsLessThanOpaque) {
    const alpha_case& c = GetParam();
    const bytes file = encode(c);
    byte_buffer buffer = make_buffer(file.size());
    std::memcpy(buffer.data.get(), file.data(), file.size());
    pixel_image image;
    ASSERT_EQ(decode_bitmap(std::move(buffer), image), "");
    ASSERT_EQ(image.width, width);
    ASSERT_EQ(image.height, height);
    EXPECT_EQ(image.transparent.count, c.transparent);
    EXPECT_EQ(image.transparent.first_x, c.first_x);
    EXPECT_EQ(image.transparent.first_y, c.first_y);
    if (c.bits == 32) {  // the colours are those stored, whatever the alpha
        const std::uint8_t* p = pixel_at(image.pixels(), image.stride, height, 4, 6);
        EXPECT_EQ(p[2], 4 * 20 + 1);
        EXPECT_EQ(p[1], 6 * 25 + 2);
        EXPECT_EQ(p[0], 4 * 6 + 3);
    }
}

INSTANTIATE_TEST_SUITE_P(Headers, BmpAlphaTest, testing::ValuesIn(alpha_cases),
                         [](const auto& info) { return info.param.name; });

TEST(BmpAlphaCropTest, CountsOnlyThePartKeptAndPlacesItInTheWholePicture) {
    for (const bool top_down : {false, true}) {
        SCOPED_TRACE(top_down ? "top-down" : "bottom-up");
        // Rows 0 to 3 from the top are cut off by keeping the lowest 5.
        const alpha_case c{
            "crop", 124, 3, 32, argb, top_down, with_alpha({{1, 2, 0}, {11, 4, 0}, {3, 7, 9}}),
            0,      0,   0};
        const bytes file = encode(c);
        bitmap_format format;
        ASSERT_EQ(read_format(file, file.size(), format), "");
        crop_to_lower_left(format, 11, 5);
        byte_buffer buffer = make_buffer(file.size());
        std::memcpy(buffer.data.get(), file.data(), file.size());
        pixel_image image;
        decode_pixels(std::move(buffer), format, image);
        EXPECT_EQ(image.transparent.count, 1u);  // (11, 4) is right of the crop, (1, 2) above it
        EXPECT_EQ(image.transparent.first_x, 3);
        EXPECT_EQ(image.transparent.first_y, 7);
    }
}

}  // namespace
