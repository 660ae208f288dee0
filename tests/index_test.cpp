// vemdra index: the picture of a sheet with each tile's name over its cell.
// The labels are read back from the written picture: each must sit in its
// own cell (or margin), on a band of darkened sheet pixels, spell the tile's
// name in the font, and leave every other pixel of the sheet as it was.
#include "sheet/index.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "sheet/layout.hpp"
#include "sheet/pixel_font.hpp"
#include "test_support.hpp"

namespace {

// A rectangle from the top left of a picture.
struct box {
    std::int32_t x, y, width, height;
    bool holds(std::int32_t px, std::int32_t py) const {
        return px >= x && px < x + width && py >= y && py < y + height;
    }
};

const std::uint8_t* at(const decoded& picture, std::int32_t x, std::int32_t y) {
    return pixel_at(picture.rows.data(), row_stride(picture.width), picture.height, x, y);
}

bool is_white(const std::uint8_t* p) { return p[0] == 255 && p[1] == 255 && p[2] == 255; }

// The characters the labels may hold, for reading them back.
const std::string font_characters = " 0123456789rcRightBom";

// Reads the label in `band` of `index`: each 5 x 7 cell of white pixels,
// two pixels in from the band's top left and six apart, matched against the
// font; '?' where no glyph matches, and the letters as far as the band shows
// them whole.
std::string read_label(const decoded& index, const box& band) {
    std::string text;
    if (band.height < 2 + glyph_height) return text;
    for (std::int32_t left = 2; left + glyph_width <= band.width; left += glyph_advance) {
        glyph_rows seen{};
        for (std::int32_t gy = 0; gy < glyph_height; ++gy) {
            for (std::int32_t gx = 0; gx < glyph_width; ++gx) {
                if (is_white(at(index, band.x + left + gx, band.y + 2 + gy)))
                    seen[static_cast<std::size_t>(gy)] |= static_cast<std::uint8_t>(1 << (4 - gx));
            }
        }
        char found = '?';
        for (char c : font_characters)
            if (*find_glyph(c) == seen) found = c;
        text += found;
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

// The pixels of `room` (a cell or a margin) in the index: those that
// differ from the sheet lie in one band at its top left corner, and in it
// every pixel is a white letter or the sheet's pixel at a quarter of its
// brightness; its label reads `label`. Returns the band.
box expect_label_in(const decoded& sheet, const decoded& index, const box& room,
                    const std::string& label, const std::string& where) {
    const box band{room.x, room.y, std::min(room.width, text_width(label) + 4),
                   std::min(room.height, 11)};
    int outside = 0, not_band = 0, letters = 0;
    for (std::int32_t y = room.y; y < room.y + room.height; ++y) {
        for (std::int32_t x = room.x; x < room.x + room.width; ++x) {
            const std::uint8_t* s = at(sheet, x, y);
            const std::uint8_t* i = at(index, x, y);
            const bool same = s[0] == i[0] && s[1] == i[1] && s[2] == i[2];
            if (!band.holds(x, y)) {
                outside += same ? 0 : 1;
                continue;
            }
            const bool dark = i[0] == s[0] / 4 && i[1] == s[1] / 4 && i[2] == s[2] / 4;
            letters += is_white(i) ? 1 : 0;
            not_band += dark || is_white(i) ? 0 : 1;
        }
    }
    EXPECT_EQ(outside, 0) << where << ": pixels changed outside the band";
    EXPECT_EQ(not_band, 0) << where << ": band pixels neither a letter nor darkened";
    // A label cut to a narrow margin shows the letters that fit whole.
    std::string shown;
    if (band.height >= 2 + glyph_height) {
        // (glyph k spans x 2 + 6k to 6 + 6k of the band)
        const std::size_t whole =
            static_cast<std::size_t>(std::max(0, (band.width - 1) / glyph_advance));
        shown = label.substr(0, whole);
    }
    if (!shown.empty()) {
        EXPECT_GT(letters, 0) << where << ": no letter drawn";
    }
    EXPECT_EQ(read_label(index, band), shown) << where;
    return band;
}

// Every label of the index of `sheet`: the cells', and the margins' where
// the sheet has them; every pixel outside the bands (the grid lines too)
// is the sheet's.
void expect_index_of(const decoded& sheet, const decoded& index) {
    ASSERT_EQ(index.width, sheet.width);
    ASSERT_EQ(index.height, sheet.height);
    std::vector<box> bands;
    for (std::int32_t r = 0; r < tile_rows; ++r) {
        for (std::int32_t c = 0; c < tile_columns; ++c) {
            char label[16];
            std::snprintf(label, sizeof label, "r%02d c%02d", r, c);
            const box cell{tile_x(c), r * row_pitch + 1, tile_width, tile_height};
            bands.push_back(expect_label_in(sheet, index, cell, label, label));
        }
    }
    if (sheet.width > grid_width) {
        const box right{grid_width, 0, sheet.width - grid_width, grid_height};
        bands.push_back(expect_label_in(sheet, index, right, "Right", "right margin"));
    }
    if (sheet.height > grid_height) {
        const box bottom{0, grid_height, sheet.width, sheet.height - grid_height};
        bands.push_back(expect_label_in(sheet, index, bottom, "Bottom", "bottom margin"));
    }
    int changed = 0;
    for (std::int32_t y = 0; y < sheet.height; ++y) {
        for (std::int32_t x = 0; x < sheet.width; ++x) {
            bool in_band = false;
            for (const box& b : bands) in_band |= b.holds(x, y);
            if (!in_band) changed += std::memcmp(at(sheet, x, y), at(index, x, y), 3) != 0;
        }
    }
    EXPECT_EQ(changed, 0) << "pixels changed outside every label's band";
}

// The sample sheet of the README, drawn by tools/make_sample_sheet.
void make_sample_sheet(const fs::path& path) {
    const std::string command = std::string("'") + SAMPLE_SHEET_TOOL + "' '" + path.string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

TEST(IndexTest, LabelsEveryCellAndBothMarginsOfTheSampleSheet) {
    temp_folder work;
    make_sample_sheet(work / "Terrain96x48.bmp");
    const bytes before = read_file_bytes(work / "Terrain96x48.bmp");
    const run_result r = run_vemdra({"index", "Terrain96x48.bmp"}, {.folder = work.path});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "Terrain96x48.bmp: index written to Terrain96x48.index.bmp.\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(file_names(work.path),
              (std::vector<std::string>{"Terrain96x48.bmp", "Terrain96x48.index.bmp"}));
    EXPECT_EQ(read_file_bytes(work / "Terrain96x48.bmp"), before) << "the sheet was changed";
    expect_index_of(read_test_bitmap(work / "Terrain96x48.bmp"),
                    read_test_bitmap(work / "Terrain96x48.index.bmp"));
}

// Sheets of other sizes, of pixels that all differ: margins one pixel wide
// or high (their labels cut to them), none, a right one only.
struct size_case {
    const char* name;
    std::int32_t width, height;
};

void PrintTo(const size_case& c, std::ostream* out) { *out << c.name; }

class IndexSizeTest : public testing::TestWithParam<size_case> {};

TEST_P(IndexSizeTest, LabelsStayInTheirCellsAndMargins) {
    const size_case& c = GetParam();
    temp_folder work;
    write_test_bitmap(work / "s.bmp", c.width, c.height, 7);
    const run_result r = run_vemdra({"index", "s.bmp", "i.bmp"}, {.folder = work.path});
    ASSERT_EQ(r.status, 0) << r.err;
    expect_index_of(read_test_bitmap(work / "s.bmp"), read_test_bitmap(work / "i.bmp"));
}

INSTANTIATE_TEST_SUITE_P(Sheets, IndexSizeTest,
                         testing::Values(size_case{"grid_block_only", 874, 1461},
                                         size_case{"one_pixel_margins", 875, 1462},
                                         size_case{"seven_rows_of_bottom", 874, 1468},
                                         size_case{"right_margin_of_three_letters", 893, 1461},
                                         size_case{"right_margin_only", 1000, 1461}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(IndexTest, LabelsDifferFromCellToCell) {
    std::set<std::string> labels;
    for (std::int32_t r = 0; r < tile_rows; ++r)
        for (std::int32_t c = 0; c < tile_columns; ++c) labels.insert(cell_label(r, c));
    EXPECT_EQ(labels.size(), static_cast<std::size_t>(tile_rows * tile_columns));
    EXPECT_EQ(cell_label(3, 4), "r03 c04");
    EXPECT_EQ(cell_label(19, 8), "r19 c08");
}

TEST(PixelFontTest, EveryCharacterHasAGlyphOfItsOwn) {
    std::set<glyph_rows> glyphs;
    for (char c : font_characters) {
        const glyph_rows* glyph = find_glyph(c);
        ASSERT_NE(glyph, nullptr) << c;
        glyphs.insert(*glyph);
        for (std::uint8_t row : *glyph) EXPECT_LT(row, 1 << glyph_width) << c;
    }
    EXPECT_EQ(glyphs.size(), font_characters.size());
    EXPECT_EQ(find_glyph('x'), nullptr);
}

struct index_name_case {
    const char* name;
    std::string sheet, index;
};

void PrintTo(const index_name_case& c, std::ostream* out) { *out << c.name; }

class IndexNameTest : public testing::TestWithParam<index_name_case> {};

TEST_P(IndexNameTest, NamesTheIndexAfterTheSheet) {
    EXPECT_EQ(default_index_path(GetParam().sheet), GetParam().index);
}

INSTANTIATE_TEST_SUITE_P(
    Sheets, IndexNameTest,
    testing::Values(index_name_case{"plain", "Terrain96x48.bmp", "Terrain96x48.index.bmp"},
                    index_name_case{"in_a_folder", "Graphics/Terrain96x48.png",
                                    "Graphics/Terrain96x48.index.bmp"},
                    index_name_case{"dotted_folder", "a.b/Sheet", "a.b/Sheet.index.bmp"},
                    index_name_case{"two_dots", "x/Sheet.v2.bmp", "x/Sheet.v2.index.bmp"},
                    index_name_case{"hidden_name", "x/.bmp", "x/.bmp.index.bmp"}),
    [](const auto& info) { return std::string(info.param.name); });

// The picture is written wherever the player names it, as a BMP; an earlier
// index of the same sheet is replaced as it is, any other picture there goes
// to the Trash first.
TEST(IndexTest, WritesABmpUnderAPngName) {
    temp_folder work;
    write_test_bitmap(work / "s.bmp", 1000, 1500, 3);
    const run_result r = run_vemdra({"index", "s.bmp", "index.png"}, {.folder = work.path});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err,
              "s.bmp: index written to index.png (a BMP picture, whatever its name says).\n");
    const bytes written = read_file_bytes(work / "index.png");
    ASSERT_GE(written.size(), 2u);
    EXPECT_EQ(written[0], 'B');
    EXPECT_EQ(written[1], 'M');
}

TEST(IndexTest, ReplacesAnEarlierIndexAndKeepsOtherPictures) {
    fs::remove_all(trash_folder());
    temp_folder work;
    write_test_bitmap(work / "s.bmp", 1000, 1500, 3);
    ASSERT_EQ(run_vemdra({"index", "s.bmp"}, {.folder = work.path}).status, 0);
    const bytes first = read_file_bytes(work / "s.index.bmp");
    // Again: the same picture, nothing kept.
    run_result r = run_vemdra({"index", "s.bmp"}, {.folder = work.path});
    EXPECT_EQ(r.err, "s.bmp: index written to s.index.bmp.\n");
    EXPECT_EQ(read_file_bytes(work / "s.index.bmp"), first);
    EXPECT_FALSE(fs::exists(trash_folder() / "files"));
    // After the sheet changed, the earlier index goes to the Trash.
    write_test_bitmap(work / "s.bmp", 1000, 1500, 4);
    r = run_vemdra({"index", "s.bmp"}, {.folder = work.path});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err,
              "The previous s.index.bmp is in the Trash.\n"
              "s.bmp: index written to s.index.bmp.\n");
    EXPECT_EQ(read_file_bytes(trash_folder() / "files" / "s.index.bmp"), first);
    EXPECT_NE(read_file_bytes(work / "s.index.bmp"), first);
    fs::remove_all(trash_folder());
}

// Refused: one line, status 1 (2 for the arguments), and nothing written.
struct refusal_case {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string err;
};

const refusal_case refusal_cases[] = {
    {"over_the_sheet",
     {"index", "s.bmp", "s.bmp"},
     1,
     "Error: Can't write the index over s.bmp: it is the sheet itself; nothing was written.\n"},
    {"over_the_sheet_by_another_path",
     {"index", "s.bmp", "./Tiles/../s.bmp"},
     1,
     "Error: Can't write the index over s.bmp: it is the sheet itself; nothing was written.\n"},
    {"into_a_tile_folder",
     {"index", "s.bmp", "Tiles/index.bmp"},
     1,
     "Error: Can't write the index into Tiles: it holds a tile set (Tiles/tile_r00_c00.bmp), "
     "which the index is no part of; name a picture in another folder: vemdra index s.bmp "
     "<picture>.\n"},
    {"beside_a_sheet_in_a_tile_folder",
     {"index", "Tiles/s.bmp"},
     1,
     "Error: Can't write the index into Tiles: it holds a tile set (Tiles/tile_r00_c00.bmp), "
     "which the index is no part of; name a picture in another folder: vemdra index "
     "Tiles/s.bmp <picture>.\n"},
    {"into_the_current_folder_of_tiles",
     {"index", "../s.bmp", "i.bmp"},
     1,
     "Error: Can't write the index into the current folder: it holds a tile set "
     "(tile_r00_c00.bmp), which the index is no part of; name a picture in another folder: "
     "vemdra index ../s.bmp <picture>.\n"},
    {"as_a_tile",
     {"index", "s.bmp", "Empty/tile_r02_c03.bmp"},
     1,
     "Error: Can't write the index to Empty/tile_r02_c03.bmp: that name belongs to a tile set; "
     "nothing was written.\n"},
    {"as_a_margin",
     {"index", "s.bmp", "Bottom.png"},
     1,
     "Error: Can't write the index to Bottom.png: that name belongs to a tile set; nothing was "
     "written.\n"},
    {"missing_sheet",
     {"index", "none.bmp"},
     1,
     "Error: Can't open none.bmp for reading: there is no such file.\n"},
    {"small_sheet",
     {"index", "small.bmp"},
     1,
     "Error: small.bmp is 873 x 1461; a sheet must be at least 874 x 1461.\n"},
    {"three_paths",
     {"index", "s.bmp", "a", "b"},
     2,
     "Error: index takes a sheet and a picture, but was given 3 paths; put a path with spaces "
     "in quotes: vemdra index \"/home/you/Orvek/Graphics/Terrain96x48.bmp\" "
     "\"/home/you/Orvek/Graphics/Terrain96x48.index.bmp\"\n"},
};

void PrintTo(const refusal_case& c, std::ostream* out) { *out << c.name; }

class IndexRefusalTest : public testing::TestWithParam<refusal_case> {};

// The folder list of `root`, every file's path and bytes.
std::vector<std::pair<std::string, bytes>> everything_in(const fs::path& root) {
    std::vector<std::pair<std::string, bytes>> all;
    for (const auto& entry : fs::recursive_directory_iterator(root))
        all.emplace_back(fs::relative(entry.path(), root).string(),
                         entry.is_regular_file() ? read_file_bytes(entry.path()) : bytes{});
    std::sort(all.begin(), all.end());
    return all;
}

TEST_P(IndexRefusalTest, SaysWhyAndWritesNothing) {
    const refusal_case& c = GetParam();
    temp_folder work;
    write_test_bitmap(work / "s.bmp", 1000, 1500, 1);
    write_test_bitmap(work / "small.bmp", 873, 1461, 2);
    fs::create_directory(work / "Tiles");
    fs::create_directory(work / "Empty");
    write_test_bitmap(work / "Tiles" / "tile_r00_c00.bmp", 96, 72, 3);
    write_test_bitmap(work / "Tiles" / "s.bmp", 1000, 1500, 4);
    const auto before = everything_in(work.path);
    const bool from_tiles = std::string(c.name) == "into_the_current_folder_of_tiles";
    const run_result r = run_vemdra(c.args, {.folder = from_tiles ? work / "Tiles" : work.path});
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(everything_in(work.path), before) << "files changed";
}

INSTANTIATE_TEST_SUITE_P(Paths, IndexRefusalTest, testing::ValuesIn(refusal_cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
