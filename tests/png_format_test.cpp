// The PNG decoder on tile-sized pictures made here by a small PNG writer
// (stored deflate blocks, CRC-32 and Adler-32 computed by hand): every kind
// of PNG, opaque and with transparent pixels, interlaced or not; 16-bit
// rounding; the crop a caller asks for; the header read before
// any pixel memory; and the broken files refused with their reasons.
#include "bitmap/png_format.hpp"

#include <gtest/gtest.h>
#include <malloc.h>

#include <array>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "png_writer.hpp"
#include "test_support.hpp"

namespace {

// ---- the pictures, and what they must decode to ----

std::uint32_t mix(std::int32_t x, std::int32_t y, int c) {
    std::uint32_t h = static_cast<std::uint32_t>(x) * 0x9E3779B1u ^
                      static_cast<std::uint32_t>(y) * 0x85EBCA77u ^
                      static_cast<std::uint32_t>(c + 1) * 0xC2B2AE3Du;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    return h ^ h >> 13;
}

enum class transparency { none, one_pixel };

struct kind_case {
    std::string name;
    std::uint8_t colour_type;
    std::uint8_t depth;
    bool interlaced;
    transparency alpha;
};

void PrintTo(const kind_case& k, std::ostream* out) { *out << k.name; }

constexpr std::int32_t tile_width = 96;
constexpr std::int32_t tile_height = 72;
constexpr std::int32_t marked_x = 5;  // the transparent pixel of the one_pixel cases
constexpr std::int32_t marked_y = 3;  // (from the top left)

// A 96 x 72 picture of `k`: varied samples, and with transparency one pixel
// (marked_x, marked_y) less than opaque: alpha one below full, the only
// pixel with the tRNS colour key, or the only one of a palette entry with
// alpha 128.
png_picture tile_picture(const kind_case& k) {
    png_picture p;
    p.width = tile_width;
    p.height = tile_height;
    p.colour_type = k.colour_type;
    p.depth = k.depth;
    p.interlaced = k.interlaced;
    const std::uint32_t max = (1u << k.depth) - 1;
    const bool marked = k.alpha == transparency::one_pixel;
    p.samples.resize(static_cast<std::size_t>(p.width * p.height * p.channels()));
    for (std::int32_t y = 0; y < p.height; ++y)
        for (std::int32_t x = 0; x < p.width; ++x)
            for (int c = 0; c < p.channels(); ++c) {
                const bool alpha =
                    (k.colour_type == 4 || k.colour_type == 6) && c == p.channels() - 1;
                std::uint32_t v = mix(x, y, c) & max;
                if (alpha) v = max;  // opaque but the marked pixel
                // With a key or a transparent palette entry, only the marked
                // pixel takes the top value.
                if (marked && !alpha && c == 0 && k.colour_type != 4 && k.colour_type != 6)
                    v = max == 1 ? 0 : v % max;
                p.sample(x, y, c) = static_cast<std::uint16_t>(v);
            }
    if (k.colour_type == 3) {
        for (std::uint32_t i = 0; i <= max; ++i)
            for (int c = 0; c < 3; ++c)
                p.palette.push_back(
                    static_cast<std::uint8_t>(mix(static_cast<std::int32_t>(i), 1000, c)));
    }
    if (!marked) return p;
    if (k.colour_type == 4 || k.colour_type == 6) {
        p.sample(marked_x, marked_y, p.channels() - 1) = static_cast<std::uint16_t>(max - 1);
    } else if (k.colour_type == 3) {
        p.sample(marked_x, marked_y, 0) = static_cast<std::uint16_t>(max);
        p.transparency.assign(max + 1, 255);
        p.transparency[max] = 128;
    } else {
        p.sample(marked_x, marked_y, 0) = static_cast<std::uint16_t>(max);
        for (int c = 0; c < p.channels(); ++c) {
            const std::uint16_t v = p.sample(marked_x, marked_y, c);
            p.transparency.push_back(static_cast<std::uint8_t>(v >> 8));
            p.transparency.push_back(static_cast<std::uint8_t>(v));
        }
    }
    return p;
}

// A sample of `depth` bits as 8 bits: scaled up from fewer bits, rounded to
// nearest from 16.
std::uint8_t eight_bits(std::uint32_t v, std::uint8_t depth) {
    if (depth == 16) return static_cast<std::uint8_t>((v * 255 + 32767) / 65535);
    return static_cast<std::uint8_t>(v * 255 / ((1u << depth) - 1));
}

// Blue, green, red of pixel (x, y) of `p`.
std::array<std::uint8_t, 3> expected_bgr(const png_picture& p, std::int32_t x, std::int32_t y) {
    if (p.colour_type == 3) {
        const std::size_t at = 3 * std::size_t{p.sample(x, y, 0)};
        return {p.palette[at + 2], p.palette[at + 1], p.palette[at]};
    }
    if (p.colour_type == 0 || p.colour_type == 4) {
        const std::uint8_t grey = eight_bits(p.sample(x, y, 0), p.depth);
        return {grey, grey, grey};
    }
    return {eight_bits(p.sample(x, y, 2), p.depth), eight_bits(p.sample(x, y, 1), p.depth),
            eight_bits(p.sample(x, y, 0), p.depth)};
}

// Whether pixel (x, y) of `p` matches its tRNS colour key (grey or RGB).
bool keyed(const png_picture& p, std::int32_t x, std::int32_t y) {
    if (p.transparency.empty() || p.colour_type == 3) return false;
    for (int c = 0; c < p.channels(); ++c) {
        const auto key =
            static_cast<std::uint16_t>(p.transparency[2 * static_cast<std::size_t>(c)] << 8 |
                                       p.transparency[2 * static_cast<std::size_t>(c) + 1]);
        if (p.sample(x, y, c) != key) return false;
    }
    return true;
}

// Checks that `image` is the lower left `width` x `height` part of `p`: every
// pixel's colour (but those of a colour key, whose colour decoders choose),
// zero padding, and the transparent pixels given.
void expect_picture(const pixel_image& image, const png_picture& p, std::int32_t width,
                    std::int32_t height, std::uint64_t transparent, std::int32_t first_x,
                    std::int32_t first_y) {
    ASSERT_EQ(image.width, width);
    ASSERT_EQ(image.height, height);
    ASSERT_EQ(image.stride, row_stride(width));
    ASSERT_GE(image.storage.size, image.offset + pixel_bytes(width, height));
    for (std::int32_t r = 0; r < height; ++r) {
        const std::uint8_t* row = image.row(r);
        const std::int32_t y = p.height - 1 - r;
        for (std::int32_t x = 0; x < width; ++x) {
            if (keyed(p, x, y)) continue;
            const auto want = expected_bgr(p, x, y);
            const std::array<std::uint8_t, 3> got = {row[3 * x], row[3 * x + 1], row[3 * x + 2]};
            ASSERT_EQ(got, want) << "pixel " << x << ", " << y << " from the top left";
        }
        for (std::size_t i = row_bytes(width); i < static_cast<std::size_t>(image.stride); ++i)
            ASSERT_EQ(row[i], 0) << "padding of row " << r;
    }
    EXPECT_EQ(image.transparent.count, transparent);
    EXPECT_EQ(image.transparent.first_x, first_x);
    EXPECT_EQ(image.transparent.first_y, first_y);
}

std::vector<kind_case> kind_cases() {
    struct kind {
        const char* name;
        std::uint8_t colour_type;
        std::uint8_t depth;
    };
    const kind kinds[] = {
        {"grey_1_bit", 0, 1},         {"grey_2_bit", 0, 2},    {"grey_4_bit", 0, 4},
        {"grey_8_bit", 0, 8},         {"grey_16_bit", 0, 16},  {"rgb_8_bit", 2, 8},
        {"rgb_16_bit", 2, 16},        {"palette_1_bit", 3, 1}, {"palette_2_bit", 3, 2},
        {"palette_4_bit", 3, 4},      {"palette_8_bit", 3, 8}, {"grey_alpha_8_bit", 4, 8},
        {"grey_alpha_16_bit", 4, 16}, {"rgba_8_bit", 6, 8},    {"rgba_16_bit", 6, 16}};
    std::vector<kind_case> cases;
    for (const kind& k : kinds)
        for (const bool interlaced : {false, true})
            for (const transparency t : {transparency::none, transparency::one_pixel}) {
                cases.push_back({std::string(k.name) + (interlaced ? "_interlaced" : "") +
                                     (t == transparency::none ? "_opaque" : "_one_transparent"),
                                 k.colour_type, k.depth, interlaced, t});
            }
    return cases;
}

class PngKindTest : public testing::TestWithParam<kind_case> {};

TEST_P(PngKindTest, DecodesToBottomUpRowsAndCountsTransparency) {
    const kind_case& k = GetParam();
    const png_picture p = tile_picture(k);
    const bytes file = encode_png(p);
    png_header header;
    ASSERT_EQ(read_png_header(file, file.size(), header), "");
    EXPECT_EQ(header.width, tile_width);
    EXPECT_EQ(header.height, tile_height);
    EXPECT_EQ(header.bit_depth, k.depth);
    EXPECT_EQ(header.colour_type, k.colour_type);
    EXPECT_EQ(header.interlaced, k.interlaced);
    pixel_image image;
    ASSERT_EQ(decode_png(file, 0, 0, image), "");
    if (k.alpha == transparency::none)
        expect_picture(image, p, tile_width, tile_height, 0, 0, 0);
    else
        expect_picture(image, p, tile_width, tile_height, 1, marked_x, marked_y);
}

INSTANTIATE_TEST_SUITE_P(Kinds, PngKindTest, testing::ValuesIn(kind_cases()),
                         [](const auto& info) { return info.param.name; });

TEST(PngTransparencyTest, CountsEveryPixelAndGivesTheFirstInReadingOrder) {
    png_picture p = tile_picture({"rgba", 6, 8, false, transparency::none});
    // Two near the bottom left, one higher up to the right: it is the first.
    p.sample(2, 60, 3) = 0;
    p.sample(90, 71, 3) = 17;
    p.sample(60, 10, 3) = 254;
    pixel_image image;
    ASSERT_EQ(decode_png(encode_png(p), 0, 0, image), "");
    expect_picture(image, p, tile_width, tile_height, 3, 60, 10);
}

TEST(PngTransparencyTest, SixteenBitAlphaBelowFullCountsEvenWhereItRoundsTo255) {
    png_picture p = tile_picture({"rgba16", 6, 16, false, transparency::none});
    p.sample(7, 9, 3) = 65534;
    pixel_image image;
    ASSERT_EQ(decode_png(encode_png(p), 0, 0, image), "");
    expect_picture(image, p, tile_width, tile_height, 1, 7, 9);
}

TEST(PngSixteenBitTest, SamplesRoundToNearest) {
    // (v * 255 + 32767) / 65535: where it differs from keeping the top byte,
    // and where it turns to the next value.
    const std::vector<std::pair<std::uint16_t, std::uint8_t>> values = {
        {0, 0},       {128, 0},     {129, 1},     {255, 1},     {256, 1},    {511, 2},
        {32767, 127}, {32768, 128}, {65406, 254}, {65407, 255}, {65535, 255}};
    png_picture p;
    p.width = static_cast<std::int32_t>(values.size());
    p.height = 2;
    p.colour_type = 0;
    p.depth = 16;
    for (int y = 0; y < 2; ++y)
        for (const auto& v : values) p.samples.push_back(v.first);
    for (const bool interlaced : {false, true}) {
        p.interlaced = interlaced;
        pixel_image image;
        ASSERT_EQ(decode_png(encode_png(p), 0, 0, image), "");
        for (std::size_t x = 0; x < values.size(); ++x)
            for (int c = 0; c < 3; ++c)
                EXPECT_EQ(image.row(0)[3 * x + static_cast<std::size_t>(c)], values[x].second)
                    << "16-bit value " << values[x].first;
    }
}

TEST(PngLayoutTest, PixelDataSplitOverManyChunksAndEveryFilterDecode) {
    png_picture p = tile_picture({"rgb", 2, 8, false, transparency::none});
    p.idat_size = 1000;
    pixel_image split;
    ASSERT_EQ(decode_png(encode_png(p), 0, 0, split), "");
    expect_picture(split, p, tile_width, tile_height, 0, 0, 0);
    // "Up" filtering of rows that are stored as differences from the row
    // above: the writer stores the plain samples, so the picture decodes to
    // running sums. Row 0 has no row above and stays as it is.
    p.filter = 2;
    pixel_image up;
    ASSERT_EQ(decode_png(encode_png(p), 0, 0, up), "");
    const std::uint8_t* top = up.row(tile_height - 1);
    const std::uint8_t* second = up.row(tile_height - 2);
    EXPECT_EQ(top[2], p.sample(0, 0, 0));
    EXPECT_EQ(second[2], static_cast<std::uint8_t>(p.sample(0, 0, 0) + p.sample(0, 1, 0)));
}

// ---- the crop ----

struct crop_case {
    const char* name;
    std::int32_t crop_width;
    std::int32_t crop_height;
    std::int32_t width;  // what is kept
    std::int32_t height;
};

void PrintTo(const crop_case& c, std::ostream* out) { *out << c.name; }

const std::vector<crop_case> crop_cases = {
    {"both_sides", 40, 30, 40, 30},
    {"width_only", 40, 0, 40, 72},
    {"height_only", 0, 30, 96, 30},
    {"zero_keeps_all", 0, 0, 96, 72},
    {"larger_keeps_all", 200, 300, 96, 72},
    {"exact_size", 96, 72, 96, 72},
    {"one_pixel", 1, 1, 1, 1},
};

class PngCropTest : public testing::TestWithParam<crop_case> {};

TEST_P(PngCropTest, KeepsTheLowerLeftPart) {
    const crop_case& c = GetParam();
    // Opaque RGB goes straight into the rows, 16-bit and alpha through a
    // buffer of their own: both ways, and one with a transparent pixel in
    // the part kept and one above it.
    for (const kind_case& k : {kind_case{"rgb", 2, 8, false, transparency::none},
                               kind_case{"rgba", 6, 8, true, transparency::none},
                               kind_case{"rgb16", 2, 16, false, transparency::none}}) {
        SCOPED_TRACE(k.name);
        png_picture p = tile_picture(k);
        const std::int32_t kept_top = tile_height - c.height;
        std::uint64_t transparent = 0;
        std::int32_t first_y = 0;
        if (k.colour_type == 6) {
            p.sample(0, kept_top, 3) = 0;  // the top left pixel kept
            transparent = 1;
            first_y = kept_top;
            if (kept_top > 0) p.sample(0, kept_top - 1, 3) = 0;  // above the part kept
        }
        pixel_image image;
        ASSERT_EQ(decode_png(encode_png(p), c.crop_width, c.crop_height, image), "");
        expect_picture(image, p, c.width, c.height, transparent, 0, first_y);
        EXPECT_EQ(image.offset + pixel_bytes(c.width, c.height), image.storage.size);
    }
}

INSTANTIATE_TEST_SUITE_P(Crops, PngCropTest, testing::ValuesIn(crop_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- every byte of a picture is the decoder's ----

// Makes the C library's allocator fill every new block with 0xA5 while it
// lives (AddressSanitizer's allocator fills blocks of its own accord).
struct poisoned_blocks {
    poisoned_blocks() { mallopt(M_PERTURB, 0x5A); }
    ~poisoned_blocks() { mallopt(M_PERTURB, 0); }
    poisoned_blocks(const poisoned_blocks&) = delete;
    poisoned_blocks& operator=(const poisoned_blocks&) = delete;
};

// Pictures of several kinds, plain and animated (the IDAT picture outside
// the animation, whose first frame covers only part of it), decoded whole
// and cropped into blocks that come filled with a pattern: every pixel and
// padding byte kept is the picture's.
TEST(PngWrittenBytesTest, NoByteOfABufferIsLeftAsItWas) {
    const poisoned_blocks poison;
    for (const kind_case& k : {kind_case{"rgb", 2, 8, false, transparency::none},
                               kind_case{"rgba", 6, 8, false, transparency::none},
                               kind_case{"rgb16", 2, 16, false, transparency::none},
                               kind_case{"palette4_interlaced", 3, 4, true, transparency::none}}) {
        const png_picture p = tile_picture(k);
        png_picture frame = tile_picture({"frame", 2, 8, false, transparency::none});
        frame.width = 30;
        frame.height = 20;
        frame.samples.resize(30 * 20 * 3, 0x33);
        for (const bool animated : {false, true}) {
            const bytes file = animated ? encode_apng(p, false, {{frame, 8, 9}}) : encode_png(p);
            for (const std::int32_t crop : {0, 45}) {
                SCOPED_TRACE(k.name + (animated ? " animated" : "") + " crop " +
                             std::to_string(crop));
                pixel_image image;
                ASSERT_EQ(decode_png(file, crop, crop, image), "");
                const std::int32_t side = crop == 0 ? tile_height : crop;
                expect_picture(image, p, crop == 0 ? tile_width : crop, side, 0, 0, 0);
            }
        }
    }
}

// ---- files refused ----

std::size_t chunk_start(const bytes& file, const std::string& type) {
    std::size_t at = 8;
    while (at + 8 <= file.size()) {
        if (std::string(file.begin() + static_cast<std::ptrdiff_t>(at + 4),
                        file.begin() + static_cast<std::ptrdiff_t>(at + 8)) == type)
            return at;
        at += 12 + (std::size_t{file[at]} << 24 | std::size_t{file[at + 1]} << 16 |
                    std::size_t{file[at + 2]} << 8 | file[at + 3]);
    }
    ADD_FAILURE() << "no " << type << " chunk";
    return 0;
}

// Recomputes the CRC-32 of the chunk starting at `at`.
void fix_crc(bytes& file, std::size_t at) {
    const std::size_t length = std::size_t{file[at]} << 24 | std::size_t{file[at + 1]} << 16 |
                               std::size_t{file[at + 2]} << 8 | file[at + 3];
    const std::uint32_t crc = crc32_of(file.data() + at + 4, length + 4);
    for (int i = 0; i < 4; ++i)
        file[at + 8 + length + static_cast<std::size_t>(i)] =
            static_cast<std::uint8_t>(crc >> (24 - 8 * i));
}

struct refusal_case {
    const char* name;
    std::function<bytes()> file;
    std::string reason;
};

void PrintTo(const refusal_case& c, std::ostream* out) { *out << c.name; }

bytes good_tile() { return encode_png(tile_picture({"rgb", 2, 8, false, transparency::none})); }

bytes header_only(std::uint32_t width, std::uint32_t height, std::uint8_t depth = 8,
                  std::uint8_t colour_type = 2) {
    bytes file = png_signature_bytes;
    append_chunk(file, "IHDR", png_header_chunk(width, height, depth, colour_type, false));
    return file;
}

// Text or colour profiles of many megabytes are skipped: before the pixels
// (up to 16 MiB in all) and after them (any size), the tile reads as it
// reads without them.
TEST(PngMetadataTest, LargeChunksAroundThePixelsAreSkipped) {
    const bytes tile = good_tile();
    const auto idat = static_cast<std::ptrdiff_t>(chunk_start(tile, "IDAT"));
    const auto iend = static_cast<std::ptrdiff_t>(chunk_start(tile, "IEND"));
    bytes f(tile.begin(), tile.begin() + idat);
    append_chunk(f, "tEXt", bytes((15 << 20) + 1000, 'b'));
    f.insert(f.end(), tile.begin() + idat, tile.begin() + iend);
    append_chunk(f, "tEXt", bytes(40 << 20, 'a'));
    append_chunk(f, "IEND", {});
    temp_folder work;
    write_file_bytes(work / "plain.png", tile);
    write_file_bytes(work / "large.png", f);
    pixel_image plain, large;
    ASSERT_TRUE(read_picture((work / "plain.png").string(), plain).ok());
    const read_result read = read_picture((work / "large.png").string(), large);
    ASSERT_TRUE(read.ok()) << read.reason;
    ASSERT_EQ(large.width, plain.width);
    ASSERT_EQ(large.height, plain.height);
    for (std::int32_t row = 0; row < plain.height; ++row)
        EXPECT_EQ(std::memcmp(large.row(row), plain.row(row), row_bytes(plain.width)), 0) << row;
}

const std::vector<refusal_case> refusal_cases = {
    {"empty", [] { return bytes{}; }, "the file is empty"},
    {"not_png", [] { return bytes{'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0}; }, "it is not a PNG picture"},
    {"cut_in_signature",
     [] { return bytes(png_signature_bytes.begin(), png_signature_bytes.begin() + 6); },
     "it is a broken PNG file: the file is cut short"},
    {"cut_in_header",
     [] {
         bytes f = good_tile();
         f.resize(20);
         return f;
     },
     "it is a broken PNG file: the file is cut short"},
    {"cut_in_pixel_data",
     [] {
         bytes f = good_tile();
         f.resize(f.size() / 2);
         return f;
     },
     "it is a broken PNG file: the file is cut short"},
    {"pixel_data_crc_wrong",
     [] {
         bytes f = good_tile();
         f[chunk_start(f, "IEND") - 1] ^= 0x10;  // the last byte of the IDAT CRC
         return f;
     },
     "it is a broken PNG file: a chunk fails its CRC-32 check"},
    {"pixel_data_damaged",  // the Adler-32 at the end of the data finds it first
     [] {
         bytes f = good_tile();
         f[chunk_start(f, "IDAT") + 100] ^= 0x10;
         return f;
     },
     "it is a broken PNG file: its pixel data fails its Adler-32 check"},
    {"header_crc_wrong",
     [] {
         bytes f = good_tile();
         f[20] ^= 1;  // the width, with the CRC left as it was
         return f;
     },
     "it is a broken PNG file: its header chunk fails its CRC-32 check"},
    {"adler32_wrong",
     [] {
         bytes f = good_tile();
         const std::size_t idat = chunk_start(f, "IDAT");
         const std::size_t end = chunk_start(f, "IEND") - 4;  // the IDAT CRC
         f[end - 1] ^= 0x01;                                  // last byte of the Adler-32
         fix_crc(f, idat);
         return f;
     },
     "it is a broken PNG file: its pixel data fails its Adler-32 check"},
    {"unknown_filter_type",
     [] {
         png_picture p = tile_picture({"rgb", 2, 8, false, transparency::none});
         p.filter = 5;
         return encode_png(p);
     },
     "it is a broken PNG file: a row has an unknown filter type"},
    {"palette_missing",
     [] {
         png_picture p = tile_picture({"palette", 3, 8, false, transparency::none});
         p.palette.clear();
         return encode_png(p);
     },
     "it is a broken PNG file: its palette is missing"},
    {"no_pixel_data",
     [] {
         bytes f = header_only(96, 72);
         append_chunk(f, "IEND", {});
         return f;
     },
     "it is a broken PNG file: it has no pixel data (IDAT chunk)"},
    // The pixel data's length against the rows the header needs, found out
    // as the rows come: one row short, one row over (in the zlib stream), and
    // 2 KiB more in its chunk after the stream's end.
    {"pixel_data_one_row_short",
     [] {
         png_picture p = tile_picture({"rgb", 2, 8, false, transparency::none});
         p.height = tile_height - 1;
         bytes f = encode_png(p);
         f[20 + 3] = tile_height;  // the header's height, one more than the rows
         fix_crc(f, 8);
         return f;
     },
     "it is a broken PNG file: its pixel data ends before its last row"},
    {"pixel_data_one_row_over",
     [] {
         png_picture p = tile_picture({"rgb", 2, 8, false, transparency::none});
         p.height = tile_height + 1;
         p.samples.resize(static_cast<std::size_t>(tile_width * p.height * 3), 7);
         bytes f = encode_png(p);
         f[20 + 3] = tile_height;
         fix_crc(f, 8);
         return f;
     },
     "it is a broken PNG file: its pixel data runs on past its last row"},
    {"pixel_data_chunk_goes_on_after_the_stream",
     [] {
         bytes f = good_tile();
         const std::size_t idat = chunk_start(f, "IDAT");
         const std::size_t end = chunk_start(f, "IEND") - 4;  // the IDAT CRC
         f.insert(f.begin() + static_cast<std::ptrdiff_t>(end), 2048, 0);
         const std::size_t length = end - idat - 8 + 2048;
         for (int i = 0; i < 4; ++i)
             f[idat + static_cast<std::size_t>(i)] =
                 static_cast<std::uint8_t>(length >> (24 - 8 * i));
         fix_crc(f, idat);
         return f;
     },
     "it is a broken PNG file: its pixel data runs on past its last row"},
    {"over_16_mib_of_chunks_before_the_pixels",
     [] {
         bytes f = header_only(96, 72);
         const bytes text(8 << 20, 'a');  // two text chunks of 8 MiB
         for (int i = 0; i < 2; ++i) append_chunk(f, "tEXt", text);
         const bytes tile = good_tile();
         f.insert(f.end(), tile.begin() + static_cast<std::ptrdiff_t>(chunk_start(tile, "IDAT")),
                  tile.end());
         return f;
     },
     "it has over 16 MiB of other data (text, colour profiles) before its pixels; save it again "
     "without that data"},
    {"first_chunk_not_header",
     [] {
         bytes f = png_signature_bytes;
         append_chunk(f, "gAMA", {0, 0, 0xB1, 0x8F});
         append_chunk(f, "IHDR", png_header_chunk(96, 72, 8, 2, false));
         return f;
     },
     "it is a broken PNG file: it does not start with its header chunk (IHDR)"},
    {"width_zero", [] { return header_only(0, 72); }, "it is a broken PNG file: width is 0"},
    {"height_zero", [] { return header_only(96, 0); }, "it is a broken PNG file: height is 0"},
    {"width_over_31_bits", [] { return header_only(0x80000000u, 72); },
     "it is a broken PNG file: width or height over 2^31 - 1"},
    {"palette_16_bit", [] { return header_only(96, 72, 16, 3); },
     "it is a broken PNG file: bit depth 16 with colour type 3"},
    {"rgb_4_bit", [] { return header_only(96, 72, 4, 2); },
     "it is a broken PNG file: bit depth 4 with colour type 2"},
    {"interlace_method_2",
     [] {
         bytes f = header_only(96, 72);
         f[28] = 2;
         fix_crc(f, 8);
         return f;
     },
     "it is a broken PNG file: unknown interlace method 2"},
    // Over 2^31 - 1 bytes as 24-bit rows, or wider than the decoder takes:
    // refused from the header, before any memory is taken.
    {"pixels_over_2_gib", [] { return header_only(30000, 30000); }, "picture too large"},
    {"wider_than_2_to_the_24", [] { return header_only(1u << 24, 1); }, "picture too large"},
    // A small file can't hold the rows of a large picture.
    {"too_short_for_its_size", [] { return header_only(8000, 6000); },
     "it is a broken PNG file: the file is too short for a picture of 8000 x 6000"},
};

class PngRefusalTest : public testing::TestWithParam<refusal_case> {};

TEST_P(PngRefusalTest, RefusesWithItsReasonAndLeavesTheImage) {
    const bytes file = GetParam().file();
    pixel_image image;
    image.width = 7;
    EXPECT_EQ(decode_png(file, 0, 0, image), GetParam().reason);
    EXPECT_EQ(image.width, 7);
    EXPECT_FALSE(image.storage.data);
}

INSTANTIATE_TEST_SUITE_P(Defects, PngRefusalTest, testing::ValuesIn(refusal_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PngRefusalTest, BaseTileDecodes) {
    pixel_image image;
    EXPECT_EQ(decode_png(good_tile(), 0, 0, image), "");
}

TEST(PngHeaderTest, ReadsTheSizeFromTheFirstBytesAlone) {
    // A caller refuses a tile of the wrong size from its first read.
    const bytes file = encode_png(tile_picture({"rgb", 2, 8, true, transparency::none}));
    png_header header;
    ASSERT_EQ(read_png_header({file.data(), png_header_size}, file.size(), header), "");
    EXPECT_EQ(header.width, 96);
    EXPECT_EQ(header.height, 72);
    EXPECT_TRUE(header.interlaced);
    EXPECT_EQ(read_png_header({file.data(), png_header_size - 1}, file.size(), header),
              "it is a broken PNG file: the file is cut short");
}

TEST(PngHeaderTest, KnowsPngByItsFirstBytes) {
    EXPECT_TRUE(is_png(png_signature_bytes));
    EXPECT_TRUE(is_png(bytes{0x89, 'P', 'N', 'G'}));
    EXPECT_TRUE(is_png(bytes{0x09, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'}));  // a 7-bit transfer
    EXPECT_FALSE(is_png(bytes{0x89, 'P', 'N'}));
    EXPECT_FALSE(is_png(bytes{'B', 'M', 'P', 'N', 'G'}));
    EXPECT_FALSE(is_png(bytes{}));
}

TEST(PngHeaderTest, AFileCutAfterItsPixelDataStillDecodes) {
    // Every byte of the picture is there and checked; only IEND is missing.
    bytes file = good_tile();
    file.resize(chunk_start(file, "IEND"));
    pixel_image image;
    EXPECT_EQ(decode_png(file, 0, 0, image), "");
}

}  // namespace
