#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "cli/arguments.hpp"
#include "test_support.hpp"

namespace {

struct argument_case {
    const char* name;
    std::vector<std::string> args;
    command what;
    std::string sheet;
    std::string folder;
    bool windows_paths = false;
};

const std::string long_path(5000, 'p');

const argument_case argument_cases[] = {
    {"no_arguments", {}, command::usage, "Terrain96x48.bmp", "."},
    {"unknown_word", {"split"}, command::unrecognised, "Terrain96x48.bmp", "."},
    {"capitals", {"EXTRACT", "a.bmp"}, command::unrecognised, "Terrain96x48.bmp", "."},
    {"capital_initial", {"Rebuild"}, command::unrecognised, "Terrain96x48.bmp", "."},
    {"empty_word", {""}, command::unrecognised, "Terrain96x48.bmp", "."},
    {"extract_alone", {"extract"}, command::extract, "Terrain96x48.bmp", "."},
    {"extract_sheet", {"extract", "x/y.bmp"}, command::extract, "x/y.bmp", "."},
    {"extract_both", {"extract", "s.bmp", "Tiles"}, command::extract, "s.bmp", "Tiles"},
    {"rebuild_alone", {"rebuild"}, command::rebuild, "Terrain96x48.bmp", "."},
    {"rebuild_no_separator", {"rebuild", "new.bmp"}, command::rebuild, "new.bmp", "."},
    {"rebuild_slash", {"rebuild", "a/b/c.bmp"}, command::rebuild, "a/b/c.bmp", "a/b"},
    {"rebuild_backslash", {"rebuild", "a\\b\\c.bmp"}, command::rebuild, "a\\b\\c.bmp", "a\\b"},
    {"rebuild_last_of_either", {"rebuild", "a/b\\c.bmp"}, command::rebuild, "a/b\\c.bmp", "a/b"},
    {"rebuild_last_is_slash", {"rebuild", "a\\b/c.bmp"}, command::rebuild, "a\\b/c.bmp", "a\\b"},
    {"rebuild_leading_slash", {"rebuild", "/new.bmp"}, command::rebuild, "/new.bmp", ""},
    {"rebuild_folder_overrides", {"rebuild", "x/y.bmp", "t"}, command::rebuild, "x/y.bmp", "t"},
    {"fourth_ignored", {"rebuild", "x/y.bmp", "t", "more", "args"}, command::rebuild, "x/y.bmp", "t"},
    {"extract_fourth_ignored", {"extract", "s.bmp", "t", "u"}, command::extract, "s.bmp", "t"},
    {"long_paths", {"rebuild", long_path + "/s.bmp", long_path}, command::rebuild, long_path + "/s.bmp",
     long_path},
    {"long_derived_folder", {"rebuild", long_path + "\\s.bmp"}, command::rebuild, long_path + "\\s.bmp",
     long_path},
    {"quote_is_a_letter", {"extract", "a\"b.bmp", "Tiles\""}, command::extract, "a\"b.bmp", "Tiles\""},
    // On Windows, the runtime hands the player's quoted "C:\Orvek\Tiles\" over
    // as C:\Orvek\Tiles" (it reads \" as a quote inside the argument); no
    // Windows name holds a quote, so a path that ends in one ends in a
    // backslash.
    {"windows_folder", {"rebuild", "C:\\Orvek\\Terrain96x48.bmp", "C:\\Orvek\\Tiles\""}, command::rebuild,
     "C:\\Orvek\\Terrain96x48.bmp", "C:\\Orvek\\Tiles\\", true},
    {"windows_extract_folder", {"extract", "sheet.bmp", "C:\\Program Files\\Tiles\""}, command::extract,
     "sheet.bmp", "C:\\Program Files\\Tiles\\", true},
    {"windows_sheet_alone", {"rebuild", "C:\\Orvek\""}, command::rebuild, "C:\\Orvek\\", "C:\\Orvek", true},
    {"windows_plain", {"rebuild", "a\\b.bmp", "Tiles"}, command::rebuild, "a\\b.bmp", "Tiles", true},
    {"windows_quote_inside", {"extract", "a\"b.bmp", "T\"x"}, command::extract, "a\"b.bmp", "T\"x", true},
};

class ArgumentsTest : public testing::TestWithParam<argument_case> {};

TEST_P(ArgumentsTest, GivesCommandAndPaths) {
    const argument_case& c = GetParam();
    const std::vector<std::string_view> args(c.args.begin(), c.args.end());
    const invocation run = parse_arguments(args, c.windows_paths);
    EXPECT_EQ(run.what, c.what);
    EXPECT_EQ(run.sheet, c.sheet);
    EXPECT_EQ(run.folder, c.folder);
}

INSTANTIATE_TEST_SUITE_P(Cases, ArgumentsTest, testing::ValuesIn(argument_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// The usage text as players know it, byte for byte.
const char* const expected_usage =
    "\n"
    " Tools for Tiles... Orvek Tile Extractor/Rebuilder v0.2 Beta \n"
    " Developed for the Orvek Tile Toolkit =) by players for players.\n\n"
    "This tool will extract all tiles and extra margins from Orvek large terrain \n"
    "graphic files(aka tilesheets) into individual tiles as well as preserving \n"
    "areas outside the tileset.\n\n"
    "And in reverse, it will rebuild the tileset by order of tile filenames, any \n"
    "missing tiles will be filled in with purple #FF00FF. Oversized tilesheets \n"
    "will be preserved during extract, and added back during rebuild of tilesets.\n\n"
    "Usage: vemdra extract < input tilesheet filename> <output folder for tiles>\n\n"
    "(will default to Terrain96x48.bmp for tilesheet filename and current folder for output folder)\n"
    " e.g. C:\\> vemdra extract C:\\Program Files\\Orvek\\Graphics\\Terrain96x48.bmp C:\\Program Files\\Orvek\\Graphics\\Tiles\\\n"
    " e.g. C:\\> vemdra extract\n"
    "\nOR...\n\n"
    "Usage: vemdra rebuild <output tilesheet filename> <input folder of tiles>\n\n"
    "(input folder of tiles will default to the same folder as the tilesheet file name resides in)\n"
    " e.g. C:\\> vemdra rebuild C:\\Program Files\\Orvek\\Graphics\\Terrain96x48.bmp C:\\Program Files\\Orvek\\Graphics\\Tiles\\\n"
    " e.g. C:\\> vemdra rebuild .\\Terrain96x48.bmp\n";

// No command word: the usage text and status 0. A first argument that is not
// a command word: the same text, but status 2, so that a script stops.
struct usage_case {
    const char* name;
    std::vector<std::string> args;
    int status;
};

class UsageTest : public testing::TestWithParam<usage_case> {};

TEST_P(UsageTest, PrintsUsageToStandardError) {
    temp_folder work;
    const run_result result = run_vemdra(GetParam().args, {.folder = work.path});
    EXPECT_EQ(result.status, GetParam().status);
    EXPECT_EQ(result.err, expected_usage);
    EXPECT_EQ(result.out, "");
    EXPECT_TRUE(file_names(work.path).empty()) << "usage must not touch files";
}

INSTANTIATE_TEST_SUITE_P(Words, UsageTest,
                         testing::Values(usage_case{"no_arguments", {}, 0},
                                         usage_case{"capital_initial", {"Extract"}, 2},
                                         usage_case{"capitals_with_path", {"REBUILD", "x.bmp"}, 2},
                                         usage_case{"help", {"help"}, 2},
                                         usage_case{"slash_question_mark", {"/?"}, 2},
                                         usage_case{"dash_dash_help", {"--help"}, 2},
                                         usage_case{"missing_sheet_name", {"Terrain96x48.bmp"}, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
