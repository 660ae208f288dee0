// The PNG decoder on the whole of PngSuite (tests/data/pngsuite): every good
// picture decodes to the pixels that two independent decoders agree on
// (expected.txt, made by tools/pngsuite_expected.py), and every broken one
// (the names starting with "x") is refused with a reason.
#include <gtest/gtest.h>

#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "bitmap/png_format.hpp"
#include "sha256.hpp"
#include "test_support.hpp"

namespace {

const fs::path suite_dir = PNGSUITE_DIR;

// One line of expected.txt.
struct expected_picture {
    // The members down to `digest` stand in the order of the line's fields, which are separated by
    // white space.
    std::string name;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::uint64_t transparent = 0;
    std::int32_t first_x = 0;
    std::int32_t first_y = 0;
    std::string digest;  // of the BGR pixels, top row first; tRNS-keyed pixels as 0, 0, 0
};

// googletest calls this to show a parameter in its messages, so a failure names the picture.
void PrintTo(const expected_picture& p, std::ostream* out) { *out << p.name; }

// Keeps the order of the lines, which the coverage test compares with the folder's. If the file
// can't be opened the list is empty, and that test fails.
std::vector<expected_picture> expected_pictures() {
    std::vector<expected_picture> pictures;
    std::ifstream in(suite_dir / "expected.txt");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        expected_picture p;
        fields >> p.name >> p.width >> p.height >> p.transparent >> p.first_x >> p.first_y >>
            p.digest;
        // A field that is missing or not a number leaves the stream failed, so a blank or
        // incomplete line is skipped whole.
        if (fields) pictures.push_back(p);
    }
    return pictures;
}

// "basn0g01.png" -> "basn0g01".
std::string test_name(const std::string& file) { return file.substr(0, file.find('.')); }

// Chooses the broken files or the good ones, in the order file_names gives. The check of the
// ending comes first and also makes sure that name[0] exists.
std::vector<std::string> suite_files(bool broken) {
    std::vector<std::string> names;
    for (const std::string& name : file_names(suite_dir))
        if (name.ends_with(".png") && (name[0] == 'x') == broken) names.push_back(name);
    return names;
}

// The digests of the decoded pictures mean something only if the helper is right, so it is checked
// against published values. The text is 56 bytes long: with at least 9 bytes of SHA-256 padding it
// passes 64 and needs a second block.
TEST(Sha256Helper, GivesTheKnownDigests) {
    sha256 empty;
    EXPECT_EQ(empty.hex(), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    const std::string text = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
    sha256 two_blocks;
    two_blocks.update({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
    EXPECT_EQ(two_blocks.hex(), "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}

TEST(PngsuiteCoverage, EveryGoodFileHasItsExpectedPixels) {
    std::vector<std::string> described;
    for (const expected_picture& p : expected_pictures()) described.push_back(p.name);
    // Compares names and order, so a picture without a line, a line without a picture, or a line
    // out of place fails.
    EXPECT_EQ(described, suite_files(false));
    // The fixed count catches pictures that vanish from both the folder and the list, which the
    // comparison above would accept.
    EXPECT_EQ(described.size(), 161u);
}

class PngsuiteGoodTest : public testing::TestWithParam<expected_picture> {};

TEST_P(PngsuiteGoodTest, DecodesToTheIndependentDecodersPixels) {
    const expected_picture& want = GetParam();
    const bytes file = read_file_bytes(suite_dir / want.name);
    pixel_image image;
    // An empty string means success; otherwise the reason is shown. The size checks are assertions
    // too, because the loops below read rows by these sizes.
    ASSERT_EQ(decode_png(file, 0, 0, image), "");
    ASSERT_EQ(image.width, want.width);
    ASSERT_EQ(image.height, want.height);
    ASSERT_EQ(image.stride, row_stride(want.width));
    EXPECT_EQ(image.transparent.count, want.transparent);
    EXPECT_EQ(image.transparent.first_x, want.first_x);
    EXPECT_EQ(image.transparent.first_y, want.first_y);
    sha256 digest;
    // Row 0 is the bottom one, while the digest was made from the top row down, so the rows are
    // fed in reverse. Only the pixel bytes go in; the padding is checked separately below.
    for (std::int32_t r = image.height - 1; r >= 0; --r)
        digest.update({image.row(r), row_bytes(image.width)});
    EXPECT_EQ(digest.hex(), want.digest);
    for (std::int32_t r = 0; r < image.height; ++r)
        for (std::size_t i = row_bytes(image.width); i < static_cast<std::size_t>(image.stride);
             ++i)
            ASSERT_EQ(image.row(r)[i], 0) << "padding of row " << r;
}

// The list is read when the tests are registered, before any runs. The names lose their extension
// because googletest does not allow a dot in a test name.
INSTANTIATE_TEST_SUITE_P(Files, PngsuiteGoodTest, testing::ValuesIn(expected_pictures()),
                         [](const auto& info) { return test_name(info.param.name); });

// Each broken file and the reason it is refused with.
struct broken_case {
    std::string name;
    std::string reason;
};

void PrintTo(const broken_case& c, std::ostream* out) { *out << c.name; }

// Must stay in the order suite_files(true) gives, as the coverage test compares the two lists
// directly. The reasons are compared as whole strings, so a reworded decoder message has to be
// changed here too.
const std::vector<broken_case> broken_cases = {
    {"xc1n0g08.png", "it is a broken PNG file: unknown colour type 1"},
    {"xc9n2c08.png", "it is a broken PNG file: unknown colour type 9"},
    {"xcrn0g04.png",
     "it is a broken PNG file: its first 8 bytes are not those of a PNG file (a transfer as text "
     "changes them)"},
    {"xcsn0g01.png", "it is a broken PNG file: a chunk fails its CRC-32 check"},
    {"xd0n2c08.png", "it is a broken PNG file: bit depth 0 with colour type 2"},
    {"xd3n2c08.png", "it is a broken PNG file: bit depth 3 with colour type 2"},
    {"xd9n2c08.png", "it is a broken PNG file: bit depth 99 with colour type 2"},
    {"xdtn0g01.png", "it is a broken PNG file: it has no pixel data (IDAT chunk)"},
    {"xhdn0g08.png", "it is a broken PNG file: its header chunk fails its CRC-32 check"},
    {"xlfn0g04.png",
     "it is a broken PNG file: its first 8 bytes are not those of a PNG file (a transfer as text "
     "changes them)"},
    {"xs1n0g01.png",
     "it is a broken PNG file: its first 8 bytes are not those of a PNG file (a transfer as text "
     "changes them)"},
    {"xs2n0g01.png", "it is not a PNG picture"},
    {"xs4n0g01.png", "it is not a PNG picture"},
    {"xs7n0g01.png",
     "it is a broken PNG file: its first 8 bytes are not those of a PNG file (a transfer as text "
     "changes them)"},
};

// Makes sure a broken file added to the folder can't go untested: it needs an entry, and the count
// has to change with it.
TEST(PngsuiteCoverage, EveryBrokenFileHasItsReason) {
    std::vector<std::string> listed;
    for (const broken_case& c : broken_cases) listed.push_back(c.name);
    EXPECT_EQ(listed, suite_files(true));
    EXPECT_EQ(listed.size(), 14u);
}

class PngsuiteBrokenTest : public testing::TestWithParam<broken_case> {};

// Besides the exact reason, checks that a refused file leaves the caller's image empty, with no
// storage and no width, even when decoding fails after the header.
TEST_P(PngsuiteBrokenTest, IsRefusedWithItsReason) {
    const bytes file = read_file_bytes(suite_dir / GetParam().name);
    pixel_image image;
    EXPECT_EQ(decode_png(file, 0, 0, image), GetParam().reason);
    EXPECT_FALSE(image.storage.data);
    EXPECT_EQ(image.width, 0);
}

INSTANTIATE_TEST_SUITE_P(Files, PngsuiteBrokenTest, testing::ValuesIn(broken_cases),
                         [](const auto& info) { return test_name(info.param.name); });

}  // namespace
