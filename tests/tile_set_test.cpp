// Finding a tile set's files in a folder listing, as Windows would find them.
#include "sheet/tile_set.hpp"

#include <gtest/gtest.h>

#include <cctype>

namespace {

// Checks how the names in a folder listing are matched to the files of a tile set, using plain
// strings and no real folder. One table gives a listing, the slot to look at and what that slot
// must hold after find_tile_set_files; the test then checks that the other slots stayed empty.
// Further tests cover the names the set asks for and the order given by listed_before. A second
// table asks is_tile_set_picture about one name at a time. The tables are constant and the tests
// share no other state, so they can run in any order.
struct lookup_case {
    // Becomes the test's name through the suite's name generator, so it must be unique in the
    // table and hold only letters, digits and underscores.
    const char* name;
    std::vector<std::string> listing;
    std::size_t slot;
    // Spelled as in the listing, not as the set spells it; empty when no file may be used for the
    // slot.
    std::string found;
    // Names with the slot's stem but another picture extension, or with a doubled one. They are
    // compared as a vector, so a row must give them in byte order: "tile_r02_c04.JPG" stands
    // before "tile_r02_c04.gif" because 'J' is 0x4A and 'g' is 0x67.
    std::vector<std::string> stray_names;
    // The PNG passed over when a BMP is there too. Rows are filled by position, so one that sets
    // other_names must first write "" here.
    std::string also_found = {};
    std::vector<std::string> other_names = {};
};

// An exact spelling wins wherever it stands in the listing. Without one, the lowest in byte order
// wins: "TILE_r05_c03.bmp" beats "tile_R05_c03.bmp" because 'T' (0x54) is below 't' (0x74).
const lookup_case lookup_cases[] = {
    {"exact", {"tile_r00_c00.bmp"}, tile_slot(0, 0), "tile_r00_c00.bmp", {}},
    {"capitals", {"TILE_R19_C08.BMP"}, tile_slot(19, 8), "TILE_R19_C08.BMP", {}},
    {"margin_in_lower_case", {"right.bmp"}, right_slot, "right.bmp", {}},
    {"margin_in_capitals", {"BOTTOM.BMP"}, bottom_slot, "BOTTOM.BMP", {}},
    {"exact_wins_before",
     {"tile_r05_c03.bmp", "Tile_R05_C03.bmp"},
     tile_slot(5, 3),
     "tile_r05_c03.bmp",
     {}},
    {"exact_wins_after",
     {"TILE_R05_C03.BMP", "tile_r05_c03.bmp", "tile_r05_c03.BMP"},
     tile_slot(5, 3),
     "tile_r05_c03.bmp",
     {}},
    {"first_in_byte_order",
     {"tile_r05_c03.bmP", "TILE_r05_c03.bmp", "tile_R05_c03.bmp"},
     tile_slot(5, 3),
     "TILE_r05_c03.bmp",
     {}},
    {"png_tile", {"tile_r02_c04.png"}, tile_slot(2, 4), "tile_r02_c04.png", {}},
    {"png_margin_in_capitals", {"RIGHT.PNG"}, right_slot, "RIGHT.PNG", {}},
    {"exact_png_wins",
     {"Tile_R02_C04.png", "tile_r02_c04.png"},
     tile_slot(2, 4),
     "tile_r02_c04.png",
     {}},
    {"other_extension",
     {"tile_r02_c04.gif", "tile_r02_c04.JPG"},
     tile_slot(2, 4),
     "",
     {"tile_r02_c04.JPG", "tile_r02_c04.gif"}},
    {"hidden_extension", {"Right.bmp.png"}, right_slot, "", {"Right.bmp.png"}},
    {"no_extension", {"Bottom"}, bottom_slot, "", {"Bottom"}},
    {"bmp_and_png_both_there",
     {"tile_r02_c04.png", "tile_r02_c04.bmp"},
     tile_slot(2, 4),
     "tile_r02_c04.bmp",
     {},
     "tile_r02_c04.png"},
    {"bmp_beside_other",
     {"tile_r02_c04.jpg", "tile_r02_c04.bmp"},
     tile_slot(2, 4),
     "tile_r02_c04.bmp",
     {"tile_r02_c04.jpg"}},
    {"every_other_picture_extension",
     {"tile_r00_c04.webp", "tile_r00_c04.jpeg", "tile_r00_c04.tif", "tile_r00_c04.TIFF",
      "tile_r00_c04.gif", "tile_r00_c04.jpg"},
     tile_slot(0, 4),
     "",
     {"tile_r00_c04.TIFF", "tile_r00_c04.gif", "tile_r00_c04.jpeg", "tile_r00_c04.jpg",
      "tile_r00_c04.tif", "tile_r00_c04.webp"}},
    {"doubled_extensions_beside_the_bmp",
     {"tile_r01_c02.png.png", "tile_r01_c02.bmp", "TILE_R01_C02.BMP.BMP", "tile_r01_c02.bmp.png",
      "tile_r01_c02.jpg.png"},
     tile_slot(1, 2),
     "tile_r01_c02.bmp",
     {"TILE_R01_C02.BMP.BMP", "tile_r01_c02.bmp.png", "tile_r01_c02.jpg.png",
      "tile_r01_c02.png.png"}},
    {"other_extensions_alone",
     {"Right.xcf", "Right.bmp~"},
     right_slot,
     "",
     {},
     "",
     {"Right.bmp~", "Right.xcf"}},
    {"other_extensions_beside_the_bmp",
     {"tile_r00_c00.bmp~", "tile_r00_c00.xcf", "tile_r00_c00.bmp", "tile_r00_c00.bmp.bak",
      "tile_r00_c00..bmp"},
     tile_slot(0, 0),
     "tile_r00_c00.bmp",
     {},
     "",
     {"tile_r00_c00..bmp", "tile_r00_c00.bmp.bak", "tile_r00_c00.bmp~", "tile_r00_c00.xcf"}},
    {"not_ours",
     {"tile_r20_c00.bmp", "tile_r00_c09.bmp", "tile_r0_c0.bmp", "xtile_r00_c00.bmp",
      "tile_r00_c00bmp", "Rightbmp", ".tile_r00_c00.bmp", "tile_r00_c00png",
      "tile_r00_c00 - Copy.bmp", "Thumbs.db", "desktop.ini"},
     tile_slot(0, 0),
     "",
     {}},
};

class TileSetLookupTest : public testing::TestWithParam<lookup_case> {};

TEST_P(TileSetLookupTest, FindsTheFileAsWindowsWould) {
    const lookup_case& c = GetParam();
    const auto files = find_tile_set_files(c.listing);
    EXPECT_EQ(files[c.slot].found, c.found);
    EXPECT_EQ(files[c.slot].stray_names, c.stray_names);
    EXPECT_EQ(files[c.slot].also_found, c.also_found);
    EXPECT_EQ(files[c.slot].other_names, c.other_names);
    // No other file of the set picked up anything.
    std::size_t claimed = 0;
    // Catches a name filed under the wrong slot, such as "tile_r00_c09.bmp" in the row not_ours,
    // which the checks on c.slot alone would not see. The sum is unsigned, so it is zero only if
    // each part is.
    for (std::size_t slot = 0; slot < slot_count; ++slot) {
        if (slot == c.slot) continue;
        claimed += files[slot].stray_names.size() + files[slot].other_names.size() +
                   (files[slot].found.empty() ? 0 : 1) + (files[slot].also_found.empty() ? 0 : 1);
    }
    EXPECT_EQ(claimed, 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, TileSetLookupTest, testing::ValuesIn(lookup_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TileSetTest, NamesEveryFileOfTheSet) {
    // An empty listing still gives an entry for each slot, with its wanted name filled in and
    // nothing found.
    const auto files = find_tile_set_files({});
    EXPECT_EQ(files[tile_slot(0, 0)].wanted, "tile_r00_c00.bmp");
    EXPECT_EQ(files[tile_slot(19, 8)].wanted, "tile_r19_c08.bmp");
    EXPECT_EQ(files[tile_slot(12, 4)].wanted, "tile_r12_c04.bmp");
    EXPECT_EQ(files[right_slot].wanted, "Right.bmp");
    EXPECT_EQ(files[bottom_slot].wanted, "Bottom.bmp");
    for (const auto& file : files)
        EXPECT_TRUE(file.found.empty() && file.stray_names.empty() && file.other_names.empty());
}

// The order of a folder's listing as Windows shows it: letters whatever
// their case, then bytes.
TEST(TileSetTest, ListsNamesWhateverTheirCase) {
    EXPECT_TRUE(listed_before("Bottom.bmp", "Right.bmp"));
    EXPECT_TRUE(listed_before("Right.bmp", "tile_r00_c00.bmp"));
    EXPECT_TRUE(listed_before("TILE_R00_C00.BMP", "tile_r00_c01.bmp"));
    EXPECT_FALSE(listed_before("tile_r00_c01.bmp", "TILE_R00_C00.BMP"));
    // A name that is the beginning of another comes first.
    EXPECT_TRUE(listed_before("tile_r00_c00.bmp", "tile_r00_c00.bmp.png"));
    // The two differ only in case, so the bytes decide: 'T' comes before 't'.
    EXPECT_TRUE(listed_before("TILE_R00_C00.BMP", "tile_r00_c00.bmp"));
    EXPECT_FALSE(listed_before("tile_r00_c00.bmp", "TILE_R00_C00.BMP"));
    // Equal names must give false both ways, as std::sort requires of a comparison.
    EXPECT_FALSE(listed_before("a", "a"));
}

// The names that start a watched rebuild: those a rebuild reads a picture
// under, and no other file of the folder.
struct picture_name_case {
    // A real file name, dots and all, so it can't serve as a test name unchanged.
    const char* name;
    bool of_the_set;
};

// GoogleTest finds this by argument type and prints the file name in place of the struct's raw
// bytes.
void PrintTo(const picture_name_case& c, std::ostream* out) { *out << c.name; }

// "Right.bmp.png" is false although it ends in .png, since what stands before that is "Right.bmp"
// and not "Right". A .jpg is false too, though the lookup above reports it as a stray name.
const picture_name_case picture_name_cases[] = {
    {"tile_r00_c00.bmp", true},
    {"tile_r19_c08.png", true},
    {"TILE_R03_C04.PNG", true},
    {"Right.bmp", true},
    {"bottom.PNG", true},
    {"tile_r00_c00.bmp~", false},
    {"tile_r00_c00.bmp.tmp", false},
    {"tile_r00_c00.jpg", false},
    {"Right.bmp.png", false},
    {"tile_r20_c00.bmp", false},
    {"tile_r00_c09.png", false},
    {"Thumbs.db", false},
    {"desktop.ini", false},
    {".vemdra1234-1.tmp", false},
    {"Terrain96x48.bmp", false},
    {"tile_r00_c00", false},
};

class TileSetPictureNameTest : public testing::TestWithParam<picture_name_case> {};

TEST_P(TileSetPictureNameTest, TellsTheSetsPictures) {
    EXPECT_EQ(is_tile_set_picture(GetParam().name), GetParam().of_the_set);
}

INSTANTIATE_TEST_SUITE_P(Names, TileSetPictureNameTest, testing::ValuesIn(picture_name_cases),
                         [](const auto& info) {
                             std::string name = info.param.name;
                             // The cast matters because std::isalnum is undefined for a negative
                             // char.
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             // The index keeps test names apart even if two file names become
                             // alike once their signs are replaced. Row 5, "tile_r00_c00.bmp~",
                             // gives "5_tile_r00_c00_bmp_".
                             return std::to_string(info.index) + "_" + name;
                         });

}  // namespace
