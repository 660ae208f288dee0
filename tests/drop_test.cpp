// What a dropped file or folder asks for, and the line that sums up its job.
#include "cli/drop.hpp"

#include <gtest/gtest.h>

#include <string>

#include "test_support.hpp"

namespace {

// Two tables drive the tests. A row of the first is a dropped path and the job expected from it; a
// row of the second is what a job wrote and the line expected to report it. A flag in the row
// picks job_for_folder or job_for_file, and none of the paths is created here. The summary tests
// get their job from the same two functions, so a wrong job name fails there too.
struct job_case {
    const char* name;
    std::string path;
    bool folder;  // dropped as a folder
    drop_job::kind what;
    // The sheet is empty when the job is unnamed; the tile folder of a dropped folder is the path
    // exactly as dropped.
    std::string job_name, sheet, tile_folder;
};

// Only the last dot of the last component starts an extension: "a.b/Sheet.v2.bmp" gives the folder
// "a.b/Sheet.v2", while ".bmp" has none, so folder and sheet are the same path. Separators at the
// end go before ".bmp" is added: "My Tiles/Set//" gives "My Tiles/Set.bmp". A path such as ".." or
// "C:" offers no name for a sheet.
const job_case job_cases[] = {
    {"sheet", "/games/Orvek/Graphics/Terrain96x48.bmp", false, drop_job::kind::extract,
     "Terrain96x48.bmp", "/games/Orvek/Graphics/Terrain96x48.bmp",
     "/games/Orvek/Graphics/Terrain96x48"},
    {"sheet_with_spaces", "My Sheets/Terrain 96.bmp", false, drop_job::kind::extract,
     "Terrain 96.bmp", "My Sheets/Terrain 96.bmp", "My Sheets/Terrain 96"},
    {"sheet_in_the_current_folder", "Sheet.BMP", false, drop_job::kind::extract, "Sheet.BMP",
     "Sheet.BMP", "Sheet"},
    {"last_dot_only", "a.b/Sheet.v2.bmp", false, drop_job::kind::extract, "Sheet.v2.bmp",
     "a.b/Sheet.v2.bmp", "a.b/Sheet.v2"},
    {"no_extension", "dir/Sheet", false, drop_job::kind::extract, "Sheet", "dir/Sheet",
     "dir/Sheet"},
    {"hidden_name", "dir/.bmp", false, drop_job::kind::extract, ".bmp", "dir/.bmp", "dir/.bmp"},
    {"folder", "/games/Orvek/Graphics/Terrain96x48", true, drop_job::kind::rebuild, "Terrain96x48",
     "/games/Orvek/Graphics/Terrain96x48.bmp", "/games/Orvek/Graphics/Terrain96x48"},
    {"folder_with_separator", "My Tiles/Set//", true, drop_job::kind::rebuild, "Set",
     "My Tiles/Set.bmp", "My Tiles/Set//"},
    {"folder_in_the_current_folder", "Tilés_漢", true, drop_job::kind::rebuild, "Tilés_漢",
     "Tilés_漢.bmp", "Tilés_漢"},
    {"current_folder", ".", true, drop_job::kind::unnamed, ".", "", "."},
    {"parent_folder", "a/..", true, drop_job::kind::unnamed, "a/..", "", "a/.."},
    {"top_folder", "/", true, drop_job::kind::unnamed, "/", "", "/"},
    {"drive", "C:", true, drop_job::kind::unnamed, "C:", "", "C:"},
};

// GoogleTest finds this by argument type and prints the row's name instead of its raw bytes.
void PrintTo(const job_case& c, std::ostream* out) { *out << c.name; }

class DropJobTest : public testing::TestWithParam<job_case> {};

TEST_P(DropJobTest, NamesTheFolderOrSheetBesideIt) {
    const job_case& c = GetParam();
    const drop_job job = c.folder ? job_for_folder(c.path) : job_for_file(c.path);
    EXPECT_EQ(job.what, c.what);
    EXPECT_EQ(job.name, c.job_name);
    EXPECT_EQ(job.sheet, c.sheet);
    EXPECT_EQ(job.folder, c.tile_folder);
}

// Row names become test names, so they must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Paths, DropJobTest, testing::ValuesIn(job_cases),
                         [](const auto& info) { return std::string(info.param.name); });

struct summary_case {
    const char* name;
    bool folder;
    // Target, tile count, then the flags for the right and bottom margins, in that order; the
    // margins' file names may follow.
    written_files written;
    std::string line;
};

// With no tiles the count is left out if a margin was written: 0 tiles and both margins give
// "rebuilt from Right.bmp, Bottom.bmp". A margin's name shows only if its flag is set, so
// "Right.bmp" is absent from the last row's line.
const summary_case summary_cases[] = {
    {"extract_with_margins",
     false,
     {"G/Terrain96x48", 180, true, true},
     "Terrain96x48.bmp: 180 tiles and Right.bmp, Bottom.bmp written to G/Terrain96x48."},
    {"extract_without_margins",
     false,
     {"G/Terrain96x48", 180, false, false},
     "Terrain96x48.bmp: 180 tiles written to G/Terrain96x48."},
    {"extract_bottom_only",
     false,
     {"G/Terrain96x48", 179, false, true},
     "Terrain96x48.bmp: 179 tiles and Bottom.bmp written to G/Terrain96x48."},
    {"extract_nothing",
     false,
     {"G/Terrain96x48", 0, false, false},
     "Terrain96x48.bmp: no files written to G/Terrain96x48."},
    {"rebuild_one_tile",
     true,
     {"G/Terrain96x48.bmp", 1, false, false},
     "Terrain96x48: G/Terrain96x48.bmp rebuilt from 1 tile."},
    {"rebuild_margins_only",
     true,
     {"G/Terrain96x48.bmp", 0, true, true},
     "Terrain96x48: G/Terrain96x48.bmp rebuilt from Right.bmp, Bottom.bmp."},
    {"rebuild_right_only",
     true,
     {"G/Terrain96x48.bmp", 12, true, false},
     "Terrain96x48: G/Terrain96x48.bmp rebuilt from 12 tiles and Right.bmp."},
    {"rebuild_margins_as_found",
     true,
     {"G/Terrain96x48.bmp", 180, true, true, "right.PNG", "Bottom.png"},
     "Terrain96x48: G/Terrain96x48.bmp rebuilt from 180 tiles and right.PNG, Bottom.png."},
    {"rebuild_bottom_as_found",
     true,
     {"G/Terrain96x48.bmp", 0, false, true, "Right.bmp", "BOTTOM.BMP"},
     "Terrain96x48: G/Terrain96x48.bmp rebuilt from BOTTOM.BMP."},
};

void PrintTo(const summary_case& c, std::ostream* out) { *out << c.name; }

class DropSummaryTest : public testing::TestWithParam<summary_case> {};

TEST_P(DropSummaryTest, SaysWhatWasWritten) {
    const summary_case& c = GetParam();
    // The job's name opens the line: with ".bmp" for an extract, without it for a rebuild.
    const drop_job job =
        c.folder ? job_for_folder("G/Terrain96x48") : job_for_file("G/Terrain96x48.bmp");
    EXPECT_EQ(job_summary(job, c.written), c.line);
}

INSTANTIATE_TEST_SUITE_P(Jobs, DropSummaryTest, testing::ValuesIn(summary_cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
