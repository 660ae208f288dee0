// The slips players make, run as they make them: the program run again over
// edited tiles, a rebuild from a folder of only the changed tiles, a sheet
// path inside the tile folder, a refused file. Each ends with the player's
// pixels untouched, or in the Trash with a line that says so.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "png_writer.hpp"
#include "sheet/layout.hpp"
#include "test_support.hpp"

namespace {

// A tile set folder extracted by the program from a sheet of 1000 x 1500,
// the game's own sheet left beside it.
struct game_folder {
    temp_folder work;
    bytes sheet;

    game_folder() {
        fs::remove_all(trash_folder());
        sheet = read_file_bytes(write_sheet());
        const run_result r =
            run_vemdra({"extract", "Terrain96x48.bmp", "Tiles"}, {.folder = work.path});
        EXPECT_EQ(r.err, "Done!\n");
    }
    fs::path write_sheet() {
        write_test_bitmap(work / "Terrain96x48.bmp", 1000, 1500, 6);
        return work / "Terrain96x48.bmp";
    }
    fs::path tile(int r, int c) const { return work / "Tiles" / tile_name(r, c); }
    run_result run(const std::vector<std::string>& args) const {
        return run_vemdra(args, {.folder = work.path});
    }
};

std::vector<std::string> trashed_files() {
    if (!fs::exists(trash_folder() / "files")) return {};
    return file_names(trash_folder() / "files");
}

std::string trash_info(const std::string& name) {
    std::ifstream in(trash_folder() / "info" / (name + ".trashinfo"));
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Extract typed again for rebuild: the 5 edited tiles go to the Trash, each
// restorable to where it was; the unedited ones are simply written again.
TEST(PlayerWorkTest, ExtractAgainOverEditedTilesKeepsTheEdits) {
    game_folder game;
    std::vector<bytes> edits;
    for (int i = 0; i < 5; ++i)
        edits.push_back(write_test_bitmap(game.tile(i, i), 96, 72, 100 + i));
    const run_result r = game.run({"extract", "Terrain96x48.bmp", "Tiles"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err,
              "5 edited tiles of Tiles were replaced; their previous versions are in the "
              "Trash.\nDone!\n");
    ASSERT_EQ(trashed_files().size(), 5u);
    for (int i = 0; i < 5; ++i) {
        const std::string name = tile_name(i, i);
        EXPECT_EQ(read_test_bitmap(trash_folder() / "files" / name).rows,
                  edits[static_cast<std::size_t>(i)])
            << name;
        const std::string info = trash_info(name);
        EXPECT_NE(info.find("[Trash Info]\nPath=" + (game.work / "Tiles" / name).string() + "\n"),
                  std::string::npos)
            << info;
        EXPECT_NE(info.find("DeletionDate="), std::string::npos) << info;
        EXPECT_NE(read_file_bytes(game.tile(i, i)),
                  bitmap_file(96, 72, edits[static_cast<std::size_t>(i)]))
            << name;
    }
}

// An edit saved in another layout with the same pixels (32-bit, top-down) is
// no loss: nothing is kept.
TEST(PlayerWorkTest, ExtractAgainOverTheSamePixelsKeepsNothing) {
    game_folder game;
    const decoded tile = read_test_bitmap(game.tile(3, 3));
    bytes file = bitmap_file(96, 72, bytes(static_cast<std::size_t>(96 * 72 * 4), 0));
    put_u16(file, 28, 32);
    put_u32(file, 2, static_cast<std::uint32_t>(file.size()));
    put_u32(file, 34, 96 * 72 * 4);
    for (int row = 0; row < 72; ++row)
        for (int x = 0; x < 96; ++x)
            for (int b = 0; b < 3; ++b)
                file[54 + static_cast<std::size_t>(row * 96 + x) * 4 +
                     static_cast<std::size_t>(b)] =
                    tile.rows[static_cast<std::size_t>(row * 288 + x * 3 + b)];
    write_file_bytes(game.tile(3, 3), file);
    const run_result r = game.run({"extract", "Terrain96x48.bmp", "Tiles"});
    EXPECT_EQ(r.err, "Done!\n");
    EXPECT_TRUE(trashed_files().empty());
}

// A folder of only the 5 changed tiles rebuilt over the game's sheet: the
// sheet is what the folder gives, the game's sheet is in the Trash, and the
// lines say what happened.
TEST(PlayerWorkTest, RebuildFromOnlyTheChangedTilesKeepsTheGamesSheet) {
    game_folder game;
    fs::create_directory(game.work / "MyMod");
    for (int i = 0; i < 5; ++i)
        write_test_bitmap(game.work / "MyMod" / tile_name(i, 2), 96, 72, 50 + i);
    const run_result r = game.run({"rebuild", "Terrain96x48.bmp", "MyMod"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(
        r.err,
        "175 of the 180 tiles are missing in MyMod; their cells are grey.\n"
        "Terrain96x48.bmp was 1000 x 1500 and is now 874 x 1461: MyMod has no Right.bmp and no "
        "Bottom.bmp.\n"
        "The previous Terrain96x48.bmp is in the Trash.\n"
        "Done!\n");
    EXPECT_EQ(read_file_bytes(trash_folder() / "files" / "Terrain96x48.bmp"), game.sheet);
    EXPECT_EQ(read_test_bitmap(game.work / "Terrain96x48.bmp").width, 874);
}

// Three edits, each rebuilt from the full folder: only the game's own sheet
// (its grid lines are not grey) is kept, once.
TEST(PlayerWorkTest, RebuildLoopKeepsOnlyTheGamesSheet) {
    game_folder game;
    for (int edit = 0; edit < 3; ++edit) {
        write_test_bitmap(game.tile(edit, 0), 96, 72, 200 + static_cast<std::uint32_t>(edit));
        const run_result r = game.run({"rebuild", "Terrain96x48.bmp", "Tiles"});
        EXPECT_EQ(r.status, 0) << edit;
        EXPECT_EQ(r.err,
                  edit == 0 ? "The previous Terrain96x48.bmp is in the Trash.\nDone!\n" : "Done!\n")
            << edit;
    }
    EXPECT_EQ(trashed_files(), std::vector<std::string>{"Terrain96x48.bmp"});
    EXPECT_EQ(read_file_bytes(trash_folder() / "files" / "Terrain96x48.bmp"), game.sheet);
}

// A sheet path that names a file of the tile set it is made from is refused,
// whatever the letter case; nothing is written.
TEST(PlayerWorkTest, SheetPathInsideTheTileSetIsRefused) {
    game_folder game;
    for (const std::string name :
         {"tile_r00_c00.bmp", "Bottom.bmp", "RIGHT.BMP", "tile_r01_c01.png"}) {
        SCOPED_TRACE(name);
        const auto before = file_names(game.work / "Tiles");
        const bytes bottom = read_file_bytes(game.work / "Tiles" / "Bottom.bmp");
        const run_result r = game.run({"rebuild", "Tiles/" + name});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "Error: Can't write the sheet over Tiles/" + name + ": it is Tiles/" +
                             name +
                             ", a file of the tile set it is made from; nothing was written.\n");
        EXPECT_EQ(file_names(game.work / "Tiles"), before);
        EXPECT_EQ(read_file_bytes(game.work / "Tiles" / "Bottom.bmp"), bottom);
    }
}

// The same file under another name (a hard link) is refused too.
TEST(PlayerWorkTest, SheetThatIsATileThroughALinkIsRefused) {
    game_folder game;
    fs::create_hard_link(game.tile(4, 4), game.work / "linked.bmp");
    const bytes tile = read_file_bytes(game.tile(4, 4));
    const run_result r = game.run({"rebuild", "linked.bmp", "Tiles"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(
        r.err,
        "Error: Can't write the sheet over linked.bmp: it is Tiles/tile_r04_c04.bmp, a file of the "
        "tile set it is made from; nothing was written.\n");
    EXPECT_EQ(read_file_bytes(game.tile(4, 4)), tile);
}

// Extract into the folder that holds the sheet under a tile set name: the
// sheet would be replaced by its own margin.
TEST(PlayerWorkTest, ExtractOverItsOwnSheetIsRefused) {
    game_folder game;
    fs::copy_file(game.work / "Terrain96x48.bmp", game.work / "Tiles" / "Bottom.bmp",
                  fs::copy_options::overwrite_existing);
    const bytes before = read_file_bytes(game.work / "Tiles" / "Bottom.bmp");
    const run_result r = game.run({"extract", "Tiles/Bottom.bmp", "Tiles"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(
        r.err,
        "Error: Can't extract Tiles/Bottom.bmp into Tiles: Tiles/Bottom.bmp is the sheet itself, "
        "and it would be replaced; nothing was written.\n");
    EXPECT_EQ(read_file_bytes(game.work / "Tiles" / "Bottom.bmp"), before);
}

// The sheet saved in its tile folder under any name of the tile set that
// extract would write there is refused the same way.
struct own_sheet_case {
    const char* name;
    std::string file;  // in Tiles/
};

void PrintTo(const own_sheet_case& c, std::ostream* out) { *out << c.name; }

class ExtractOverOwnSheetTest : public testing::TestWithParam<own_sheet_case> {};

TEST_P(ExtractOverOwnSheetTest, IsRefused) {
    const own_sheet_case& c = GetParam();
    game_folder game;
    fs::copy_file(game.work / "Terrain96x48.bmp", game.work / "Tiles" / c.file,
                  fs::copy_options::overwrite_existing);
    const std::string path = "Tiles/" + c.file;
    const run_result r = game.run({"extract", path, "Tiles"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: Can't extract " + path + " into Tiles: " + path +
                         " is the sheet itself, and it would be replaced; nothing was written.\n");
    EXPECT_EQ(read_file_bytes(game.work / "Tiles" / c.file), game.sheet);
}

const own_sheet_case own_sheet_cases[] = {
    {"right_margin", "Right.bmp"},
    {"last_tile", "tile_r19_c08.bmp"},
};

INSTANTIATE_TEST_SUITE_P(Names, ExtractOverOwnSheetTest, testing::ValuesIn(own_sheet_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// A margin of the folder taller than the sheet's, its lower rows the very
// rows extract writes: its upper rows are pixels no other file holds, so it
// goes to the Trash before the sheet's margin replaces it.
struct taller_margin_case {
    const char* name;
    std::string file;
    std::int32_t more_rows;
};

void PrintTo(const taller_margin_case& c, std::ostream* out) { *out << c.name; }

class TallerMarginTest : public testing::TestWithParam<taller_margin_case> {};

TEST_P(TallerMarginTest, IsKeptWhenReplaced) {
    const taller_margin_case& c = GetParam();
    game_folder game;
    const fs::path margin = game.work / "Tiles" / c.file;
    const decoded extracted = read_test_bitmap(margin);
    bytes rows = extracted.rows;  // bottom row first: the new rows go on top
    const bytes upper = test_pixels(extracted.width, c.more_rows, 31);
    rows.insert(rows.end(), upper.begin(), upper.end());
    const bytes taller = bitmap_file(extracted.width, extracted.height + c.more_rows, rows);
    write_file_bytes(margin, taller);
    const run_result r = game.run({"extract", "Terrain96x48.bmp", "Tiles"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find(c.file), std::string::npos) << r.err;
    const std::vector<std::string> kept = trashed_files();
    ASSERT_EQ(kept.size(), 1u) << r.err;
    EXPECT_EQ(read_file_bytes(trash_folder() / "files" / kept.front()), taller);
    EXPECT_EQ(read_test_bitmap(margin).rows, extracted.rows);
}

const taller_margin_case taller_margin_cases[] = {
    {"right", "Right.bmp", 39},
    {"bottom", "Bottom.bmp", 1},
};

INSTANTIATE_TEST_SUITE_P(Margins, TallerMarginTest, testing::ValuesIn(taller_margin_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// A sheet saved as PNG by an editor (under its .bmp name) is looked at like
// any other: the same pixels are replaced, a touch-up on a grid line is kept.
struct png_sheet_case {
    const char* name;
    bool touched;
};

void PrintTo(const png_sheet_case& c, std::ostream* out) { *out << c.name; }

class PreviousPngSheetTest : public testing::TestWithParam<png_sheet_case> {};

TEST_P(PreviousPngSheetTest, IsComparedByItsPixels) {
    const png_sheet_case& c = GetParam();
    game_folder game;
    ASSERT_EQ(game.run({"rebuild", "Terrain96x48.bmp", "Tiles"}).status, 0);
    fs::remove_all(trash_folder());
    const decoded rebuilt = read_test_bitmap(game.work / "Terrain96x48.bmp");
    png_picture png;
    png.width = rebuilt.width;
    png.height = rebuilt.height;
    png.samples.resize(static_cast<std::size_t>(png.width * png.height * 3));
    for (std::int32_t y = 0; y < png.height; ++y) {
        for (std::int32_t x = 0; x < png.width; ++x) {
            const std::uint8_t* bgr =
                pixel_at(rebuilt.rows.data(), row_stride(rebuilt.width), rebuilt.height, x, y);
            for (int channel = 0; channel < 3; ++channel)
                png.sample(x, y, channel) = bgr[2 - channel];
        }
    }
    if (c.touched) png.sample(500, 73 * 7, 0) ^= 0x40;  // on a grid line
    const bytes saved = encode_png(png);
    write_file_bytes(game.work / "Terrain96x48.bmp", saved);
    // Older than every file of the folder: only what the new sheet leaves
    // grey is compared, the upper 1461 rows of the 1500.
    fs::last_write_time(game.work / "Terrain96x48.bmp",
                        fs::file_time_type::clock::now() - std::chrono::hours(1));
    const run_result r = game.run({"rebuild", "Terrain96x48.bmp", "Tiles"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err,
              c.touched ? "The previous Terrain96x48.bmp is in the Trash.\nDone!\n" : "Done!\n");
    const std::vector<std::string> kept = trashed_files();
    EXPECT_EQ(kept.size(), c.touched ? 1u : 0u);
    if (!kept.empty()) {
        EXPECT_EQ(read_file_bytes(trash_folder() / "files" / kept.front()), saved);
    }
    EXPECT_EQ(read_test_bitmap(game.work / "Terrain96x48.bmp").rows, rebuilt.rows);
}

const png_sheet_case png_sheet_cases[] = {
    {"same_pixels", false},
    {"touched_up", true},
};

INSTANTIATE_TEST_SUITE_P(Sheets, PreviousPngSheetTest, testing::ValuesIn(png_sheet_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// One refused tile stops the rebuild: the game's sheet stays byte for byte.
TEST(PlayerWorkTest, OneRefusedTileWritesNoSheet) {
    game_folder game;
    write_test_bitmap(game.tile(7, 7), 97, 72, 9);
    const run_result r = game.run({"rebuild", "Terrain96x48.bmp", "Tiles"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(
        r.err,
        "Error: Tiles/tile_r07_c07.bmp is 97 x 72, not 96 x 72.\n"
        "Error: Terrain96x48.bmp was not written; fix or remove the files above and run again.\n");
    EXPECT_EQ(read_file_bytes(game.work / "Terrain96x48.bmp"), game.sheet);
    EXPECT_TRUE(trashed_files().empty());
}

// Where no Trash can be made, a file that would lose pixels is not replaced:
// one line and a stop, every file of the folder as it was.
TEST(PlayerWorkTest, NoTrashLeavesTheFileAsItWas) {
    game_folder game;
    write_test_bitmap(game.tile(2, 2), 96, 72, 77);
    std::map<std::string, bytes> before;
    for (const std::string& name : file_names(game.work / "Tiles"))
        before[name] = read_file_bytes(game.work / "Tiles" / name);
    fs::remove_all(trash_folder());
    write_file_bytes(trash_folder(), bytes{'x'});  // a file where the Trash folder would be
    const run_result r = game.run({"extract", "Terrain96x48.bmp", "Tiles"});
    fs::remove(trash_folder());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Error: The Trash can't take the files of Tiles (" + trash_folder().string() +
                         " is a file, not a folder); nothing was replaced.\n");
    std::map<std::string, bytes> after;
    for (const std::string& name : file_names(game.work / "Tiles"))
        after[name] = read_file_bytes(game.work / "Tiles" / name);
    EXPECT_EQ(after, before);
}

}  // namespace
