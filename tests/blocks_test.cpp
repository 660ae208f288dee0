/*
 * Checks copying a rectangle of 3-byte pixels between an image and a packed block. The
 * parameterised test cuts a block out, wipes the image and pastes the block back, so both
 * directions are checked against the same saved original. Two further tests cover heights that
 * copy nothing and pasting from a source larger than the rectangle. Buffers are prefilled with
 * marker bytes so that a stray write shows up as a changed byte.
 */
#include "bitmap/blocks.hpp"

#include <gtest/gtest.h>

#include <cstring>

#include "test_support.hpp"

namespace {

struct block_case {
    std::int32_t x, y, w, h;
};

class BlocksTest : public testing::TestWithParam<block_case> {};

// A 30 x 20 picture with its own padding bytes; rectangles of widths with
// and without packed padding.
TEST_P(BlocksTest, CutThenPasteBackLeavesTheImageUnchanged) {
    const auto [x, y, w, h] = GetParam();
    const std::int32_t width = 30, height = 20, stride = row_stride(width);
    bytes image = test_pixels(width, height, 5);
    const bytes original = image;
    // Each packed row takes row_stride(w) bytes, so for w = 5 it is 15 pixel bytes and one of
    // padding, which must still hold 0x5A after the cut.
    bytes packed(static_cast<std::size_t>(pixel_bytes(w, h)), 0x5A);
    cut_block(image.data(), x, y, w, h, stride, packed.data());
    for (std::int32_t i = 0; i < h; ++i) {
        const std::uint8_t* row = packed.data() + static_cast<std::size_t>(i) * row_stride(w);
        EXPECT_EQ(0, std::memcmp(row, image.data() + (y + i) * stride + 3 * x, 3 * w))
            << "row " << i;
        for (std::int32_t p = 3 * w; p < row_stride(w); ++p)
            EXPECT_EQ(row[p], 0x5A) << "padding kept";
    }
    std::fill(image.begin(), image.end(), 0);
    // Taken before the paste, as the reference for bytes that the paste must leave alone.
    bytes zeroed = image;
    paste_part(packed.data(), row_stride(w), x, y, w, h, stride, image.data());
    // Inside the rectangle the original pixels are back; outside, nothing
    // changed, the destination's row padding included.
    for (std::int32_t row = 0; row < height; ++row) {
        for (std::int32_t b = 0; b < stride; ++b) {
            const bool inside = row >= y && row < y + h && b >= 3 * x && b < 3 * (x + w);
            const std::size_t at = static_cast<std::size_t>(row) * stride + b;
            EXPECT_EQ(image[at], inside ? original[at] : zeroed[at])
                << "row " << row << " byte " << b;
        }
    }
}

// The widths give every padding size: none for 4, one byte for 5 and 1, two for 30 and 26, three
// for 27. The 1 x 1 case is the last pixel of the last row.
INSTANTIATE_TEST_SUITE_P(Rectangles, BlocksTest,
                         testing::Values(block_case{0, 0, 30, 20}, block_case{1, 1, 5, 3},
                                         block_case{7, 4, 4, 10}, block_case{29, 19, 1, 1},
                                         block_case{2, 0, 27, 20}, block_case{3, 5, 26, 2}),
                         [](const auto& info) {
                             // The name must be unique and hold only letters, digits and
                             // underscores, so a negative coordinate would not work here.
                             const block_case& c = info.param;
                             return "at_" + std::to_string(c.x) + "_" + std::to_string(c.y) +
                                    "_size_" + std::to_string(c.w) + "x" + std::to_string(c.h);
                         });

TEST(BlocksTest, NothingIsCopiedForEmptyRectangles) {
    bytes image = test_pixels(10, 10);
    const bytes original = image;
    bytes packed(64, 0x33);
    for (const std::int32_t h : {0, -1}) {
        cut_block(image.data(), 1, 1, 5, h, row_stride(10), packed.data());
        paste_part(packed.data(), row_stride(5), 1, 1, 5, h, row_stride(10), image.data());
    }
    EXPECT_EQ(image, original);
    EXPECT_EQ(packed, bytes(64, 0x33));
}

TEST(BlocksTest, PastePartTakesTheLowerLeftOfALargerImage) {
    const std::int32_t source_width = 7, width = 10, height = 4;
    const bytes source = test_pixels(source_width, 6, 9);
    bytes canvas(static_cast<std::size_t>(pixel_bytes(width, height)), 0xCC);
    paste_part(source.data(), row_stride(source_width), 2, 1, 5, 3, row_stride(width),
               canvas.data());
    for (std::int32_t row = 0; row < height; ++row) {
        for (std::int32_t b = 0; b < row_stride(width); ++b) {
            // Bytes 6 to 20 are 3 * 2 up to 3 * (2 + 5). Canvas row 1 takes source row 0, and the
            // source steps by its own stride of 24, not the canvas's 32.
            const bool inside = row >= 1 && row < 4 && b >= 6 && b < 21;
            const std::uint8_t want =
                inside
                    ? source[static_cast<std::size_t>(row - 1) * row_stride(source_width) + (b - 6)]
                    : 0xCC;
            EXPECT_EQ(canvas[static_cast<std::size_t>(row) * row_stride(width) + b], want)
                << "row " << row << " byte " << b;
        }
    }
}

}  // namespace
