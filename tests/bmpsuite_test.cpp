// The reader against the public BMP Suite corpus in tests/data/bmpsuite:
// every good file decodes to its expected picture, every bad file is
// refused with a reason or decoded without touching memory it does not own
// (the asan preset shows that), and the questionable files have the outcome
// listed for each below.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "bitmap/bitmap_decode.hpp"
#include "test_support.hpp"

namespace {

const fs::path suite_dir = BMPSUITE_DIR;

std::uint32_t get_u32(const bytes& b, std::size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

// Names of the .bmp files in a folder of the suite, sorted.
std::vector<std::string> suite_files(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(suite_dir / folder, error)) {
        if (entry.path().extension() == ".bmp") names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// A picture to compare with: 24-bit rows, bottom first, row_stride apart.
struct picture {
    std::int32_t width = 0, height = 0;
    bytes rows;
};

// Reads an expected/ file by its fixed layout (54-byte headers, 24 bits,
// bottom-up), independently of the reader under test.
picture read_reference(const std::string& name) {
    const bytes file = read_file_bytes(suite_dir / "expected" / name);
    picture p;
    if (file.size() < 54) return p;
    p.width = static_cast<std::int32_t>(get_u32(file, 18));
    p.height = static_cast<std::int32_t>(get_u32(file, 22));
    const std::size_t offset = get_u32(file, 10);
    const std::size_t size = static_cast<std::size_t>(pixel_bytes(p.width, p.height));
    EXPECT_EQ(file[28], 24) << name;
    EXPECT_GE(file.size(), offset + size) << name;
    if (file.size() >= offset + size)
        p.rows.assign(file.begin() + offset, file.begin() + offset + size);
    return p;
}

struct decode_result {
    std::string problem;  // empty: decoded
    picture image;
};

// Decodes a suite file with the reader under test. The decoded storage is
// checked to hold every row the image claims, and every byte of it is read
// (out of bounds shows under the sanitizers).
decode_result decode_suite_file(const fs::path& path) {
    const bytes contents = read_file_bytes(path);
    byte_buffer file = make_buffer(contents.size());
    std::copy(contents.begin(), contents.end(), file.data.get());
    pixel_image image;
    decode_result result;
    result.problem = decode_bitmap(std::move(file), image);
    if (!result.problem.empty()) return result;
    const std::size_t size = static_cast<std::size_t>(pixel_bytes(image.width, image.height));
    EXPECT_GT(size, 0u) << path;
    EXPECT_EQ(image.stride, row_stride(image.width)) << path;
    EXPECT_LE(image.offset + size, image.storage.size) << path;
    if (size == 0 || image.offset + size > image.storage.size) return result;
    result.image.width = image.width;
    result.image.height = image.height;
    result.image.rows.assign(image.pixels(), image.pixels() + size);
    return result;
}

// Compares the pixel bytes only (not the row padding) and names the first
// pixel that differs.
testing::AssertionResult same_pixels(const picture& got, const picture& want) {
    if (got.width != want.width || got.height != want.height) {
        return testing::AssertionFailure() << "got " << got.width << " x " << got.height
                                           << ", want " << want.width << " x " << want.height;
    }
    const std::int32_t stride = row_stride(want.width);
    std::size_t differing = 0;
    std::string first;
    for (std::int32_t y = 0; y < want.height; ++y) {  // from the top
        const std::uint8_t* g = pixel_at(got.rows.data(), stride, want.height, 0, y);
        const std::uint8_t* w = pixel_at(want.rows.data(), stride, want.height, 0, y);
        for (std::int32_t x = 0; x < want.width; ++x) {
            if (std::memcmp(g + 3 * x, w + 3 * x, 3) == 0) continue;
            if (differing++ == 0) {
                first = "(" + std::to_string(x) + ", " + std::to_string(y) + ") is BGR " +
                        std::to_string(g[3 * x]) + "," + std::to_string(g[3 * x + 1]) + "," +
                        std::to_string(g[3 * x + 2]) + ", want " + std::to_string(w[3 * x]) + "," +
                        std::to_string(w[3 * x + 1]) + "," + std::to_string(w[3 * x + 2]);
            }
        }
    }
    if (differing == 0) return testing::AssertionSuccess();
    return testing::AssertionFailure()
           << differing << " pixels differ; first from the top left: " << first;
}

// The picture a 16- or 32-bit file stores, worked out here from its raw
// pixel fields: each mask's value v of n bits becomes
// (v * 255 + (2^n - 1) / 2) / (2^n - 1), rounded to nearest.
picture bit_field_picture(const bytes& file) {
    picture p;
    const std::size_t offset = get_u32(file, 10);
    p.width = static_cast<std::int32_t>(get_u32(file, 18));
    p.height = static_cast<std::int32_t>(get_u32(file, 22));
    const std::uint32_t bits = file[28];
    const std::uint32_t compression = get_u32(file, 30);
    std::uint32_t masks[3] = {0x7C00, 0x03E0, 0x001F};  // red, green, blue
    if (bits == 32) masks[0] = 0xFF0000, masks[1] = 0xFF00, masks[2] = 0xFF;
    if (compression == 3 || compression == 6) {
        for (int c = 0; c < 3; ++c) masks[c] = get_u32(file, 54 + 4 * c);
    }
    const std::int32_t stride = row_stride(p.width);
    const std::size_t source_stride = (p.width * bits + 31) / 32 * 4;
    p.rows.assign(static_cast<std::size_t>(pixel_bytes(p.width, p.height)), 0);
    for (std::int32_t row = 0; row < p.height; ++row) {
        for (std::int32_t x = 0; x < p.width; ++x) {
            const std::size_t at = offset + row * source_stride + x * bits / 8;
            std::uint32_t raw = file[at] | file[at + 1] << 8;
            if (bits == 32)
                raw |= file[at + 2] << 16 | static_cast<std::uint32_t>(file[at + 3]) << 24;
            for (int c = 0; c < 3; ++c) {
                const int n = std::popcount(masks[c]);
                if (n == 0) continue;
                const std::uint64_t v = (raw & masks[c]) >> std::countr_zero(masks[c]);
                const std::uint64_t max = (std::uint64_t{1} << n) - 1;
                p.rows[row * stride + 3 * x + (2 - c)] =
                    static_cast<std::uint8_t>((v * 255 + max / 2) / max);
            }
        }
    }
    return p;
}

std::string test_name(std::string name) {
    name = name.substr(0, name.find('.'));
    std::replace(name.begin(), name.end(), '-', '_');
    return name;
}

// ---- g/: every file with a reference decodes to exactly its pixels ----

// Good files this reader deliberately does not decode, with the reason. None.
const std::map<std::string, std::string> unsupported_good_files = {};

class BmpsuiteGoodTest : public testing::TestWithParam<std::string> {};

TEST_P(BmpsuiteGoodTest, DecodesToExactlyItsExpectedPixels) {
    const std::string name = GetParam();
    const decode_result got = decode_suite_file(suite_dir / "g" / name);
    if (unsupported_good_files.contains(name)) {
        EXPECT_EQ(got.problem, unsupported_good_files.at(name));
        return;
    }
    ASSERT_EQ(got.problem, "");
    ASSERT_TRUE(fs::exists(suite_dir / "expected" / name)) << "no reference for g/" << name;
    EXPECT_TRUE(same_pixels(got.image, read_reference(name)));
}

INSTANTIATE_TEST_SUITE_P(Files, BmpsuiteGoodTest, testing::ValuesIn(suite_files("g")),
                         [](const auto& info) { return test_name(info.param); });

// ---- b/: each refused with its reason, or decoded; never a crash ----

struct bad_case {
    const char* name;
    const char* problem;  // empty: decoded (clipped, with black where data is missing)
};

const bad_case bad_cases[] = {
    {"badbitcount.bmp", "unsupported bit depth 30000"},
    {"badbitssize.bmp", ""},  // the image size field is not used
    {"baddens1.bmp", ""},     // nor the resolution fields
    {"baddens2.bmp", ""},
    {"badfilesize.bmp", ""},  // nor the file size field
    {"badheadersize.bmp", "unsupported info header size 66"},
    {"badpalettesize.bmp", "the pixel data starts inside the colour table"},
    {"badplanes.bmp", "planes is 30000, not 1"},
    {"badrle.bmp", ""},  // runs past the rows are cut off
    {"badrle4.bmp", ""},
    {"badrle4bis.bmp", ""},
    {"badrle4ter.bmp", ""},
    {"badrlebis.bmp", ""},
    {"badrleter.bmp", ""},
    {"badwidth.bmp", "width is not positive"},
    {"pal8badindex.bmp", ""},  // indices past the table give black
    {"reallybig.bmp", "picture too large"},
    {"rgb16-880.bmp", ""},  // a mask of 0 gives a channel of 0
    {"rletopdown.bmp", "compressed rows stored top-down"},
    {"shortfile.bmp", "pixel data is shorter than its rows need"},
};

TEST(BmpsuiteBadTest, TableNamesEveryFileOfTheFolder) {
    std::vector<std::string> listed;
    for (const bad_case& c : bad_cases) listed.push_back(c.name);
    EXPECT_EQ(suite_files("b"), listed);
}

void PrintTo(const bad_case& c, std::ostream* out) { *out << c.name; }

class BmpsuiteBadTest : public testing::TestWithParam<bad_case> {};

TEST_P(BmpsuiteBadTest, IsRefusedWithItsReasonOrDecoded) {
    const decode_result got = decode_suite_file(suite_dir / "b" / GetParam().name);
    EXPECT_EQ(got.problem, GetParam().problem);
    if (got.problem.empty()) {
        EXPECT_EQ(got.image.width, 127);
        EXPECT_EQ(got.image.height, 64);
    }
}

INSTANTIATE_TEST_SUITE_P(Files, BmpsuiteBadTest, testing::ValuesIn(bad_cases),
                         [](const auto& info) { return test_name(info.param.name); });

// A bad file with indices past its 101-entry table: those pixels come out
// black, the others take their table entry.
TEST(BmpsuiteBadTest, IndicesPastTheTableAreBlack) {
    const bytes file = read_file_bytes(suite_dir / "b" / "pal8badindex.bmp");
    const decode_result got = decode_suite_file(suite_dir / "b" / "pal8badindex.bmp");
    ASSERT_EQ(got.problem, "");
    const std::uint32_t colours = get_u32(file, 46), offset = get_u32(file, 10);
    const std::int32_t width = 127, height = 64, stride = row_stride(width);
    std::size_t past = 0;
    for (std::int32_t row = 0; row < height; ++row) {
        for (std::int32_t x = 0; x < width; ++x) {
            const std::uint32_t index = file[offset + row * 128 + x];
            const std::uint8_t* want = &file[54 + 4 * index];
            const std::uint8_t black[3] = {0, 0, 0};
            if (index >= colours) want = black, ++past;
            ASSERT_EQ(0, std::memcmp(&got.image.rows[row * stride + 3 * x], want, 3))
                << "x " << x << " stored row " << row << " index " << index;
        }
    }
    EXPECT_GT(past, 0u);
}

// ---- q/: the outcome chosen for each questionable file ----

enum class expect {
    own_reference,    // decodes to expected/<same name>
    other_reference,  // decodes to the expected/ picture named in `detail`
    bit_fields,       // decodes to the picture worked out from its raw pixel fields
    decoded,          // decodes; no picture to compare with
    refused,          // refused with the reason in `detail`
};

struct questionable_case {
    const char* name;
    expect outcome;
    const char* detail = "";
};

const questionable_case questionable_cases[] = {
    {"pal1huffmsb.bmp", expect::refused, "unsupported compression (Huffman 1D)"},
    {"pal1p1.bmp", expect::own_reference},
    {"pal2.bmp", expect::decoded},  // 2 bits: Windows CE
    {"pal2color.bmp", expect::decoded},
    {"pal4rlecut.bmp", expect::decoded},  // skipped pixels black
    {"pal4rletrns.bmp", expect::decoded},
    {"pal8offs.bmp", expect::own_reference},
    {"pal8os2-hs.bmp", expect::own_reference},
    {"pal8os2-sz.bmp", expect::own_reference},
    {"pal8os2sp.bmp", expect::own_reference},
    // The suite's author draws these OS/2 2.x files as pal8.png, which one of
    // the two decoders matched.
    {"pal8os2v2-16.bmp", expect::other_reference, "pal8.bmp"},
    {"pal8os2v2-40sz.bmp", expect::own_reference},
    {"pal8os2v2-sz.bmp", expect::other_reference, "pal8.bmp"},
    {"pal8os2v2.bmp", expect::other_reference, "pal8.bmp"},
    // 300 table entries for 8-bit indices: the 256 reachable ones are used.
    {"pal8oversizepal.bmp", expect::other_reference, "pal8.bmp"},
    {"pal8rlecut.bmp", expect::decoded},
    {"pal8rletrns.bmp", expect::decoded},
    {"rgb16-231.bmp", expect::bit_fields},
    {"rgb16-3103.bmp", expect::bit_fields},
    {"rgb16faketrns.bmp", expect::other_reference, "rgb16.bmp"},  // the unused bit is ignored
    {"rgb24jpeg.bmp", expect::refused, "unsupported compression (JPEG)"},
    {"rgb24largepal.bmp", expect::own_reference},
    {"rgb24lprof.bmp", expect::own_reference},
    {"rgb24png.bmp", expect::refused, "unsupported compression (PNG)"},
    {"rgb24prof.bmp", expect::own_reference},
    {"rgb24rle24.bmp", expect::decoded},  // OS/2 RLE24
    {"rgb32-111110.bmp", expect::bit_fields},
    {"rgb32-7187.bmp", expect::bit_fields},
    {"rgb32-xbgr.bmp", expect::own_reference},
    {"rgb32fakealpha.bmp", expect::own_reference},
    {"rgb32h52.bmp", expect::other_reference, "rgb24.bmp"},
    {"rgba16-1924.bmp", expect::bit_fields},
    {"rgba16-4444.bmp", expect::bit_fields},
    {"rgba16-5551.bmp", expect::bit_fields},
    {"rgba32-1.bmp", expect::own_reference},
    {"rgba32-1010102.bmp", expect::bit_fields},
    // The same pixels as rgba32-1 with the channels in other places: alpha
    // dropped, the same picture.
    {"rgba32-2.bmp", expect::other_reference, "rgba32-1.bmp"},
    {"rgba32-61754.bmp", expect::bit_fields},
    {"rgba32-81284.bmp", expect::bit_fields},
    {"rgba32abf.bmp", expect::other_reference, "rgba32-1.bmp"},
    {"rgba32h56.bmp", expect::other_reference, "rgba32-1.bmp"},
    // Linear-light fixed-point channels that would need a colour transform.
    {"rgba64.bmp", expect::refused, "unsupported bit depth 64"},
};

TEST(BmpsuiteQuestionableTest, TableNamesEveryFileOfTheFolder) {
    std::vector<std::string> listed;
    for (const questionable_case& c : questionable_cases) listed.push_back(c.name);
    EXPECT_EQ(suite_files("q"), listed);
}

TEST(BmpsuiteQuestionableTest, EveryReferenceIsUsed) {
    // A q/ file that has a reference must be compared with it.
    for (const questionable_case& c : questionable_cases) {
        if (fs::exists(suite_dir / "expected" / c.name)) {
            EXPECT_EQ(c.outcome, expect::own_reference) << c.name;
        }
    }
}

void PrintTo(const questionable_case& c, std::ostream* out) { *out << c.name; }

class BmpsuiteQuestionableTest : public testing::TestWithParam<questionable_case> {};

TEST_P(BmpsuiteQuestionableTest, HasItsChosenOutcome) {
    const questionable_case& c = GetParam();
    const fs::path path = suite_dir / "q" / c.name;
    const decode_result got = decode_suite_file(path);
    if (c.outcome == expect::refused) {
        EXPECT_EQ(got.problem, c.detail);
        return;
    }
    ASSERT_EQ(got.problem, "");
    EXPECT_GT(got.image.width, 0);
    switch (c.outcome) {
        case expect::own_reference:
            EXPECT_TRUE(same_pixels(got.image, read_reference(c.name)));
            break;
        case expect::other_reference:
            EXPECT_TRUE(same_pixels(got.image, read_reference(c.detail)));
            break;
        case expect::bit_fields:
            EXPECT_TRUE(same_pixels(got.image, bit_field_picture(read_file_bytes(path))));
            break;
        default:
            break;
    }
}

INSTANTIATE_TEST_SUITE_P(Files, BmpsuiteQuestionableTest, testing::ValuesIn(questionable_cases),
                         [](const auto& info) { return test_name(info.param.name); });

}  // namespace
