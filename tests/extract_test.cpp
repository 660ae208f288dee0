/*
 * Checks in process that cutting a sheet picture into tiles writes the right files with the right
 * pixels, and that a sheet or folder it can't use leads to an error text and no new files. Each
 * extract test makes its own temporary folder, writes a sheet there, calls extract_tiles with
 * stderr captured, then compares the text and the folder's file names. After a success it also
 * decodes the pictures and compares them with the bytes returned when the sheet was generated. The
 * layout tests touch no files: they pin the file names and grid numbers that the extract tests
 * rely on.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "sheet/commands.hpp"
#include "sheet/layout.hpp"
#include "test_support.hpp"

namespace {

std::vector<std::string> tile_names() {
    std::vector<std::string> names;
    for (int r = 0; r < tile_rows; ++r)
        for (int c = 0; c < tile_columns; ++c)
            names.push_back(fs::path(tile_file_name("", r, c)).filename());
    return names;
}

// Needed because the margin names are appended after the tiles, while byte order puts capitals
// first: Bottom.bmp, Right.bmp, then tile_r00_c00.bmp.
std::vector<std::string> sorted(std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    return names;
}

// The field order matters: the tests unpack a case as [width, height].
struct sheet_case {
    std::int32_t width, height;
};

class ExtractTest : public testing::TestWithParam<sheet_case> {};

// Checks that the w x h picture in `got` equals the sheet's pixels from
// (left, top), both counted from the top left.
void expect_same_pixels(const decoded& got, const bytes& sheet, std::int32_t sheet_width,
                        std::int32_t sheet_height, std::int32_t left, std::int32_t top,
                        const std::string& what) {
    // Each picture is addressed with its own stride and height, since a cut piece has other row
    // lengths than the sheet. The comparison covers 3 bytes a pixel and so leaves out row padding.
    // A mismatch ends this helper at the first bad row, but not the test that called it.
    for (std::int32_t y = 0; y < got.height; ++y) {
        const auto* want =
            pixel_at(sheet.data(), row_stride(sheet_width), sheet_height, left, top + y);
        const auto* have = pixel_at(got.rows.data(), row_stride(got.width), got.height, 0, y);
        ASSERT_EQ(0, std::memcmp(want, have, 3 * static_cast<std::size_t>(got.width)))
            << what << ", row " << y << " from the top";
    }
}

TEST_P(ExtractTest, WritesTilesAndMarginsCutFromTheSheet) {
    const auto [width, height] = GetParam();
    temp_folder work;
    const bytes sheet = write_test_bitmap(work / "sheet.bmp", width, height, 4);
    testing::internal::CaptureStderr();
    const command_result done =
        extract_tiles((work / "sheet.bmp").string(), (work / "Tiles").string());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(done.finished && done.all_done);

    std::vector<std::string> expected = tile_names();
    // A margin file is expected only when there is something beyond the grid: 874 x 1461 gives
    // neither, 875 x 1462 gives both, each one pixel thick.
    if (width > grid_width) expected.push_back("Right.bmp");
    if (height > grid_height) expected.push_back("Bottom.bmp");
    ASSERT_EQ(file_names(work / "Tiles"), sorted(expected));

    // The four corner tiles and two inner ones stand for all 180. Tile 19,8 starts at x = 97 * 8 +
    // 1 = 777 and y = 73 * 19 + 1 = 1388, so it ends at 872 and 1460 - 1 = 1459, just inside the
    // last grid lines.
    for (const auto& [r, c] : {std::pair{0, 0}, {0, 8}, {5, 3}, {19, 0}, {19, 8}, {12, 7}}) {
        const decoded tile = read_test_bitmap(tile_file_name((work / "Tiles").string(), r, c));
        ASSERT_EQ(tile.width, 96);
        ASSERT_EQ(tile.height, 72);
        expect_same_pixels(tile, sheet, width, height, 97 * c + 1, 73 * r + 1,
                           "tile " + std::to_string(r) + "," + std::to_string(c));
    }
    // The right margin stops at the grid's height, while the bottom one runs the sheet's full
    // width, so the corner belongs to Bottom.bmp alone. A 1000 x 1500 sheet gives 126 x 1461 and
    // 1000 x 39.
    if (width > grid_width) {
        const decoded right = read_test_bitmap(work / "Tiles" / "Right.bmp");
        ASSERT_EQ(right.width, width - 874);
        ASSERT_EQ(right.height, 1461);
        expect_same_pixels(right, sheet, width, height, 874, 0, "Right.bmp");
    }
    if (height > grid_height) {
        const decoded bottom = read_test_bitmap(work / "Tiles" / "Bottom.bmp");
        ASSERT_EQ(bottom.width, width);
        ASSERT_EQ(bottom.height, height - 1461);
        expect_same_pixels(bottom, sheet, width, height, 0, 1461, "Bottom.bmp");
    }
    // Margin rows are padded with zero bytes, whatever the sheet's padding
    // held (the generated sheet pads with 0xA5).
    for (const char* name : {"Right.bmp", "Bottom.bmp"}) {
        if (!fs::exists(work / "Tiles" / name)) continue;
        const decoded margin = read_test_bitmap(work / "Tiles" / name);
        // Padding runs from the last pixel byte to the stride. A margin 126 wide has 378 pixel
        // bytes in a 380-byte row, so two are checked; at 1000 wide the 3000 bytes need none and
        // the inner loop doesn't run.
        for (std::int32_t row = 0; row < margin.height; ++row)
            for (std::int32_t p = 3 * margin.width; p < row_stride(margin.width); ++p)
                ASSERT_EQ(margin.rows[static_cast<std::size_t>(row) * row_stride(margin.width) + p],
                          0)
                    << name << " row " << row;
    }
}

// The sizes cover no margin, each margin alone, both, and both at their thinnest.
INSTANTIATE_TEST_SUITE_P(Sizes, ExtractTest,
                         testing::Values(sheet_case{874, 1461}, sheet_case{900, 1461},
                                         sheet_case{874, 1500}, sheet_case{1000, 1500},
                                         sheet_case{875, 1462}),
                         [](const auto& info) {
                             return std::to_string(info.param.width) + "x" +
                                    std::to_string(info.param.height);
                         });

// Sheets smaller than the grid block: the size warning, no file written (an
// earlier extract's files stay as they were), and failure.
class ExtractTooSmallTest : public testing::TestWithParam<sheet_case> {};

TEST_P(ExtractTooSmallTest, WarnsAndWritesNothing) {
    const auto [width, height] = GetParam();
    temp_folder work;
    write_test_bitmap(work / "sheet.bmp", width, height);
    fs::create_directory(work / "Tiles");
    // Stands in for an earlier extract's file. Its 10 x 5 size matches no margin of these sheets,
    // and its rows are compared at the end to show that it wasn't rewritten.
    const bytes old_bottom = write_test_bitmap(work / "Tiles" / "Bottom.bmp", 10, 5);
    testing::internal::CaptureStderr();
    const bool ok =
        extract_tiles((work / "sheet.bmp").string(), (work / "Tiles").string()).all_done;
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Error: " + (work / "sheet.bmp").string() + " is " + std::to_string(width) + " x " +
                  std::to_string(height) +
                  "; a sheet must be at least 874 x 1461.\nTileset bitmap must be 874 x 1461 or "
                  "larger\n");
    EXPECT_FALSE(ok);
    EXPECT_EQ(file_names(work / "Tiles"), std::vector<std::string>{"Bottom.bmp"});
    EXPECT_EQ(read_test_bitmap(work / "Tiles" / "Bottom.bmp").rows, old_bottom);
}

// The first and third sizes miss the limit by a single row or column; one side being large enough
// doesn't make up for the other.
INSTANTIATE_TEST_SUITE_P(Sizes, ExtractTooSmallTest,
                         testing::Values(sheet_case{874, 1460}, sheet_case{1000, 100},
                                         sheet_case{873, 1461}, sheet_case{800, 1500},
                                         sheet_case{100, 100}),
                         [](const auto& info) {
                             return std::to_string(info.param.width) + "x" +
                                    std::to_string(info.param.height);
                         });

// A sheet that can't be taken, or a folder that can't be made: one line,
// failure, and no folder made or file written.
struct extract_failure_case {
    const char* name;
    const char* sheet;   // under the work folder, which holds sheet.bmp
    std::string folder;  // under the work folder
    std::string err;     // "%w" stands for the work folder's path
    // Both flags default to false, so a case names them only when it needs them; file_in_the_way
    // comes last, so setting it means spelling out sheet_is_junk too.
    bool sheet_is_junk = false;
    bool file_in_the_way = false;
};

TEST(ExtractFailureTest, ReportsOnceAndMakesNoFolder) {
    const extract_failure_case cases[] = {
        {"missing_sheet", "none.bmp", "Tiles",
         "Error: Can't open %w/none.bmp for reading: there is no such file.\n"},
        {"junk_sheet", "sheet.bmp", "Tiles",
         "Error: Can't read %w/sheet.bmp: it is not a BMP or PNG picture.\n", true},
        {"missing_parent", "sheet.bmp", "no/Tiles",
         "Error: Can't make the folder %w/no/Tiles: there is no folder %w/no.\n"},
        {"file_in_the_way", "sheet.bmp", "Tiles",
         "Error: Can't make the folder %w/Tiles: a file of that name is in the way.\n", false,
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        temp_folder work;
        const std::string sheet = (work / c.sheet).string();
        if (c.sheet_is_junk) {
            // Parentheses make 200 bytes of 'x', which begin with neither a BMP nor a PNG
            // signature; the braces further down make a single byte.
            write_file_bytes(work / "sheet.bmp", bytes(200, 'x'));
        } else {
            write_test_bitmap(work / "sheet.bmp", 1000, 1500);
        }
        if (c.file_in_the_way) write_file_bytes(work / c.folder, bytes{'x'});
        // Listed after the setup, so that a file put in the way counts as already there and only
        // what the extract adds would show.
        const auto before = file_names(work.path);
        testing::internal::CaptureStderr();
        EXPECT_FALSE(extract_tiles(sheet, (work / c.folder).string()).all_done);
        std::string expected = c.err;
        // Replaces every "%w", as the missing_parent text holds two. The loop ends only because
        // the work folder's path doesn't contain "%w" itself.
        for (std::size_t at; (at = expected.find("%w")) != std::string::npos;)
            expected.replace(at, 2, work.path.string());
        EXPECT_EQ(testing::internal::GetCapturedStderr(), expected);
        EXPECT_EQ(file_names(work.path), before);
    }
}

TEST(LayoutTest, NamesFilesInTheFolder) {
    // A slash is added unless the folder already ends in one, and an empty folder means the root,
    // which folder_itself("") agrees with.
    EXPECT_EQ(tile_file_name(".", 0, 0), "./tile_r00_c00.bmp");
    EXPECT_EQ(tile_file_name("Tiles/", 19, 8), "Tiles/tile_r19_c08.bmp");
    EXPECT_EQ(tile_file_name("", 5, 3), "/tile_r05_c03.bmp");
    EXPECT_EQ(right_file_name("a\\b"), "a\\b/Right.bmp");  // a backslash is a name's letter here
    EXPECT_EQ(bottom_file_name("."), "./Bottom.bmp");
    // A folder name this long must come through whole, without being cut to a fixed length.
    const std::string deep(5000, 'd');
    EXPECT_EQ(tile_file_name(deep, 12, 4), deep + "/tile_r12_c04.bmp");
    EXPECT_EQ(folder_itself(""), "/");
    EXPECT_EQ(folder_itself("Tiles"), "Tiles");
}

TEST(LayoutTest, PlacesTileRowsInStoredRows) {
    // Seen from the top, tile row r starts at y = 73r + 1; in a sheet of
    // height H its lowest stored row is H - 1 - (73r + 72).
    for (const std::int32_t height : {1461, 1500}) {
        for (std::int32_t r = 0; r < tile_rows; ++r) {
            // The first argument is the number of stored rows below the grid, as rows are stored
            // from the bottom up. With height 1500 it is 39, and tile row 0 must give 1500 - 1 -
            // 72 = 1427; with height 1461, row 19 gives 1, just above the lowest grid line.
            EXPECT_EQ(tile_stored_row(height - grid_height, r), height - 1 - (73 * r + 72)) << r;
        }
    }
    EXPECT_EQ(tile_x(0), 1);
    EXPECT_EQ(tile_x(8), 777);
    // Nine columns of 97 and twenty rows of 73, plus one closing line each: 9 * 97 + 1 and 20 * 73
    // + 1.
    EXPECT_EQ(grid_width, 874);
    EXPECT_EQ(grid_height, 1461);
}

}  // namespace
