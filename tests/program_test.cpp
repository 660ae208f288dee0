// The built program as players run it: files, standard error text and exit
// status.
#include <gtest/gtest.h>

#include "sheet/layout.hpp"
#include "test_support.hpp"

namespace {

TEST(ProgramTest, ExtractsAndRebuildsWithTheDefaultNames) {
    temp_folder work;
    write_test_bitmap(work / "Terrain96x48.bmp", 1000, 1500, 6);
    const bytes original = read_file_bytes(work / "Terrain96x48.bmp");

    const run_result extracted = run_vemdra({"extract"}, {.folder = work.path});
    EXPECT_EQ(extracted.status, 0);
    EXPECT_EQ(extracted.err, "Done!\n");
    EXPECT_EQ(extracted.out, "");
    EXPECT_EQ(file_names(work.path).size(), 183u);  // the sheet, 180 tiles, 2 margins

    // The game's sheet has grid lines of its own colour, which no file of
    // the folder holds: it goes to the Trash before the new one replaces it.
    fs::remove_all(trash_folder());
    const run_result rebuilt = run_vemdra({"rebuild"}, {.folder = work.path});
    EXPECT_EQ(rebuilt.status, 0);
    EXPECT_EQ(rebuilt.err, "The previous Terrain96x48.bmp is in the Trash.\nDone!\n");
    const bytes sheet = read_file_bytes(work / "Terrain96x48.bmp");
    EXPECT_EQ(sheet.size(), original.size());
    EXPECT_NE(sheet, original);  // the grid lines are grey now
    EXPECT_EQ(read_file_bytes(trash_folder() / "files" / "Terrain96x48.bmp"), original);
    EXPECT_EQ(file_names(work.path).size(), 183u) << "no temporary file is left";

    // Rebuilt again, the sheet holds nothing the folder does not: nothing
    // more is kept.
    const run_result again = run_vemdra({"rebuild"}, {.folder = work.path});
    EXPECT_EQ(again.err, "Done!\n");
    EXPECT_EQ(file_names(trash_folder() / "files").size(), 1u);
}

TEST(ProgramTest, RebuildFindsTheTilesBesideTheSheet) {
    temp_folder work;
    fs::create_directory(work / "set");
    write_test_bitmap(work / "set" / "Right.bmp", 26, 1461);
    const run_result r = run_vemdra({"rebuild", "set/new.bmp"}, {.folder = work.path});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "180 of the 180 tiles are missing in set; their cells are grey.\nDone!\n");
    EXPECT_EQ(read_test_bitmap(work / "set" / "new.bmp").width, 900);
}

// A sheet dropped on the program, then its folder: the tiles appear beside
// the sheet, and the sheet comes back from them, whatever the working
// folder (Explorer passes full paths).
TEST(ProgramTest, DroppedSheetAndFolderMakeTheRoundTrip) {
    temp_folder work, elsewhere;
    const fs::path graphics = work / "Orvek Spiel" / "Graphics Zoë 漢";
    fs::create_directories(graphics);
    write_test_bitmap(graphics / "Terrain96x48.bmp", 1000, 1500, 6);
    const std::string sheet = (graphics / "Terrain96x48.bmp").string();
    const std::string folder = (graphics / "Terrain96x48").string();

    const run_result extracted = run_vemdra({sheet}, {.folder = elsewhere.path});
    EXPECT_EQ(extracted.status, 0);
    EXPECT_EQ(extracted.err,
              "Terrain96x48.bmp: 180 tiles and Right.bmp, Bottom.bmp written to " + folder + ".\n");
    EXPECT_EQ(file_names(graphics / "Terrain96x48").size(), 182u);

    // The same folder through the command, for comparison.
    EXPECT_EQ(run_vemdra({"rebuild", (work / "expected.bmp").string(), folder}).status, 0);
    const run_result rebuilt = run_vemdra({folder}, {.folder = elsewhere.path});
    EXPECT_EQ(rebuilt.status, 0);
    // The original sheet had other grid lines: it is kept in the Trash.
    EXPECT_EQ(rebuilt.err, "The previous " + sheet + " is in the Trash.\nTerrain96x48: " + sheet +
                               " rebuilt from 180 tiles and Right.bmp, Bottom.bmp.\n");
    EXPECT_EQ(read_file_bytes(sheet), read_file_bytes(work / "expected.bmp"));
    EXPECT_TRUE(file_names(elsewhere.path).empty()) << "nothing is written where it ran";
}

struct failure_case {
    const char* name;
    std::vector<std::string> args;
    std::string err;
};

TEST(ProgramTest, FailuresExitWithOne) {
    temp_folder work;
    write_test_bitmap(work / "small.bmp", 874, 1000);
    write_file_bytes(work / "junk.bmp", bytes(100, 'j'));
    write_test_bitmap(work / "tile_r00_c00.bmp", 96, 72);
    const failure_case cases[] = {
        {"missing_sheet",
         {"extract", "none.bmp", "out"},
         "Error: Can't open none.bmp for reading: there is no such file.\n"},
        {"small_sheet",
         {"extract", "small.bmp", "out"},
         "Error: small.bmp is 874 x 1000; a sheet must be at least 874 x 1461.\n"
         "Tileset bitmap must be 874 x 1461 or larger\n"},
        {"junk_sheet",
         {"extract", "junk.bmp", "out"},
         "Error: Can't read junk.bmp: it is not a BMP or PNG picture.\n"},
        {"unwritable_sheet",
         {"rebuild", "no/new.bmp", "."},
         "Error: Can't open no/new.bmp for writing: its folder does not exist.\n"},
    };
    for (const auto& c : cases) {
        const run_result r = run_vemdra(c.args, {.folder = work.path});
        EXPECT_EQ(r.status, 1) << c.name;
        EXPECT_EQ(r.err, c.err) << c.name;
    }
}

}  // namespace
