#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include "sheet/commands.hpp"
#include "sheet/layout.hpp"
#include "test_support.hpp"

namespace {

const std::uint8_t grey[3] = {127, 127, 127};

struct rebuilt {
    bool ok = false;
    std::string err;
    decoded sheet;
};

rebuilt rebuild(const temp_folder& work, const std::string& folder = "Tiles") {
    rebuilt result;
    testing::internal::CaptureStderr();
    const command_result done =
        rebuild_sheet((work / "out.bmp").string(), (work / folder).string());
    result.ok = done.all_done;
    // The line the program closes a rebuild with once it went to its end.
    result.err = testing::internal::GetCapturedStderr() + (done.finished ? "Done!\n" : "");
    if (fs::exists(work / "out.bmp")) result.sheet = read_test_bitmap(work / "out.bmp");
    return result;
}

// True when the w x h rectangle at (left, top) of the sheet (from the top
// left) is grey.
bool is_grey(const decoded& sheet, std::int32_t left, std::int32_t top, std::int32_t w,
             std::int32_t h) {
    for (std::int32_t y = top; y < top + h; ++y)
        for (std::int32_t x = left; x < left + w; ++x)
            if (std::memcmp(
                    pixel_at(sheet.rows.data(), row_stride(sheet.width), sheet.height, x, y), grey,
                    3))
                return false;
    return true;
}

// True when the sheet's w x h rectangle at (left, top) holds the picture
// `rows` (w' x h' with w' >= w, h' >= h) from its own (from_left, from_top).
bool holds(const decoded& sheet, std::int32_t left, std::int32_t top, const bytes& rows,
           std::int32_t rows_width, std::int32_t rows_height, std::int32_t w, std::int32_t h,
           std::int32_t from_left = 0, std::int32_t from_top = 0) {
    for (std::int32_t y = 0; y < h; ++y) {
        const auto* have =
            pixel_at(sheet.rows.data(), row_stride(sheet.width), sheet.height, left, top + y);
        const auto* want =
            pixel_at(rows.data(), row_stride(rows_width), rows_height, from_left, from_top + y);
        if (std::memcmp(have, want, 3 * static_cast<std::size_t>(w))) return false;
    }
    return true;
}

// A folder that gives the rebuild nothing to use: one line naming it, no
// sheet written, an existing sheet left as it was.
struct nothing_case {
    const char* name;
    std::string folder;                            // under the work folder
    std::function<void(const fs::path&)> prepare;  // gets the folder's path
    std::string err;  // "%f" stands for the folder's path, "%s" for the sheet's
};

TEST(RebuildTest, FolderWithNothingToUseWritesNoSheet) {
    const nothing_case cases[] = {
        {"empty_folder", "Tiles", [](const fs::path& f) { fs::create_directory(f); },
         "Error: No tiles were found in %f; %s was not written.\n"},
        {"missing_folder", "Tilse", [](const fs::path&) {},
         "Error: There is no folder %f; %s was not written.\n"},
        {"file_as_folder", "Tiles.bmp", [](const fs::path& f) { write_test_bitmap(f, 96, 72); },
         "Error: %f is a file, not a folder of tiles; %s was not written.\n"},
        {"other_files_only", "Tiles",
         [](const fs::path& f) {
             fs::create_directory(f);
             write_test_bitmap(f / "tile_r00_c00 - Copy.bmp", 96, 72);  // not a tile name
             write_test_bitmap(f / "tile_r20_c00.bmp", 96, 72);         // no such cell
             write_test_bitmap(f / "Terrain96x48.bmp", 874, 1461);
         },
         "Error: No tiles were found in %f; %s was not written.\n"},
        {"every_file_refused", "Tiles",
         [](const fs::path& f) {
             fs::create_directory(f);
             write_file_bytes(f / "Right.bmp", bytes{});
             write_test_bitmap(f / "tile_r03_c03.bmp", 95, 72);
             write_file_bytes(f / "tile_r04_c04.png", bytes{0x89, 'P', 'N', 'G'});
         },
         "Error: Can't read %f/Right.bmp: the file is empty.\n"
         "Error: %f/tile_r03_c03.bmp is 95 x 72, not 96 x 72.\n"
         "Error: Can't read %f/tile_r04_c04.png: it is a broken PNG file: the file is cut short.\n"
         "Error: %s was not written; fix or remove the files above and run again.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        temp_folder work;
        const fs::path folder = work / c.folder;
        c.prepare(folder);
        const bytes old_sheet = write_test_bitmap(work / "out.bmp", 1000, 1500, 7);
        const bytes before = read_file_bytes(work / "out.bmp");
        testing::internal::CaptureStderr();
        EXPECT_FALSE(rebuild_sheet((work / "out.bmp").string(), folder.string()).all_done);
        std::string expected = c.err;
        for (std::size_t at; (at = expected.find("%f")) != std::string::npos;)
            expected.replace(at, 2, folder.string());
        for (std::size_t at; (at = expected.find("%s")) != std::string::npos;)
            expected.replace(at, 2, (work / "out.bmp").string());
        EXPECT_EQ(testing::internal::GetCapturedStderr(), expected);
        EXPECT_EQ(read_file_bytes(work / "out.bmp"), before);
    }
}

// Names are matched as Windows matches them: a tile saved in capitals is
// used; where two names differ only in case, the exact one wins.
TEST(RebuildTest, FindsFilesWhateverTheirLetterCase) {
    temp_folder work;
    const fs::path folder = work / "Tiles";
    fs::create_directory(folder);
    const bytes upper = write_test_bitmap(folder / "TILE_R00_C00.BMP", 96, 72, 1);
    const bytes exact = write_test_bitmap(folder / "tile_r01_c01.bmp", 96, 72, 2);
    write_test_bitmap(folder / "Tile_R01_C01.bmp", 96, 72, 3);
    const bytes right = write_test_bitmap(folder / "right.BMP", 26, 1461, 4);
    const rebuilt r = rebuild(work);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.err, "178 of the 180 tiles are missing in " + folder.string() +
                         "; their cells are grey.\nDone!\n");
    ASSERT_EQ(r.sheet.width, 900);
    EXPECT_TRUE(holds(r.sheet, 1, 1, upper, 96, 72, 96, 72));
    EXPECT_TRUE(holds(r.sheet, 98, 74, exact, 96, 72, 96, 72));
    EXPECT_TRUE(holds(r.sheet, 874, 0, right, 26, 1461, 26, 1461));
}

// The margins size the sheet: Right.bmp makes it wider, Bottom.bmp higher.
// A margin that does not fit is cut to its lower left part, with a line that
// says why; room that a margin does not fill is grey. Every row also has the
// tile of row 0, column 8, which stays where it is counted from the top.
struct margin_case {
    const char* name;
    std::int32_t right_width, right_height;    // 0 x 0: no Right.bmp
    std::int32_t bottom_width, bottom_height;  // 0 x 0: no Bottom.bmp
    std::int32_t sheet_width, sheet_height;
    std::string err;              // "%f" stands for the tile folder
    bool right_top_down = false;  // Right.bmp stores its top row first
};

const margin_case margin_cases[] = {
    {"only_right_widens", 26, 1461, 0, 0, 900, 1461, "%m179\nDone!\n", false},
    {"only_bottom_heightens", 0, 0, 874, 39, 874, 1500, "%m179\nDone!\n", false},
    {"both_reach_outside", 26, 1500, 950, 39, 900, 1500,
     "Error: %f/Bottom.bmp is 950 x 39 and reaches outside the sheet; only its lower left 900 x 39 "
     "is "
     "used.\nError: %f/Right.bmp is 26 x 1500 and reaches outside the sheet; only its lower left "
     "26 x "
     "1461 is used.\n%m179\nDone!\n",
     false},
    {"wider_bottom_without_right", 0, 0, 1000, 39, 874, 1500,
     "Error: %f/Bottom.bmp is 1000 x 39, but without %f/Right.bmp the sheet is 874 wide; only its "
     "left "
     "874 x 39 is used.\n%m179\nDone!\n",
     false},
    {"narrower_bottom_shorter_right", 30, 100, 500, 10, 904, 1471, "%m179\nDone!\n", false},
    // Stored top row first, a taller Right.bmp still gives its lowest rows.
    {"top_down_right_reaches_outside", 26, 1500, 0, 0, 900, 1461,
     "Error: %f/Right.bmp is 26 x 1500 and reaches outside the sheet; only its lower left 26 x "
     "1461 "
     "is used.\n%m179\nDone!\n",
     true},
};

void PrintTo(const margin_case& c, std::ostream* out) { *out << c.name; }

// "%f" stands for the tile folder, "%m179\n" for the line that says 179
// tiles are missing in it.
std::string with_folder(std::string text, const std::string& folder) {
    const std::string missing = "%m179\n";
    for (std::size_t at; (at = text.find(missing)) != std::string::npos;)
        text.replace(at, missing.size(),
                     "179 of the 180 tiles are missing in %f; their cells are grey.\n");
    for (std::size_t at; (at = text.find("%f")) != std::string::npos;) text.replace(at, 2, folder);
    return text;
}

class RebuildMarginTest : public testing::TestWithParam<margin_case> {};

TEST_P(RebuildMarginTest, SizeTheSheetAndFillWhatTheyCover) {
    const margin_case& c = GetParam();
    temp_folder work;
    const std::string folder = (work / "Tiles").string();
    fs::create_directory(folder);
    bytes right, bottom;
    if (c.right_width > 0)
        right = write_test_bitmap(work / "Tiles" / "Right.bmp", c.right_width, c.right_height, 1);
    if (c.right_top_down) store_top_down(work / "Tiles" / "Right.bmp");
    if (c.bottom_width > 0)
        bottom =
            write_test_bitmap(work / "Tiles" / "Bottom.bmp", c.bottom_width, c.bottom_height, 2);
    const bytes tile = write_test_bitmap(tile_file_name(folder, 0, 8), 96, 72, 3);
    const rebuilt r = rebuild(work);
    EXPECT_EQ(r.err, with_folder(c.err, folder));
    EXPECT_EQ(r.ok, c.err.find("Error") == std::string::npos);
    ASSERT_EQ(r.sheet.width, c.sheet_width);
    ASSERT_EQ(r.sheet.height, c.sheet_height);
    EXPECT_TRUE(holds(r.sheet, 777, 1, tile, 96, 72, 96, 72));
    EXPECT_TRUE(is_grey(r.sheet, 0, 0, 776, 1461));
    if (c.bottom_width > 0) {
        const std::int32_t used = std::min(c.bottom_width, c.sheet_width);
        EXPECT_TRUE(holds(r.sheet, 0, 1461, bottom, c.bottom_width, c.bottom_height, used,
                          c.bottom_height));
        EXPECT_TRUE(is_grey(r.sheet, used, 1461, c.sheet_width - used, c.bottom_height));
    }
    if (c.right_width > 0) {
        // The right margin's lowest rows sit beside the grid block's lowest.
        const std::int32_t used = std::min(c.right_height, 1461);
        EXPECT_TRUE(holds(r.sheet, 874, 1461 - used, right, c.right_width, c.right_height,
                          c.right_width, used, 0, c.right_height - used));
        EXPECT_TRUE(is_grey(r.sheet, 874, 0, c.right_width, 1461 - used));
    }
}

INSTANTIATE_TEST_SUITE_P(Margins, RebuildMarginTest, testing::ValuesIn(margin_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RebuildTest, MissingTileLeavesItsCellGrey) {
    temp_folder work;
    fs::create_directory(work / "Tiles");
    for (int r = 0; r < 20; ++r)
        for (int c = 0; c < 9; ++c)
            if (r != 5 || c != 3)
                write_test_bitmap(tile_file_name((work / "Tiles").string(), r, c), 96, 72,
                                  r * 9 + c);
    const rebuilt result = rebuild(work);
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(result.err, "1 of the 180 tiles is missing in " + (work / "Tiles").string() +
                              "; its cell is grey.\nDone!\n");
    EXPECT_TRUE(is_grey(result.sheet, 292, 366, 96, 72));
    EXPECT_FALSE(is_grey(result.sheet, 292 - 97, 366, 96, 72));
    EXPECT_TRUE(holds(result.sheet, 292, 366 - 73, test_pixels(96, 72, 4 * 9 + 3), 96, 72, 96, 72));
}

// A tile of the wrong size, one the reader rejects, or a folder in its place
// is reported, and no sheet is written: it would lose what those files stand
// for.
TEST(RebuildTest, ReportsTilesItCannotPlace) {
    temp_folder work;
    const std::string folder = (work / "Tiles").string();
    fs::create_directory(folder);
    write_test_bitmap(tile_file_name(folder, 2, 2), 100, 72);
    write_test_bitmap(tile_file_name(folder, 2, 3), 96, 73);
    write_file_bytes(tile_file_name(folder, 2, 4), bytes{'B', 'M', 1, 2, 3});
    write_file_bytes(tile_file_name(folder, 2, 5), bytes{});
    fs::create_directory(tile_file_name(folder, 2, 6));
    write_test_bitmap(tile_file_name(folder, 2, 1), 96, 72, 9);
    const rebuilt r = rebuild(work);
    EXPECT_FALSE(r.ok);
    const std::string expected =
        "Error: " + tile_file_name(folder, 2, 2) + " is 100 x 72, not 96 x 72.\n" +
        "Error: " + tile_file_name(folder, 2, 3) + " is 96 x 73, not 96 x 72.\n" +
        "Error: Can't read " + tile_file_name(folder, 2, 4) +
        ": the file is cut short inside its headers.\n" + "Error: Can't read " +
        tile_file_name(folder, 2, 5) + ": the file is empty.\n" + "Error: Can't open " +
        tile_file_name(folder, 2, 6) + " for reading: it is a folder.\n" +
        "Error: " + (work / "out.bmp").string() +
        " was not written; fix or remove the files above and run again.\n";
    EXPECT_EQ(r.err, expected);
    EXPECT_FALSE(fs::exists(work / "out.bmp"));
}

// The lines about a folder of broken tiles come in the order of the files'
// names, as the folder is listed: tile row 0 first, each row from column 0
// to 8 (whatever order the tiles are read in). None can be used, so no sheet
// is written.
TEST(RebuildTest, ReportsTilesInNameOrder) {
    temp_folder work;
    const std::string folder = (work / "Tiles").string();
    fs::create_directory(folder);
    std::string expected;
    for (int r = 0; r < 20; ++r) {
        for (int c = 0; c < 9; ++c) {
            write_file_bytes(tile_file_name(folder, r, c), bytes(60, 0));
            expected += "Error: Can't read " + tile_file_name(folder, r, c) +
                        ": it is not a BMP or PNG picture.\n";
        }
    }
    const rebuilt r = rebuild(work);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.err, expected + "Error: " + (work / "out.bmp").string() +
                         " was not written; fix or remove the files above and run again.\n");
    EXPECT_FALSE(fs::exists(work / "out.bmp"));
}

// A picture saved in another format, under a .bmp name or its own: one line
// each that says what it is and what to do; the other files are used.
TEST(RebuildTest, ExplainsPicturesSavedInOtherFormats) {
    temp_folder work;
    const std::string folder = (work / "Tiles").string();
    fs::create_directory(folder);
    const struct {
        const char* name;
        bytes start;
        const char* reason;
    } pictures[] = {
        {"tile_r00_c00.bmp",
         {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0, 0, 0, 13},
         "it is a broken PNG file: it does not start with its header chunk (IHDR)"},
        {"tile_r00_c01.bmp",
         {0xff, 0xd8, 0xff, 0xe0, 0, 16, 'J', 'F', 'I', 'F'},
         "it is a JPEG picture; save it as BMP or PNG"},
        {"tile_r00_c02.bmp",
         {'G', 'I', 'F', '8', '9', 'a', 1, 0},
         "it is a GIF picture; save it as BMP or PNG"},
        {"tile_r00_c03.bmp",
         {'I', 'I', '*', 0, 8, 0, 0, 0},
         "it is a TIFF picture; save it as BMP or PNG"},
        {"tile_r00_c04.bmp",
         {'M', 'M', 0, '*', 0, 0, 0, 8},
         "it is a TIFF picture; save it as BMP or PNG"},
        {"tile_r00_c05.bmp",
         {'R', 'I', 'F', 'F', 9, 0, 0, 0, 'W', 'E', 'B', 'P', 'V', 'P', '8'},
         "it is a WebP picture; save it as BMP or PNG"},
        {"tile_r00_c06.bmp", {'h', 'e', 'l', 'l', 'o', '\n'}, "it is not a BMP or PNG picture"},
    };
    std::string expected;
    for (const auto& p : pictures) {
        bytes file = p.start;
        file.resize(500, 0);
        write_file_bytes(work / "Tiles" / p.name, file);
        expected += "Error: Can't read " + folder + "/" + p.name + ": " + p.reason + ".\n";
    }
    write_test_bitmap(work / "Tiles" / "tile_r01_c00.png", 96, 72);
    write_test_bitmap(work / "Tiles" / "tile_r01_c01.bmp.png", 96, 72);
    write_test_bitmap(work / "Tiles" / "Bottom", 874, 10);
    write_test_bitmap(work / "Tiles" / "tile_r01_c02.bmp", 96, 72, 5);
    write_test_bitmap(work / "Tiles" / "tile_r01_c02.png", 96, 72);  // two files for one tile
    const rebuilt r = rebuild(work);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.err,
              "Error: Can't use " + folder +
                  "/Bottom: a margin must be a BMP or PNG file named Bottom.bmp or Bottom.png.\n" +
                  expected + "Error: Can't use " + folder +
                  "/tile_r01_c01.bmp.png: rename it to tile_r01_c01.png (Windows hides the "
                  "last part of its name, .png).\n" +
                  "Error: " + folder + "/tile_r01_c02.bmp and " + folder +
                  "/tile_r01_c02.png are both there; keep one.\n" +
                  "Error: " + (work / "out.bmp").string() +
                  " was not written; fix or remove the files above and run again.\n");
    EXPECT_FALSE(fs::exists(work / "out.bmp"));
}

TEST(RebuildTest, TooLargeMarginsWriteNothing) {
    temp_folder work;
    fs::create_directory(work / "Tiles");
    write_test_bitmap(work / "Tiles" / "Bottom.bmp", 1, 1000000);
    write_test_bitmap(work / "out.bmp", 5, 3);
    const bytes before = read_file_bytes(work / "out.bmp");
    const rebuilt r = rebuild(work);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.err, "Error: The margins would make " + (work / "out.bmp").string() +
                         " 874 x 1001461, too large for a bitmap; nothing written.\n");
    EXPECT_EQ(read_file_bytes(work / "out.bmp"), before);
}

TEST(RebuildTest, UnwritableSheetIsReportedAfterTheWork) {
    temp_folder work;
    write_test_bitmap(work / "tile_r00_c00.bmp", 96, 72);
    testing::internal::CaptureStderr();
    const std::string sheet = (work / "no" / "out.bmp").string();
    EXPECT_FALSE(rebuild_sheet(sheet, work.path.string()).all_done);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Error: Can't open " + sheet + " for writing: its folder does not exist.\n");
}

// Extract then rebuild gives the sheet back but for the grid lines (grey)
// and the row padding (127); extracting the rebuilt sheet gives the same files.
TEST(RoundTripTest, ExtractThenRebuildGivesTheSheetBack) {
    temp_folder work;
    const std::int32_t width = 1001, height = 1500;
    bytes sheet = write_test_bitmap(work / "sheet.bmp", width, height, 8);
    testing::internal::CaptureStderr();
    ASSERT_TRUE(extract_tiles((work / "sheet.bmp").string(), (work / "Tiles").string()).all_done);
    ASSERT_TRUE(rebuild_sheet((work / "out.bmp").string(), (work / "Tiles").string()).all_done);
    ASSERT_TRUE(extract_tiles((work / "out.bmp").string(), (work / "Again").string()).all_done);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");

    const std::int32_t stride = row_stride(width);
    for (std::int32_t row = 0; row < height; ++row) {
        const std::int32_t y = height - 1 - row;  // from the top
        for (std::int32_t p = 0; p < stride; ++p) {
            const std::int32_t x = p / 3;
            const bool grid_line = y <= 1460 && x <= 873 && (y % 73 == 0 || x % 97 == 0);
            if (grid_line || p >= 3 * width)
                sheet[static_cast<std::size_t>(row) * stride + p] = 127;
        }
    }
    EXPECT_EQ(read_file_bytes(work / "out.bmp"), bitmap_file(width, height, sheet));
    ASSERT_EQ(file_names(work / "Again"), file_names(work / "Tiles"));
    for (const auto& name : file_names(work / "Tiles"))
        EXPECT_EQ(read_file_bytes(work / "Again" / name), read_file_bytes(work / "Tiles" / name))
            << name;
}

}  // namespace
