// Mods as players make them, run as processes: a few edited tiles painted
// on the game's sheet with apply (the game's sheet kept beside it as its
// original), the files that differ listed and packed with changes, and the
// game's sheet put back with restore.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "png_writer.hpp"
#include "sheet/layout.hpp"
#include "test_support.hpp"

namespace {

constexpr std::int32_t sheet_width = 1000, sheet_height = 1500;
constexpr std::int32_t grid_base = sheet_height - grid_height;

const std::string kept_line =
    "The game's Terrain96x48.bmp is kept as Terrain96x48.original.bmp; vemdra restore "
    "Terrain96x48.bmp puts it back.\n";

// The game's sheet (1000 x 1500, both margins) and its tile set, extracted
// by the program into Tiles.
struct game_folder {
    temp_folder work;
    bytes game;    // the game's sheet file
    bytes pixels;  // its stored rows

    game_folder() {
        fs::remove_all(trash_folder());
        pixels = write_test_bitmap(sheet(), sheet_width, sheet_height, 6);
        game = read_file_bytes(sheet());
        const run_result r =
            run_vemdra({"extract", "Terrain96x48.bmp", "Tiles"}, {.folder = work.path});
        EXPECT_EQ(r.err, "Done!\n");
    }
    fs::path sheet() const { return work / "Terrain96x48.bmp"; }
    fs::path original() const { return work / "Terrain96x48.original.bmp"; }
    run_result run(const std::vector<std::string>& args) const {
        return run_vemdra(args, {.folder = work.path});
    }
    // Writes a new picture for tile (r, c) into `folder` (made when
    // missing); returns its rows.
    bytes new_tile(const std::string& folder, int r, int c, std::uint32_t seed) const {
        fs::create_directories(work / folder);
        return write_test_bitmap(work / folder / tile_name(r, c), tile_width, tile_height, seed);
    }
};

// Inverts the blue byte of the first `count` stored pixels of the bitmap
// at `path` (a tile or margin the program wrote): `count` pixels differ.
void edit_pixels(const fs::path& path, int count) {
    const decoded picture = read_test_bitmap(path);
    bytes rows = picture.rows;
    const std::int32_t stride = row_stride(picture.width);
    for (int i = 0; i < count; ++i) {
        const std::int32_t row = i / picture.width, x = i % picture.width;
        rows[static_cast<std::size_t>(row * stride + x * 3)] ^= 0xFF;
    }
    write_file_bytes(path, bitmap_file(picture.width, picture.height, rows));
}

// The stored rows `sheet` (1000 x 1500) with the tile `tile` in cell (r, c).
void paste_tile(bytes& sheet, int r, int c, const bytes& tile) {
    const std::int32_t stride = row_stride(sheet_width);
    for (std::int32_t row = 0; row < tile_height; ++row) {
        std::copy_n(tile.begin() + row * row_stride(tile_width), row_bytes(tile_width),
                    sheet.begin() + (tile_stored_row(grid_base, r) + row) * stride +
                        static_cast<std::ptrdiff_t>(row_bytes(tile_x(c))));
    }
}

struct placed_tile {
    int r, c;
    bytes rows;
};

// The sheet file of the game's pixels with `tiles` painted on them.
bytes game_with(const game_folder& game, const std::vector<placed_tile>& tiles) {
    bytes rows = game.pixels;
    for (const placed_tile& t : tiles) paste_tile(rows, t.r, t.c, t.rows);
    return bitmap_file(sheet_width, sheet_height, rows);
}

std::vector<std::string> trashed_files() {
    if (!fs::exists(trash_folder() / "files")) return {};
    return file_names(trash_folder() / "files");
}

// The first apply keeps the game's sheet, byte for byte, as its original
// and paints the five tiles on it; everything else is the game's.
TEST(ModsTest, ApplyKeepsTheGamesSheetAndPaintsTheTiles) {
    game_folder game;
    std::vector<placed_tile> tiles;
    for (int i = 0; i < 5; ++i)
        tiles.push_back({i, 2 * i % 9, game.new_tile("MyMod", i, 2 * i % 9, 40 + i)});
    const run_result r = game.run({"apply", "Terrain96x48.bmp", "MyMod"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, kept_line +
                         "Terrain96x48.bmp: 5 tiles from MyMod painted on the original.\n"
                         "Done!\n");
    EXPECT_EQ(read_file_bytes(game.original()), game.game);
    EXPECT_EQ(read_file_bytes(game.sheet()), game_with(game, tiles));
    EXPECT_TRUE(trashed_files().empty());
}

// Every apply starts from the original: a tile removed from the mod gives
// its cell back the original's pixels (and the sheet that held the tile's
// pixels goes to the Trash); the original is never written again.
TEST(ModsTest, ApplyAgainAfterRemovingATileGivesBackItsCell) {
    game_folder game;
    std::vector<placed_tile> tiles;
    for (int i = 0; i < 3; ++i) tiles.push_back({7, i, game.new_tile("MyMod", 7, i, 60 + i)});
    ASSERT_EQ(game.run({"apply", "Terrain96x48.bmp", "MyMod"}).status, 0);
    const bytes first = read_file_bytes(game.sheet());
    fs::remove(game.work / "MyMod" / tile_name(7, 1));
    tiles.erase(tiles.begin() + 1);
    const run_result r = game.run({"apply", "Terrain96x48.bmp", "MyMod"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err,
              "The previous Terrain96x48.bmp is in the Trash.\n"
              "Terrain96x48.bmp: 2 tiles from MyMod painted on the original.\nDone!\n");
    EXPECT_EQ(read_file_bytes(game.sheet()), game_with(game, tiles));
    EXPECT_EQ(read_file_bytes(game.original()), game.game);
    EXPECT_EQ(read_file_bytes(trash_folder() / "files" / "Terrain96x48.bmp"), first);
}

// Applying the same mod again, or with a tile of it edited, loses nothing
// (the cell painted now holds the mod's pixels), so nothing is kept.
TEST(ModsTest, ApplyingTheModAgainKeepsNothing) {
    game_folder game;
    game.new_tile("MyMod", 4, 4, 70);
    ASSERT_EQ(game.run({"apply", "Terrain96x48.bmp", "MyMod"}).status, 0);
    const bytes first = read_file_bytes(game.sheet());
    const std::string painted =
        "Terrain96x48.bmp: 1 tile from MyMod painted on the original.\nDone!\n";
    EXPECT_EQ(game.run({"apply", "Terrain96x48.bmp", "MyMod"}).err, painted);
    EXPECT_EQ(read_file_bytes(game.sheet()), first);
    const bytes edited = game.new_tile("MyMod", 4, 4, 71);
    EXPECT_EQ(game.run({"apply", "Terrain96x48.bmp", "MyMod"}).err, painted);
    EXPECT_EQ(read_file_bytes(game.sheet()), game_with(game, {{4, 4, edited}}));
    EXPECT_TRUE(trashed_files().empty());
}

// A sheet edited in a paint program after an apply holds pixels the next
// apply drops: it goes to the Trash first.
TEST(ModsTest, ApplyKeepsASheetEditedOutsideTheMod) {
    game_folder game;
    game.new_tile("MyMod", 4, 4, 70);
    ASSERT_EQ(game.run({"apply", "Terrain96x48.bmp", "MyMod"}).status, 0);
    bytes edited = read_file_bytes(game.sheet());
    edited[54 + 3 * 10] ^= 0xFF;  // a pixel of the bottom margin
    write_file_bytes(game.sheet(), edited);
    const run_result r = game.run({"apply", "Terrain96x48.bmp", "MyMod"});
    EXPECT_EQ(r.err,
              "The previous Terrain96x48.bmp is in the Trash.\n"
              "Terrain96x48.bmp: 1 tile from MyMod painted on the original.\nDone!\n");
    EXPECT_EQ(read_file_bytes(trash_folder() / "files" / "Terrain96x48.bmp"), edited);
}

// A sheet saved in another layout (top-down rows) is compared by its
// pixels: the same pixels keep nothing, one other pixel keeps it.
TEST(ModsTest, ApplyComparesASheetSavedTopDownByItsPixels) {
    game_folder game;
    game.new_tile("MyMod", 4, 4, 70);
    ASSERT_EQ(game.run({"apply", "Terrain96x48.bmp", "MyMod"}).status, 0);
    const decoded applied = read_test_bitmap(game.sheet());
    const std::size_t stride = static_cast<std::size_t>(row_stride(sheet_width));
    bytes top_down;
    for (std::size_t row = sheet_height; row-- > 0;)
        top_down.insert(top_down.end(),
                        applied.rows.begin() + static_cast<std::ptrdiff_t>(row * stride),
                        applied.rows.begin() + static_cast<std::ptrdiff_t>((row + 1) * stride));
    bytes file = bitmap_file(sheet_width, sheet_height, top_down);
    put_u32(file, 22, static_cast<std::uint32_t>(-sheet_height));
    write_file_bytes(game.sheet(), file);
    const std::string painted =
        "Terrain96x48.bmp: 1 tile from MyMod painted on the original.\nDone!\n";
    EXPECT_EQ(game.run({"apply", "Terrain96x48.bmp", "MyMod"}).err, painted);
    EXPECT_TRUE(trashed_files().empty());
    file[54 + 3 * 500] ^= 0xFF;  // a pixel of the top grid line
    write_file_bytes(game.sheet(), file);
    EXPECT_EQ(game.run({"apply", "Terrain96x48.bmp", "MyMod"}).err,
              "The previous Terrain96x48.bmp is in the Trash.\n" + painted);
    EXPECT_EQ(read_file_bytes(trash_folder() / "files" / "Terrain96x48.bmp"), file);
}

// Folders are painted in the order given; a tile in two of them is the
// later one's, and one line names the conflict.
TEST(ModsTest, ApplyOfTwoFoldersUsesTheLatersTileAndNamesTheConflict) {
    game_folder game;
    std::vector<placed_tile> tiles;
    for (int c = 0; c < 5; ++c) tiles.push_back({1, c, game.new_tile("ModA", 1, c, 80 + c)});
    game.new_tile("ModA", 3, 4, 90);
    tiles.push_back({3, 4, game.new_tile("ModB", 3, 4, 91)});
    tiles.push_back({12, 6, game.new_tile("ModB", 12, 6, 92)});
    const run_result r = game.run({"apply", "Terrain96x48.bmp", "ModA", "ModB"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "tile_r03_c04 is in ModA and ModB; ModB's is used.\n" + kept_line +
                         "Terrain96x48.bmp: 5 tiles from ModA and 2 from ModB painted on the "
                         "original.\nDone!\n");
    EXPECT_EQ(read_file_bytes(game.sheet()), game_with(game, tiles));
}

// A margin replaces the original's only at its exact size.
TEST(ModsTest, ApplyPaintsAMarginOfTheSheetsSize) {
    game_folder game;
    fs::create_directory(game.work / "MyMod");
    const bytes right = write_test_bitmap(game.work / "MyMod" / "Right.bmp", 126, 1461, 5);
    ASSERT_EQ(game.run({"apply", "Terrain96x48.bmp", "MyMod"}).err,
              kept_line +
                  "Terrain96x48.bmp: Right.bmp from MyMod painted on the original.\n"
                  "Done!\n");
    const decoded sheet = read_test_bitmap(game.sheet());
    for (int y = 0; y < grid_height; y += 97) {
        EXPECT_EQ(
            std::vector(pixel_at(sheet.rows.data(), row_stride(1000), 1500, 874 + y % 126, y),
                        pixel_at(sheet.rows.data(), row_stride(1000), 1500, 874 + y % 126, y) + 3),
            std::vector(pixel_at(right.data(), row_stride(126), 1461, y % 126, y),
                        pixel_at(right.data(), row_stride(126), 1461, y % 126, y) + 3))
            << y;
    }
    EXPECT_EQ(sheet.rows.size(), game.pixels.size());
}

// A file that can't be used stops the job: the sheet stays as it was and
// no original is made.
struct refusal_case {
    const char* name;
    std::string file;  // in MyMod
    std::int32_t width, height;
    std::string err;
};

const std::string not_written =
    "Error: Terrain96x48.bmp was not written; fix or remove the files above and run again.\n";

const refusal_case refusal_cases[] = {
    {"right_margin_too_wide", "Right.bmp", 127, 1461,
     "Error: MyMod/Right.bmp is 127 x 1461; the sheet's right margin is 126 x 1461.\n" +
         not_written},
    {"bottom_margin_too_low", "Bottom.bmp", 1000, 38,
     "Error: MyMod/Bottom.bmp is 1000 x 38; the sheet's bottom margin is 1000 x 39.\n" +
         not_written},
    {"tile_of_another_size", "tile_r02_c02.bmp", 95, 72,
     "Error: MyMod/tile_r02_c02.bmp is 95 x 72, not 96 x 72.\n" + not_written},
};

void PrintTo(const refusal_case& c, std::ostream* out) { *out << c.name; }

class ModsRefusalTest : public testing::TestWithParam<refusal_case> {};

TEST_P(ModsRefusalTest, NothingIsWritten) {
    const refusal_case& c = GetParam();
    game_folder game;
    game.new_tile("MyMod", 0, 0, 3);
    write_test_bitmap(game.work / "MyMod" / c.file, c.width, c.height, 4);
    const run_result r = game.run({"apply", "Terrain96x48.bmp", "MyMod"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(read_file_bytes(game.sheet()), game.game);
    EXPECT_FALSE(fs::exists(game.original()));
}

INSTANTIATE_TEST_SUITE_P(Files, ModsRefusalTest, testing::ValuesIn(refusal_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// A refused tile after an apply: the sheet and the original stay as they are.
TEST(ModsTest, ApplyOfABrokenTileLeavesSheetAndOriginal) {
    game_folder game;
    game.new_tile("MyMod", 0, 0, 3);
    ASSERT_EQ(game.run({"apply", "Terrain96x48.bmp", "MyMod"}).status, 0);
    const bytes applied = read_file_bytes(game.sheet());
    write_file_bytes(game.work / "MyMod" / tile_name(5, 5), bytes{'B', 'M', 1, 2});
    const run_result r = game.run({"apply", "Terrain96x48.bmp", "MyMod"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("MyMod/tile_r05_c05.bmp"), std::string::npos) << r.err;
    EXPECT_TRUE(r.err.ends_with(not_written)) << r.err;
    EXPECT_EQ(read_file_bytes(game.sheet()), applied);
    EXPECT_EQ(read_file_bytes(game.original()), game.game);
}

// A margin where the game's sheet has none is refused.
TEST(ModsTest, ApplyRefusesAMarginTheSheetHasNot) {
    temp_folder work;
    const bytes game = bitmap_file(874, 1461, test_pixels(874, 1461, 2));
    write_file_bytes(work / "Terrain96x48.bmp", game);
    fs::create_directory(work / "MyMod");
    write_test_bitmap(work / "MyMod" / "Right.bmp", 26, 1461, 1);
    const run_result r = run_vemdra({"apply", "Terrain96x48.bmp", "MyMod"}, {.folder = work.path});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: MyMod/Right.bmp is 26 x 1461, but the sheet has no right margin.\n" +
                         not_written);
    EXPECT_EQ(read_file_bytes(work / "Terrain96x48.bmp"), game);
}

// Folders that give nothing to paint, or that hold the sheet itself.
struct folder_case {
    const char* name;
    std::string folder;
    std::string err;
};

const folder_case folder_cases[] = {
    {"empty", "Empty", "Error: There are no tiles in Empty; nothing was written.\n"},
    {"missing", "Nope", "Error: There is no folder Nope; nothing was written.\n"},
    {"a_file", "Terrain96x48.bmp",
     "Error: Terrain96x48.bmp is a file, not a folder of tiles; nothing was written.\n"},
    {"the_sheets_own", "Tiles",
     "Error: Can't apply Tiles: it holds Terrain96x48.bmp; put the mod's files in a folder of "
     "their own; nothing was written.\n"},
};

void PrintTo(const folder_case& c, std::ostream* out) { *out << c.name; }

class ModsFolderTest : public testing::TestWithParam<folder_case> {};

TEST_P(ModsFolderTest, NothingIsWritten) {
    game_folder game;
    fs::create_directory(game.work / "Empty");
    fs::copy_file(game.sheet(), game.work / "Tiles" / "Terrain96x48.bmp");
    const run_result r = game.run({"apply", "Tiles/Terrain96x48.bmp", GetParam().folder});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, GetParam().err);
    EXPECT_EQ(read_file_bytes(game.work / "Tiles" / "Terrain96x48.bmp"), game.game);
    EXPECT_FALSE(fs::exists(game.work / "Tiles" / "Terrain96x48.original.bmp"));
}

INSTANTIATE_TEST_SUITE_P(Folders, ModsFolderTest, testing::ValuesIn(folder_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// The current folder as the mod is named as a player would say it.
TEST(ModsFolderTest, AnEmptyCurrentFolderIsNamedInWords) {
    game_folder game;
    fs::create_directory(game.work / "Empty");
    const run_result r =
        run_vemdra({"apply", "../Terrain96x48.bmp", "."}, {.folder = game.work / "Empty"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: There are no tiles in the current folder; nothing was written.\n");
    EXPECT_EQ(read_file_bytes(game.sheet()), game.game);
}

// The five edited tiles and an edited right margin of a full tile set.
struct edited_tile_set : game_folder {
    edited_tile_set() {
        for (int i = 0; i < 5; ++i) edit_pixels(work / "Tiles" / tile_name(3 * i, i), 100 + i);
        edit_pixels(work / "Tiles" / "Right.bmp", 300);
    }
};

const std::string listed =
    "tile_r00_c00.bmp: 100 of 6912 pixels differ.\n"
    "tile_r03_c01.bmp: 101 of 6912 pixels differ.\n"
    "tile_r06_c02.bmp: 102 of 6912 pixels differ.\n"
    "tile_r09_c03.bmp: 103 of 6912 pixels differ.\n"
    "tile_r12_c04.bmp: 104 of 6912 pixels differ.\n"
    "Right.bmp: 300 of 184086 pixels differ.\n"
    "5 of the 180 tiles and Right.bmp differ; 175 tiles are the same";

// changes lists the same files before and after an apply: after it, the
// comparison is with the original.
TEST(ModsTest, ChangesListsTheSameBeforeAndAfterApply) {
    edited_tile_set game;
    const run_result before = game.run({"changes", "Terrain96x48.bmp", "Tiles"});
    EXPECT_EQ(before.status, 0);
    EXPECT_EQ(before.err, "Compared with Terrain96x48.bmp:\n" + listed + ".\nDone!\n");
    ASSERT_EQ(game.run({"apply", "Terrain96x48.bmp", "Tiles"}).status, 0);
    const run_result after = game.run({"changes", "Terrain96x48.bmp", "Tiles"});
    EXPECT_EQ(after.status, 0);
    EXPECT_EQ(after.err, "Compared with Terrain96x48.original.bmp:\n" + listed + ".\nDone!\n");
}

// The files that differ, copied into a new folder, are a mod that applies
// to the same sheet as the full edited folder.
TEST(ModsTest, ChangesIntoAFolderGivesAModThatApplies) {
    edited_tile_set game;
    const run_result r = game.run({"changes", "Terrain96x48.bmp", "Tiles", "MyMod"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "Compared with Terrain96x48.bmp:\n" + listed +
                         "; the 6 files that differ were copied to MyMod.\nDone!\n");
    const std::vector<std::string> copied = file_names(game.work / "MyMod");
    ASSERT_EQ(copied, (std::vector<std::string>{"Right.bmp", "tile_r00_c00.bmp", "tile_r03_c01.bmp",
                                                "tile_r06_c02.bmp", "tile_r09_c03.bmp",
                                                "tile_r12_c04.bmp"}));
    for (const std::string& name : copied)
        EXPECT_EQ(read_file_bytes(game.work / "MyMod" / name),
                  read_file_bytes(game.work / "Tiles" / name))
            << name;
    ASSERT_EQ(game.run({"apply", "Terrain96x48.bmp", "MyMod"}).status, 0);
    const bytes from_mod = read_file_bytes(game.sheet());
    ASSERT_EQ(game.run({"apply", "Terrain96x48.bmp", "Tiles"}).status, 0);
    EXPECT_EQ(read_file_bytes(game.sheet()), from_mod);
}

// A folder to copy into must be new or empty: nothing is copied otherwise.
TEST(ModsTest, ChangesIntoAFolderThatHoldsFilesCopiesNothing) {
    edited_tile_set game;
    fs::create_directory(game.work / "MyMod");
    write_file_bytes(game.work / "MyMod" / "notes.txt", bytes{'h', 'i'});
    const run_result r = game.run({"changes", "Terrain96x48.bmp", "Tiles", "MyMod"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "Error: Can't copy into MyMod: it is not empty (name a new folder, or an empty "
              "one); nothing was copied.\n");
    EXPECT_EQ(file_names(game.work / "MyMod"), std::vector<std::string>{"notes.txt"});
}

// A margin of another size than the sheet's is named with both sizes.
TEST(ModsTest, ChangesNamesAMarginOfAnotherSize) {
    game_folder game;
    write_test_bitmap(game.work / "Tiles" / "Right.bmp", 40, 1461, 9);
    const run_result r = game.run({"changes", "Terrain96x48.bmp", "Tiles"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err,
              "Compared with Terrain96x48.bmp:\n"
              "Right.bmp is 40 x 1461; the sheet's right margin is 126 x 1461.\n"
              "Right.bmp differs; 180 tiles are the same.\nDone!\n");
}

// A file that can't be read: its line, status 1.
TEST(ModsTest, ChangesOfAnUnreadableTileFails) {
    game_folder game;
    write_file_bytes(game.work / "Tiles" / tile_name(2, 2), bytes{'B', 'M'});
    const run_result r = game.run({"changes", "Terrain96x48.bmp", "Tiles"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Error: Can't read Tiles/tile_r02_c02.bmp: "), std::string::npos) << r.err;
}

// restore puts the game's bytes back; the applied sheet, which differs, goes
// to the Trash; a second restore finds no original.
TEST(ModsTest, RestorePutsTheGamesSheetBack) {
    game_folder game;
    game.new_tile("MyMod", 9, 1, 12);
    ASSERT_EQ(game.run({"apply", "Terrain96x48.bmp", "MyMod"}).status, 0);
    const bytes applied = read_file_bytes(game.sheet());
    const run_result r = game.run({"restore", "Terrain96x48.bmp"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err,
              "The previous Terrain96x48.bmp is in the Trash.\n"
              "Terrain96x48.bmp is the game's own again.\nDone!\n");
    EXPECT_EQ(read_file_bytes(game.sheet()), game.game);
    EXPECT_FALSE(fs::exists(game.original()));
    EXPECT_EQ(read_file_bytes(trash_folder() / "files" / "Terrain96x48.bmp"), applied);
    const run_result again = game.run({"restore", "Terrain96x48.bmp"});
    EXPECT_EQ(again.status, 1);
    EXPECT_EQ(again.err,
              "Error: There is no Terrain96x48.original.bmp beside Terrain96x48.bmp; nothing was "
              "changed.\n");
    EXPECT_EQ(read_file_bytes(game.sheet()), game.game);
}

// A sheet with the original's pixels loses nothing: nothing is kept.
TEST(ModsTest, RestoreOverTheSamePixelsKeepsNothing) {
    game_folder game;
    fs::create_directory(game.work / "Same");
    fs::copy_file(game.work / "Tiles" / tile_name(0, 0), game.work / "Same" / tile_name(0, 0));
    ASSERT_EQ(game.run({"apply", "Terrain96x48.bmp", "Same"}).status, 0);
    const run_result r = game.run({"restore", "Terrain96x48.bmp"});
    EXPECT_EQ(r.err, "Terrain96x48.bmp is the game's own again.\nDone!\n");
    EXPECT_TRUE(trashed_files().empty());
    EXPECT_EQ(read_file_bytes(game.sheet()), game.game);
}

// A margin of the mod's size that can't be used (one transparent pixel)
// stops the command, as a tile would: apply paints nothing, changes
// compares without copying; each says why, status 1.
TEST(ModsTest, AMarginThatCanNotBeUsedStopsTheCommand) {
    const std::pair<std::vector<std::string>, std::string> commands[] = {
        {{"apply", "Terrain96x48.bmp", "MyMod"},
         "Error: Terrain96x48.bmp was not written; fix or remove the files above and run "
         "again.\n"},
        {{"changes", "Terrain96x48.bmp", "MyMod", "Changed"},
         "Error: Nothing was copied to Changed; fix or remove the files above and run again.\n"},
    };
    for (const auto& [args, last_line] : commands) {
        SCOPED_TRACE(args.front());
        game_folder game;
        game.new_tile("MyMod", 4, 4, 21);
        png_picture right;
        right.width = sheet_width - grid_width;
        right.height = grid_height;
        right.colour_type = 6;
        right.samples.assign(static_cast<std::size_t>(right.width * right.height * 4), 255);
        right.sample(3, 2, 3) = 0;
        write_file_bytes(game.work / "MyMod" / "Right.png", encode_png(right));
        const run_result r = game.run(args);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find("Error: Can't use MyMod/Right.png: 1 of its pixels is transparent "
                             "(the first at x 3, y 2 from the top left); "),
                  std::string::npos)
            << r.err;
        EXPECT_NE(r.err.find(last_line), std::string::npos) << r.err;
        EXPECT_EQ(read_file_bytes(game.sheet()), game.game);
        EXPECT_FALSE(fs::exists(game.original()));
        EXPECT_FALSE(fs::exists(game.work / "Changed"));
    }
}

// A folder whose flush fails after the original is put back: the sheet is
// the game's again, but that may not survive a power cut, which is said,
// and the status is 1.
TEST(ModsTest, RestoreSaysWhenItsFolderCanNotBeFlushed) {
    NEEDS_PRELOADING();
    game_folder game;
    fs::create_directory(game.work / "Same");
    fs::copy_file(game.work / "Tiles" / tile_name(0, 0), game.work / "Same" / tile_name(0, 0));
    ASSERT_EQ(game.run({"apply", "Terrain96x48.bmp", "Same"}).status, 0);
    const run_result r = run_vemdra(
        {"restore", "Terrain96x48.bmp"},
        {.folder = game.work.path, .environment = {{"LD_PRELOAD", FAILING_FOLDER_FLUSH_LIBRARY}}});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "Error: The new files in the current folder may not survive a power cut: "
              "Input/output error.\n");
    EXPECT_EQ(read_file_bytes(game.sheet()), game.game);
    EXPECT_FALSE(fs::exists(game.original()));
}

// A command for mods with paths it does not take: one line, status 2,
// nothing done.
struct mod_paths_case {
    const char* name;
    std::vector<std::string> args;
    std::string err;
};

const mod_paths_case mod_paths_cases[] = {
    {"apply_without_folder",
     {"apply", "Terrain96x48.bmp"},
     "Error: apply takes a sheet and one or more folders, but was given 1 path: vemdra apply "
     "<sheet> <folder> [<folder>...]\n"},
    {"changes_with_four_paths",
     {"changes", "Terrain96x48.bmp", "My", "Tiles", "MyMod"},
     "Error: changes takes a sheet, a folder and perhaps a new one, but was given 4 paths; put a "
     "path with spaces in quotes: vemdra changes <sheet> <folder> [<new folder>]\n"},
    {"restore_with_two_paths",
     {"restore", "My", "Terrain96x48.bmp"},
     "Error: restore takes one sheet, but was given 2 paths; put a path with spaces in quotes: "
     "vemdra restore <sheet>\n"},
};

void PrintTo(const mod_paths_case& c, std::ostream* out) { *out << c.name; }

class ModsPathsTest : public testing::TestWithParam<mod_paths_case> {};

TEST_P(ModsPathsTest, NothingIsDone) {
    temp_folder work;
    write_test_bitmap(work / "Terrain96x48.bmp", 874, 1461, 1);
    const run_result r = run_vemdra(GetParam().args, {.folder = work.path});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, GetParam().err);
    EXPECT_EQ(file_names(work.path), std::vector<std::string>{"Terrain96x48.bmp"});
}

INSTANTIATE_TEST_SUITE_P(Words, ModsPathsTest, testing::ValuesIn(mod_paths_cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
