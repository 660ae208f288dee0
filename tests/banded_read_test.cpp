// Reading a picture a band of rows at a time (run-length coded bitmaps and
// bitmaps with an alpha mask, which are decoded and judged as they go) gives
// the pixels and transparent pixels of the whole read, in bands of at most
// band_bytes, and the same decision whether an earlier file holds other
// pixels.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "bitmap/bitmap_file.hpp"
#include "png_writer.hpp"
#include "sheet/previous_files.hpp"
#include "test_support.hpp"

namespace {

// Wide enough that a band holds a few hundred rows: 3 bands of 24-bit rows.
constexpr std::int32_t width = 1500;
constexpr std::int32_t height = 2000;

// A bitmap with a colour table of 2^bits entries and run-length coded
// (RLE8 or RLE4) pixels `codes`.
bytes rle_file(std::uint32_t bits, const bytes& codes) {
    const std::size_t entries = std::size_t{1} << bits;
    bytes file = bitmap_file(1, 1, bytes(4, 0));
    file.resize(54 + 4 * entries);
    for (std::size_t e = 0; e < entries; ++e) {
        file[54 + 4 * e] = static_cast<std::uint8_t>(e * 7 + 3);
        file[54 + 4 * e + 1] = static_cast<std::uint8_t>(255 - e);
        file[54 + 4 * e + 2] = static_cast<std::uint8_t>(e * 13);
    }
    put_u32(file, 10, static_cast<std::uint32_t>(file.size()));
    file.insert(file.end(), codes.begin(), codes.end());
    put_u32(file, 2, static_cast<std::uint32_t>(file.size()));
    put_u32(file, 18, width);
    put_u32(file, 22, height);
    put_u16(file, 28, bits);
    put_u32(file, 30, bits == 8 ? 1 : 2);
    put_u32(file, 34, static_cast<std::uint32_t>(codes.size()));
    return file;
}

// What the coded rows hold besides runs.
struct coding {
    std::uint32_t bits = 8;
    std::int32_t delta_every = 0;  // rows between delta codes that skip 250 rows up; 0: none
    std::int32_t end_at = -1;      // the stored row whose end is the end code; -1: the top
    bool cut_short = false;        // the file ends inside an absolute run past the middle
};

// Every stored row: encoded runs of 1 to 30 pixels, an absolute run of 255
// pixels (over chunk boundaries as the stream goes), one of 5 (padded), and
// an end of line before the last pixels of some rows, then the end code.
bytes rle_codes(const coding& c) {
    bytes codes;
    const auto value = [&](std::uint32_t v) {
        v &= (1u << c.bits) - 1;
        return static_cast<std::uint8_t>(c.bits == 4 ? v << 4 | (v + 1) % 16 : v);
    };
    const auto absolute = [&](std::int32_t n, std::uint32_t seed) {
        codes.insert(codes.end(), {0, static_cast<std::uint8_t>(n)});
        const std::size_t stored =
            c.bits == 8 ? static_cast<std::size_t>(n) : static_cast<std::size_t>(n + 1) / 2;
        for (std::size_t i = 0; i < stored; ++i)
            codes.push_back(static_cast<std::uint8_t>(seed * 31 + i * 17));
        if (stored % 2 != 0) codes.push_back(0);
    };
    for (std::int32_t row = 0; row < height; ++row) {
        if (c.end_at >= 0 && row >= c.end_at) break;
        if (c.cut_short && row == height * 3 / 5) {
            absolute(200, static_cast<std::uint32_t>(row));
            codes.resize(codes.size() - 90);
            return codes;
        }
        if (c.delta_every > 0 && row % c.delta_every == c.delta_every / 2) {
            codes.insert(codes.end(), {3, value(static_cast<std::uint32_t>(row)), 0, 2, 10, 250});
            row += 250;
            codes.insert(codes.end(), {4, value(static_cast<std::uint32_t>(row) + 1), 0, 0});
            continue;
        }
        std::int32_t x = 0;
        for (std::uint32_t k = 0; x < width - 300; ++k) {
            const auto n =
                static_cast<std::int32_t>(1 + (static_cast<std::uint32_t>(row) + k) % 30);
            codes.insert(codes.end(), {static_cast<std::uint8_t>(n),
                                       value(static_cast<std::uint32_t>(row) * 3 + k)});
            x += n;
        }
        absolute(255, static_cast<std::uint32_t>(row));
        absolute(5, static_cast<std::uint32_t>(row) + 1);
        if (row % 3 != 0) codes.insert(codes.end(), {60, value(7)});  // a run past the row's end
        codes.insert(codes.end(), {0, 0});
    }
    codes.insert(codes.end(), {0, 1});
    return codes;
}

// A 32-bit bitmap with an alpha mask (56-byte header, bit fields), rows
// stored bottom-up or `top_down`, the alpha of pixel (x, y from the top)
// `alpha(x, y)`.
bytes alpha_file(bool top_down,
                 const std::function<std::uint8_t(std::int32_t, std::int32_t)>& alpha) {
    bytes file = alpha_mask_bitmap_head(width, top_down ? -height : height);
    file.reserve(70 + 4 * static_cast<std::size_t>(width) * height);
    for (std::int32_t r = 0; r < height; ++r) {
        const std::int32_t y = top_down ? r : height - 1 - r;
        for (std::int32_t x = 0; x < width; ++x) {
            file.insert(file.end(), {static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y),
                                     static_cast<std::uint8_t>(x ^ y), alpha(x, y)});
        }
    }
    put_u32(file, 2, static_cast<std::uint32_t>(file.size()));
    return file;
}

struct banded_case {
    std::string name;
    std::function<bytes()> file;
    transparent_pixels transparent;  // of the whole picture
};

void PrintTo(const banded_case& c, std::ostream* out) { *out << c.name; }

const std::vector<banded_case> banded_cases = {
    {"rle8_runs_absolute_runs_and_ends_of_line", [] { return rle_file(8, rle_codes({})); }, {}},
    {"rle8_deltas_over_band_boundaries",
     [] { return rle_file(8, rle_codes({.delta_every = 300})); },
     {}},
    {"rle8_end_code_in_the_middle_band_leaves_the_rest_black",
     [] { return rle_file(8, rle_codes({.delta_every = 400, .end_at = 1100})); },
     {}},
    {"rle8_file_cut_short_inside_an_absolute_run",
     [] { return rle_file(8, rle_codes({.cut_short = true})); },
     {}},
    {"rle4_runs_deltas_and_ends_of_line",
     [] { return rle_file(4, rle_codes({.bits = 4, .delta_every = 250})); },
     {}},
    {"rle4_end_code_in_the_last_band",
     [] { return rle_file(4, rle_codes({.bits = 4, .end_at = 1990})); },
     {}},
    {"alpha_0_everywhere_is_opaque",
     [] { return alpha_file(false, [](std::int32_t, std::int32_t) -> std::uint8_t { return 0; }); },
     {}},
    {"alpha_transparent_in_the_last_band_only",
     [] {
         return alpha_file(false, [](std::int32_t x, std::int32_t y) -> std::uint8_t {
             return (x == 40 && y == 3) || (x == 9 && y == 5) || (x == 1000 && y == 100) ? 0x80
                                                                                         : 0xFF;
         });
     },
     {3, 40, 3}},
    {"alpha_0_but_in_one_pixel_of_the_last_band",
     [] {
         return alpha_file(false, [](std::int32_t x, std::int32_t y) -> std::uint8_t {
             return x == 0 && y == 0 ? 0xFF : 0;
         });
     },
     {std::uint64_t{width} * height - 1, 1, 0}},
    {"alpha_top_down_transparent_in_the_last_band_only",
     [] {
         return alpha_file(true, [](std::int32_t x, std::int32_t y) -> std::uint8_t {
             return (x == 70 && y == height - 2) || (x == 3 && y == height - 1) ? 0 : 0xFF;
         });
     },
     {2, 70, height - 2}},
};

// The part of the picture asked for: the upper left (`from_top`) or lower
// left w x h pixels; 0 is a whole side.
struct part {
    std::int32_t w, h;
    bool from_top;
};

// The transparent pixels counted over the bands of a lower left part are
// those of that part read whole.
void expect_counted_as_read_whole(picture_source& source, part p,
                                  const transparent_pixels& counted) {
    pixel_image lower;
    ASSERT_TRUE(read_pixels(source, p.w, p.h, lower).ok());
    EXPECT_EQ(counted.count, lower.transparent.count);
    EXPECT_EQ(counted.first_x, lower.transparent.first_x);
    EXPECT_EQ(counted.first_y, lower.transparent.first_y);
}

class BandedReadTest : public testing::TestWithParam<banded_case> {};

TEST_P(BandedReadTest, GivesTheWholeReadsPixelsInBoundedBands) {
    const banded_case& c = GetParam();
    temp_folder work;
    const std::string path = (work / "picture.bmp").string();
    write_file_bytes(path, c.file());
    picture_source source;
    ASSERT_TRUE(open_picture(path, source).ok());
    pixel_image whole;
    ASSERT_TRUE(read_pixels(source, 0, 0, whole).ok());
    EXPECT_EQ(whole.transparent.count, c.transparent.count);
    EXPECT_EQ(whole.transparent.first_x, c.transparent.first_x);
    EXPECT_EQ(whole.transparent.first_y, c.transparent.first_y);

    for (const part p : {part{0, 0, true}, part{0, 0, false}, part{700, 600, true},
                         part{700, 1300, false}, part{width, 5, true}, part{width, 5, false}}) {
        SCOPED_TRACE(testing::Message()
                     << p.w << " x " << p.h << (p.from_top ? " top" : " bottom"));
        const std::int32_t w = p.w == 0 ? width : p.w, h = p.h == 0 ? height : p.h;
        const std::int32_t first = p.from_top ? 0 : height - h;  // the part's top row
        std::vector<int> seen(height);
        int bands = 0;
        transparent_pixels transparent;
        const read_result read = read_in_bands(
            source, p.w, p.h, p.from_top,
            [&](const pixel_image& band, std::int32_t top) {
                ++bands;
                EXPECT_LE(pixel_bytes(band.width, band.height), band_bytes);
                EXPECT_GE(band.width, w);
                for (std::int32_t i = 0; i < band.height; ++i) {
                    const std::int32_t y = top + band.height - 1 - i;  // from the top
                    if (y < first || y >= first + h) continue;
                    ++seen[static_cast<std::size_t>(y)];
                    if (!std::equal(band.row(i), band.row(i) + row_bytes(w),
                                    whole.row(height - 1 - y))) {
                        ADD_FAILURE() << "row " << y << " from the top differs";
                        return false;
                    }
                }
                return true;
            },
            [](std::int32_t, std::span<std::uint8_t>) { ADD_FAILURE() << "no row is interlaced"; },
            &transparent);
        ASSERT_TRUE(read.ok()) << read.reason;
        for (std::int32_t y = first; y < first + h; ++y)
            ASSERT_EQ(seen[static_cast<std::size_t>(y)], 1) << "row " << y << " from the top";
        if (pixel_bytes(w, h) > band_bytes) {
            EXPECT_GT(bands, 1);
        }
        if (!p.from_top) expect_counted_as_read_whole(source, p, transparent);
    }

    // An earlier file of these pixels holds no others; one a pixel apart,
    // in the first band read or in the last, does.
    std::vector<std::uint8_t> rows(whole.pixels(),
                                   whole.pixels() + pixel_bytes(whole.width, whole.height));
    EXPECT_FALSE(replaces_other_pixels(path, width, height, rows.data()));
    for (const std::size_t at :
         {rows.size() - static_cast<std::size_t>(whole.stride), std::size_t{5}}) {
        rows[at] ^= 0x10;
        EXPECT_TRUE(replaces_other_pixels(path, width, height, rows.data())) << "byte " << at;
        rows[at] ^= 0x10;
    }
}

INSTANTIATE_TEST_SUITE_P(Files, BandedReadTest, testing::ValuesIn(banded_cases),
                         [](const testing::TestParamInfo<banded_case>& info) {
                             return info.param.name;
                         });

// ---- Interlaced PNGs ----

struct interlaced_case {
    const char* name;
    std::int32_t width, height;
    bool alpha;  // RGBA, with pixels less than opaque at (3, 2) and (w - 1, h - 2); else RGB
};

void PrintTo(const interlaced_case& c, std::ostream* out) { *out << c.name; }

class InterlacedBandsTest : public testing::TestWithParam<interlaced_case> {};

// An Adam7 picture is complete only after its last pass: each row of each
// pass comes as a band of one row, its pass's pixels over the row `under`
// gives, so that it is never held whole. Given rows under that differ from
// the picture in every byte, each pixel of the part read shows up exactly
// once, and the transparent pixels are those of the part read whole.
TEST_P(InterlacedBandsTest, GivesEachPixelOnceOverTheRowsUnder) {
    const interlaced_case& c = GetParam();
    png_picture p = test_png_picture(c.width, c.height, 4, c.alpha);
    p.interlaced = true;
    if (c.alpha) {
        p.sample(3 % c.width, 2 % c.height, 3) = 0;
        p.sample(c.width - 1, c.height - 2, 3) = 0x80;
    }
    temp_folder work;
    const std::string path = (work / "picture.png").string();
    write_file_bytes(path, encode_png(p));
    picture_source source;
    ASSERT_TRUE(open_picture(path, source).ok());
    pixel_image whole;
    ASSERT_TRUE(read_pixels(source, 0, 0, whole).ok());

    const std::int32_t narrower = std::max(1, c.width - 3), lower = std::max(1, c.height - 4);
    for (const part q : {part{0, 0, true}, part{0, 0, false}, part{narrower, 5, true},
                         part{narrower, lower, false}, part{1, 1, false}}) {
        SCOPED_TRACE(testing::Message()
                     << q.w << " x " << q.h << (q.from_top ? " top" : " bottom"));
        // (0, or more than the picture's, is a whole side)
        const std::int32_t w = q.w == 0 || q.w > c.width ? c.width : q.w;
        const std::int32_t h = q.h == 0 || q.h > c.height ? c.height : q.h;
        const std::int32_t first = q.from_top ? 0 : c.height - h;  // the part's top row
        const auto truth = [&](std::int32_t y) { return whole.row(c.height - 1 - y); };
        std::vector<int> seen(static_cast<std::size_t>(c.width) * c.height);
        transparent_pixels transparent;
        const read_result read = read_in_bands(
            source, q.w, q.h, q.from_top,
            [&](const pixel_image& band, std::int32_t top) {
                EXPECT_EQ(band.height, 1);
                EXPECT_EQ(band.width, w);
                if (top < first || top >= first + h) {
                    ADD_FAILURE() << "row " << top << " is not part of what was read";
                    return false;
                }
                for (std::int32_t x = 0; x < w; ++x) {
                    const std::uint8_t* got = band.row(0) + 3 * x;
                    const std::uint8_t* want = truth(top) + 3 * x;
                    if (std::equal(got, got + 3, want)) {
                        ++seen[static_cast<std::size_t>(top) * c.width + x];
                    } else if (got[0] != (want[0] ^ 0xFF) || got[1] != (want[1] ^ 0xFF) ||
                               got[2] != (want[2] ^ 0xFF)) {
                        ADD_FAILURE() << "x " << x << ", y " << top << " is neither";
                        return false;
                    }
                }
                return true;
            },
            [&](std::int32_t top, std::span<std::uint8_t> row) {
                EXPECT_EQ(row.size(), row_bytes(w));
                for (std::size_t i = 0; i < row.size(); ++i) row[i] = truth(top)[i] ^ 0xFF;
            },
            &transparent);
        ASSERT_TRUE(read.ok()) << read.reason;
        for (std::int32_t y = first; y < first + h; ++y)
            for (std::int32_t x = 0; x < w; ++x)
                ASSERT_EQ(seen[static_cast<std::size_t>(y) * c.width + x], 1)
                    << "x " << x << ", y " << y;
        if (!q.from_top) expect_counted_as_read_whole(source, q, transparent);
    }
    if (c.alpha) {
        EXPECT_EQ(whole.transparent.count, 2u);
        return;
    }
    // An earlier file of these pixels holds no others; one a pixel apart,
    // in the first pass or the last, does.
    std::vector<std::uint8_t> rows(whole.pixels(),
                                   whole.pixels() + pixel_bytes(whole.width, whole.height));
    EXPECT_FALSE(replaces_other_pixels(path, c.width, c.height, rows.data()));
    for (const std::size_t at : {static_cast<std::size_t>((c.height - 1) * whole.stride),
                                 static_cast<std::size_t>((c.height - 2) * whole.stride + 3)}) {
        rows[at] ^= 0x10;
        EXPECT_TRUE(replaces_other_pixels(path, c.width, c.height, rows.data())) << "byte " << at;
        rows[at] ^= 0x10;
    }
}

// Widths and heights that leave passes short or empty.
const interlaced_case interlaced_cases[] = {
    {"rgb_37_x_29", 37, 29, false}, {"rgba_37_x_29", 37, 29, true}, {"rgb_9_x_4", 9, 4, false},
    {"rgb_96_x_72", 96, 72, false}, {"rgba_5_x_3", 5, 3, true},
};

INSTANTIATE_TEST_SUITE_P(Pictures, InterlacedBandsTest, testing::ValuesIn(interlaced_cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
