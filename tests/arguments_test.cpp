/*
 * Checks how a typed command line becomes a command with its paths, and what the program prints
 * when it is given no command or only a flag. Most tests are tables of rows, each row a named test
 * of its own. The parser tests call parse_arguments or split_command_line directly and touch no
 * files, while UsageTest and FlagTest run the built program in a temporary folder and compare its
 * status, both output streams and the files left behind. A change to the usage text has to be made
 * in expected_usage too, as it is compared whole.
 */
#include "cli/arguments.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <string_view>
#include <vector>

#include "test_support.hpp"

namespace {

// One call of parse_arguments and what it should give. The sheet and folder are compared only when
// the command is extract or rebuild, so in the other rows those two columns have no effect; paths
// is compared in all rows.
struct argument_case {
    const char* name;
    std::vector<std::string> args;
    command what;
    std::string sheet;
    std::string folder;
    // The paths as typed, before defaults are filled in: a bare "extract" has none, though its
    // sheet is Terrain96x48.bmp. For an unknown first word, that word is itself the first entry.
    std::vector<std::string> paths = {};
};

// Longer than the 4096 bytes Linux usually allows a path, which is fine because these rows open
// nothing; a parser that cut paths to a fixed size would fail them. It has to stand above
// argument_cases, whose rows are built from it in order of definition.
const std::string long_path(5000, 'p');

// With one path, rebuild takes its folder from the sheet's own path, cut at the last slash or
// backslash, whichever comes later: "a/b\c.bmp" gives "a/b" and "a\b/c.bmp" gives "a\b". Without a
// separator the folder is ".", and for "/new.bmp" it is empty, since nothing stands before the
// slash. Extract does not derive it: "x/y.bmp" alone still goes with ".".
const argument_case argument_cases[] = {
    {"no_arguments", {}, command::usage, "Terrain96x48.bmp", "."},
    {"unknown_word", {"split"}, command::other, "Terrain96x48.bmp", ".", {"split"}},
    {"capitals",
     {"EXTRACT", "a.bmp"},
     command::other,
     "Terrain96x48.bmp",
     ".",
     {"EXTRACT", "a.bmp"}},
    {"capital_initial", {"Rebuild"}, command::other, "Terrain96x48.bmp", ".", {"Rebuild"}},
    {"empty_word", {""}, command::other, "Terrain96x48.bmp", ".", {""}},
    {"dropped_paths",
     {"a/Sheet.bmp", "b/Tiles"},
     command::other,
     "Terrain96x48.bmp",
     ".",
     {"a/Sheet.bmp", "b/Tiles"}},
    {"extract_alone", {"extract"}, command::extract, "Terrain96x48.bmp", "."},
    {"extract_sheet", {"extract", "x/y.bmp"}, command::extract, "x/y.bmp", ".", {"x/y.bmp"}},
    {"extract_both",
     {"extract", "s.bmp", "Tiles"},
     command::extract,
     "s.bmp",
     "Tiles",
     {"s.bmp", "Tiles"}},
    {"rebuild_alone", {"rebuild"}, command::rebuild, "Terrain96x48.bmp", "."},
    {"rebuild_no_separator", {"rebuild", "new.bmp"}, command::rebuild, "new.bmp", ".", {"new.bmp"}},
    {"rebuild_slash",
     {"rebuild", "a/b/c.bmp"},
     command::rebuild,
     "a/b/c.bmp",
     "a/b",
     {"a/b/c.bmp"}},
    {"rebuild_backslash",
     {"rebuild", "a\\b\\c.bmp"},
     command::rebuild,
     "a\\b\\c.bmp",
     "a\\b",
     {"a\\b\\c.bmp"}},
    {"rebuild_last_of_either",
     {"rebuild", "a/b\\c.bmp"},
     command::rebuild,
     "a/b\\c.bmp",
     "a/b",
     {"a/b\\c.bmp"}},
    {"rebuild_last_is_slash",
     {"rebuild", "a\\b/c.bmp"},
     command::rebuild,
     "a\\b/c.bmp",
     "a\\b",
     {"a\\b/c.bmp"}},
    {"rebuild_leading_slash",
     {"rebuild", "/new.bmp"},
     command::rebuild,
     "/new.bmp",
     "",
     {"/new.bmp"}},
    {"rebuild_folder_overrides",
     {"rebuild", "x/y.bmp", "t"},
     command::rebuild,
     "x/y.bmp",
     "t",
     {"x/y.bmp", "t"}},
    // More than two paths: a path with spaces typed without quotes; nothing
    // is done.
    {"rebuild_four_paths",
     {"rebuild", "x/y.bmp", "t", "more", "args"},
     command::too_many_paths,
     "Terrain96x48.bmp",
     ".",
     {"x/y.bmp", "t", "more", "args"}},
    {"extract_three_paths",
     {"extract", "s.bmp", "C:\\My", "Tiles"},
     command::too_many_paths,
     "Terrain96x48.bmp",
     ".",
     {"s.bmp", "C:\\My", "Tiles"}},
    {"long_paths",
     {"rebuild", long_path + "/s.bmp", long_path},
     command::rebuild,
     long_path + "/s.bmp",
     long_path,
     {long_path + "/s.bmp", long_path}},
    {"long_derived_folder",
     {"rebuild", long_path + "\\s.bmp"},
     command::rebuild,
     long_path + "\\s.bmp",
     long_path,
     {long_path + "\\s.bmp"}},
    {"quote_is_a_letter",
     {"extract", "a\"b.bmp", "Tiles\""},
     command::extract,
     "a\"b.bmp",
     "Tiles\"",
     {"a\"b.bmp", "Tiles\""}},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the
// struct; without it a failure would show the row as raw bytes.
void PrintTo(const argument_case& c, std::ostream* out) { *out << c.name; }

class ArgumentsTest : public testing::TestWithParam<argument_case> {};

TEST_P(ArgumentsTest, GivesCommandAndPaths) {
    const argument_case& c = GetParam();
    // These are views into the strings of the test's parameter, which outlives the test body, so
    // whatever the result keeps of them stays valid for the checks below.
    const std::vector<std::string_view> args(c.args.begin(), c.args.end());
    const invocation run = parse_arguments(args);
    EXPECT_EQ(run.what, c.what);
    // The command tested is the one the parser gave. If it is wrong, the check above has already
    // failed, and the test goes on to compare the paths as well.
    if (run.what == command::extract || run.what == command::rebuild) {
        EXPECT_EQ(run.sheet, c.sheet);
        EXPECT_EQ(run.folder, c.folder);
    }
    EXPECT_EQ(run.paths, c.paths);
}

// The names become part of the test names, so they must be unique within the table and made of
// letters, digits and underscores only.
INSTANTIATE_TEST_SUITE_P(Cases, ArgumentsTest, testing::ValuesIn(argument_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- The flags and index ----
struct flag_case {
    const char* name;
    std::vector<std::string> args;
    command what;
    // Left empty, the sheet is not compared at all, so a row that should pin it down must name it.
    std::string sheet = {};
    // Compared in every row, unlike the sheet: left empty, it states that the parser must give no
    // picture.
    std::string picture = {};
};

// A flag counts only as the sole argument; after a command word it is an ordinary path, so
// "extract --version" takes --version as its sheet. For index without a second path the picture
// stays empty: the parser does not work out the default name that the usage text promises. A third
// path is too many.
const flag_case flag_cases[] = {
    {"help_long", {"--help"}, command::help},
    {"help_short", {"-h"}, command::help},
    {"help_windows", {"/?"}, command::help},
    {"version_long", {"--version"}, command::version},
    {"version_short", {"-V"}, command::version},
    // Only alone: with more, or in other letters, it is an unknown word.
    {"help_then_a_word", {"--help", "extract"}, command::other},
    {"help_in_capitals", {"--HELP"}, command::other},
    {"lower_case_v", {"-v"}, command::other},
    {"version_as_a_path", {"extract", "--version"}, command::extract, "--version"},
    {"index_alone", {"index"}, command::index, "Terrain96x48.bmp"},
    {"index_sheet", {"index", "a/s.bmp"}, command::index, "a/s.bmp"},
    {"index_both", {"index", "s.bmp", "i.png"}, command::index, "s.bmp", "i.png"},
    {"index_three_paths", {"index", "s", "a", "b"}, command::too_many_paths},
    {"index_in_capitals", {"Index", "s.bmp"}, command::other},
};

void PrintTo(const flag_case& c, std::ostream* out) { *out << c.name; }

class FlagArgumentsTest : public testing::TestWithParam<flag_case> {};

TEST_P(FlagArgumentsTest, GivesCommand) {
    const flag_case& c = GetParam();
    const std::vector<std::string_view> args(c.args.begin(), c.args.end());
    const invocation run = parse_arguments(args);
    EXPECT_EQ(run.what, c.what);
    // Rows for help, version and refused words name no sheet, and this keeps them from claiming
    // anything about the one the parser returns.
    if (!c.sheet.empty()) {
        EXPECT_EQ(run.sheet, c.sheet);
    }
    EXPECT_EQ(run.picture, c.picture);
}

INSTANTIATE_TEST_SUITE_P(Flags, FlagArgumentsTest, testing::ValuesIn(flag_cases),
                         [](const auto& info) { return std::string(info.param.name); });
// ---- end of the flags and index ----

// The commands for mods: the sheet, the folder (changes) and the folders to
// apply or copy into; a word with paths it does not take is mod_paths.
struct mod_case {
    // A row for apply, changes or restore. The defaults of the last three fields are what the
    // parser should give when those paths are not typed, so a row such as restore_alone checks
    // them without spelling them out.
    const char* name;
    std::vector<std::string> args;
    command what;
    std::string sheet = "Terrain96x48.bmp";
    std::string folder = ".";
    // For apply, the folders whose tiles are painted on the sheet, in the order typed; for
    // changes, at most one, the new mod folder to copy into.
    std::vector<std::string> mods = {};
};

// The same position means different things by command. In "apply s.bmp A B C" the paths after the
// sheet are all mods and the folder stays "."; in "changes s.bmp Tiles MyMod" the second path is
// the folder and only the third is a mod. Apply needs at least two paths, changes two or three,
// restore none or one; other numbers give mod_paths. A miswritten command word is still
// command::other, whatever follows it.
const mod_case mod_cases[] = {
    {"apply_one", {"apply", "s.bmp", "ModA"}, command::apply, "s.bmp", ".", {"ModA"}},
    {"apply_three",
     {"apply", "s.bmp", "A", "B", "C"},
     command::apply,
     "s.bmp",
     ".",
     {"A", "B", "C"}},
    {"apply_no_folder", {"apply", "s.bmp"}, command::mod_paths},
    {"apply_alone", {"apply"}, command::mod_paths},
    {"changes", {"changes", "s.bmp", "Tiles"}, command::changes, "s.bmp", "Tiles"},
    {"changes_into",
     {"changes", "s.bmp", "Tiles", "MyMod"},
     command::changes,
     "s.bmp",
     "Tiles",
     {"MyMod"}},
    {"changes_no_folder", {"changes", "s.bmp"}, command::mod_paths},
    {"changes_four_paths", {"changes", "a", "b", "c", "d"}, command::mod_paths},
    {"restore_alone", {"restore"}, command::restore},
    {"restore", {"restore", "x/s.bmp"}, command::restore, "x/s.bmp"},
    {"restore_two_paths", {"restore", "C:\\My", "s.bmp"}, command::mod_paths},
    {"capital_apply", {"Apply", "s.bmp", "A"}, command::other},
};

void PrintTo(const mod_case& c, std::ostream* out) { *out << c.name; }

class ModArgumentsTest : public testing::TestWithParam<mod_case> {};

TEST_P(ModArgumentsTest, GivesSheetAndFolders) {
    const mod_case& c = GetParam();
    const std::vector<std::string_view> args(c.args.begin(), c.args.end());
    const invocation run = parse_arguments(args);
    EXPECT_EQ(run.what, c.what);
    // Nothing is done for these two results, so their sheet and folders are left unchecked; the
    // defaults in such rows say nothing about the parser.
    if (run.what == command::mod_paths || run.what == command::other) return;
    EXPECT_EQ(run.sheet, c.sheet);
    EXPECT_EQ(run.folder, c.folder);
    EXPECT_EQ(run.mods, c.mods);
}

INSTANTIATE_TEST_SUITE_P(Cases, ModArgumentsTest, testing::ValuesIn(mod_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// A Windows command line, split as the player typed it.
struct command_line_case {
    const char* name;
    // The whole line, program name included, as split_command_line takes it; args leaves that name
    // out.
    std::string line;
    std::vector<std::string> args;
};

// A quote after a backslash still closes the argument, so "C:\Orvek\Tiles\" ends there with its
// backslash kept, and the next path stays separate. Two backslashes right before a quote become
// one, as in "C:\My Tiles\\", while the two that begin \\server\share stay, having no quote after
// them. Quotes are dropped wherever they stand and protect blanks between them; a pair with
// nothing inside gives an empty argument, and one left open runs to the end of the line.
const command_line_case command_line_cases[] = {
    {"program_only", R"(vemdra.exe)", {}},
    {"quoted_program", R"("C:\Program Files\vemdra.exe" extract)", {"extract"}},
    {"plain", R"(vemdra extract a\b.bmp Tiles)", {"extract", "a\\b.bmp", "Tiles"}},
    {"blanks_and_tabs", "vemdra  \t extract\t\ta.bmp   ", {"extract", "a.bmp"}},
    {"quoted_spaces",
     R"(vemdra extract "C:\My Sheets\T.bmp" "C:\My Tiles")",
     {"extract", "C:\\My Sheets\\T.bmp", "C:\\My Tiles"}},
    // A quoted folder that ends in a backslash: the runtime's rules would
    // give one argument, C:\Orvek\Tiles" C:\Orvek\T.bmp.
    {"folder_ending_in_backslash_then_sheet",
     R"(vemdra rebuild "C:\Orvek\Tiles\" "C:\Orvek\T.bmp")",
     {"rebuild", "C:\\Orvek\\Tiles\\", "C:\\Orvek\\T.bmp"}},
    {"folder_ending_in_backslash_then_spaced_path",
     R"(vemdra "C:\Orvek\Tiles\" "C:\My Sheets\T.bmp")",
     {"C:\\Orvek\\Tiles\\", "C:\\My Sheets\\T.bmp"}},
    {"folder_ending_in_backslash_last",
     R"(vemdra extract s.bmp "C:\Program Files\Tiles\")",
     {"extract", "s.bmp", "C:\\Program Files\\Tiles\\"}},
    {"drive_root", R"(vemdra "C:\")", {"C:\\"}},
    // A program that quotes a path ending in a backslash doubles it.
    {"doubled_backslash_before_quote",
     R"(vemdra extract "C:\My Tiles\\")",
     {"extract", "C:\\My Tiles\\"}},
    {"network_path", R"(vemdra \\server\share\T.bmp)", {"\\\\server\\share\\T.bmp"}},
    {"quotes_in_the_middle", R"(vemdra C:\"My Tiles"\x.bmp)", {"C:\\My Tiles\\x.bmp"}},
    {"empty_quoted", R"(vemdra "" x)", {"", "x"}},
    {"unclosed_quote", R"(vemdra "C:\My Tiles)", {"C:\\My Tiles"}},
    {"non_ascii",
     "vemdra \"C:\\Zo\u00eb\\Til\u00e9s_\u6f22\"",
     {"C:\\Zo\u00eb\\Til\u00e9s_\u6f22"}},
};

void PrintTo(const command_line_case& c, std::ostream* out) { *out << c.name; }

class CommandLineTest : public testing::TestWithParam<command_line_case> {};

TEST_P(CommandLineTest, SplitsAsTyped) {
    // Whole lists are compared, so an extra empty argument, say from trailing blanks, fails as
    // surely as a wrong one.
    EXPECT_EQ(split_command_line(GetParam().line), GetParam().args);
}

INSTANTIATE_TEST_SUITE_P(Lines, CommandLineTest, testing::ValuesIn(command_line_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// The usage text as players know it, byte for byte...
const char* const specified_usage =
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
    "(will default to Terrain96x48.bmp for tilesheet filename and current folder for output "
    "folder)\n"
    " e.g. C:\\> vemdra extract C:\\Program Files\\Orvek\\Graphics\\Terrain96x48.bmp C:\\Program "
    "Files\\Orvek\\Graphics\\Tiles\\\n"
    " e.g. C:\\> vemdra extract\n"
    "\nOR...\n\n"
    "Usage: vemdra rebuild <output tilesheet filename> <input folder of tiles>\n\n"
    "(input folder of tiles will default to the same folder as the tilesheet file name resides "
    "in)\n"
    " e.g. C:\\> vemdra rebuild C:\\Program Files\\Orvek\\Graphics\\Terrain96x48.bmp C:\\Program "
    "Files\\Orvek\\Graphics\\Tiles\\\n"
    " e.g. C:\\> vemdra rebuild .\\Terrain96x48.bmp\n"
    // Added below it: what came later.
    "\n"
    "vemdra index <tilesheet filename> <output picture>: a copy of the sheet with\n"
    "each tile's name over it (r03 c04 is tile_r03_c04.bmp); the picture defaults\n"
    "to the sheet's name with .index.bmp, beside it.\n"
    "vemdra --help shows this text, vemdra --version the version.\n";

// ...and after it, the paragraph for the commands for mods.
const std::string expected_usage =
    std::string(specified_usage) +
    "\nMods: vemdra apply <tilesheet> <mod folder> [<more mod folders>]\n"
    "      vemdra changes <tilesheet> <folder of tiles> [<new mod folder>]\n"
    "      vemdra restore <tilesheet>\n"
    "(apply paints a mod's tiles on the game's own sheet, kept the first time as\n"
    " <name>.original.bmp; changes lists the tiles that differ from it and copies them\n"
    " into a new mod folder; restore puts the game's own sheet back)\n";

// No command word: the usage text and status 0. A first argument that is not
// a command word: the same text, but status 2, so that a script stops.
struct usage_case {
    const char* name;
    std::vector<std::string> args;
    // The status is what tells a script an unknown word (2) from no argument at all (0), since the
    // printed text is the same for both.
    int status;
};

class UsageTest : public testing::TestWithParam<usage_case> {};

TEST_P(UsageTest, PrintsUsageToStandardError) {
    // An empty folder of the test's own, so that anything found in it afterwards was made by the
    // run.
    temp_folder work;
    const run_result result = run_vemdra(GetParam().args, {.folder = work.path});
    EXPECT_EQ(result.status, GetParam().status);
    EXPECT_EQ(result.err, expected_usage);
    // The text goes to standard error alone here; FlagTest expects the reverse for a flag that
    // asks for it.
    EXPECT_EQ(result.out, "");
    EXPECT_TRUE(file_names(work.path).empty()) << "usage must not touch files";
}

// Two near misses belong here: "help" without its dashes, and --help followed by another word.
// Both are unknown words with status 2, not requests for help. A sheet name typed without a
// command ends the same way.
INSTANTIATE_TEST_SUITE_P(Words, UsageTest,
                         testing::Values(usage_case{"no_arguments", {}, 0},
                                         usage_case{"capital_initial", {"Extract"}, 2},
                                         usage_case{"capitals_with_path", {"REBUILD", "x.bmp"}, 2},
                                         usage_case{"help", {"help"}, 2},
                                         usage_case{"help_then_a_word", {"--help", "x"}, 2},
                                         usage_case{"lower_case_v", {"-v"}, 2},
                                         usage_case{"missing_sheet_name", {"Terrain96x48.bmp"}, 2}),
                         [](const auto& info) { return std::string(info.param.name); });

// --help, -h and /? alone: the usage text on the standard output, status
// 0; --version and -V: the version. A file of the flag's name changes
// nothing (a drop names its files by their whole paths).
struct flag_run_case {
    const char* name;
    std::string flag;
    // Chooses the check on the output: true for the version line, matched by a pattern, false for
    // the usage text, compared exactly.
    bool version;
};

class FlagTest : public testing::TestWithParam<flag_run_case> {};

// Puts a picture under the flag's own name into the folder before the run, so that a program
// taking the flag for a path would find a real bitmap to work on. The run must still print its
// text, and the folder must hold the same names afterwards.
TEST_P(FlagTest, PrintsToStandardOutput) {
    const flag_run_case& c = GetParam();
    temp_folder work;
    std::vector<std::string> files;  // ("/?" can't be a file's name)
    if (c.flag.find('/') == std::string::npos) files.push_back(c.flag);
    for (const std::string& file : files) write_test_bitmap(work / file, 1000, 1500);
    const run_result result = run_vemdra({c.flag}, {.folder = work.path});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    if (c.version) {
        // 0.4.0, or 0.4.0-dev with the commit's first 12 hex digits when
        // built from a git checkout.
        const std::string release = std::string("vemdra ") + VEMDRA_PROJECT_VERSION;
        // The dots of the release are escaped, since a bare dot in a regular expression matches
        // any character: "0.4.0" becomes "0\.4\.0", which "0x4.0" does not match. Other special
        // characters are not escaped, so a version containing a plus sign would need more than
        // this.
        std::string pattern;
        for (char ch : release) pattern += ch == '.' ? std::string("\\.") : std::string(1, ch);
        // The whole output must match, line end included. After the release it may have nothing,
        // "-dev", or "-dev+" with exactly 12 lower-case hex digits; the digits without "-dev" do
        // not match.
        EXPECT_TRUE(
            std::regex_match(result.out, std::regex(pattern + "(-dev(\\+[0-9a-f]{12})?)?\n")))
            << result.out;
    } else {
        EXPECT_EQ(result.out, expected_usage);
    }
    // For "/?" the list is empty, so the folder must have stayed empty; for the other flags it
    // must hold the one picture and nothing else.
    EXPECT_EQ(file_names(work.path), files) << "the flag made files";
}

INSTANTIATE_TEST_SUITE_P(Flags, FlagTest,
                         testing::Values(flag_run_case{"help_long", "--help", false},
                                         flag_run_case{"help_short", "-h", false},
                                         flag_run_case{"help_windows", "/?", false},
                                         flag_run_case{"version_long", "--version", true},
                                         flag_run_case{"version_short", "-V", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// rebuild --watch: the flag is no path, wherever it stands among them.
struct watch_flag_case {
    const char* name;
    std::vector<std::string> args;
    command what;
    // Expected even where the command is refused: three_paths has too many paths and still reports
    // the flag as seen.
    bool watch;
    // The paths that remain once the flag is taken out, in the order typed. Where the command does
    // not know the flag, it stays among them.
    std::vector<std::string> paths;
};

void PrintTo(const watch_flag_case& c, std::ostream* out) { *out << c.name; }

// Only rebuild and apply take the flag out, and they do so before paths are counted: "rebuild
// --watch s.bmp Tiles" has two paths and is accepted, while three real paths are still too many.
// For extract and changes it is a path like any other, so "changes s.bmp --watch" has the two
// paths that command needs, with --watch as its folder of tiles.
const watch_flag_case watch_flag_cases[] = {
    {"first", {"rebuild", "--watch", "s.bmp", "Tiles"}, command::rebuild, true, {"s.bmp", "Tiles"}},
    {"last", {"rebuild", "s.bmp", "Tiles", "--watch"}, command::rebuild, true, {"s.bmp", "Tiles"}},
    {"alone", {"rebuild", "--watch"}, command::rebuild, true, {}},
    {"without", {"rebuild", "s.bmp", "Tiles"}, command::rebuild, false, {"s.bmp", "Tiles"}},
    {"three_paths",
     {"rebuild", "--watch", "a", "b", "c"},
     command::too_many_paths,
     true,
     {"a", "b", "c"}},
    {"extract_path", {"extract", "--watch"}, command::extract, false, {"--watch"}},
    {"apply",
     {"apply", "s.bmp", "--watch", "ModA", "ModB"},
     command::apply,
     true,
     {"s.bmp", "ModA", "ModB"}},
    {"changes_path",
     {"changes", "s.bmp", "--watch"},
     command::changes,
     false,
     {"s.bmp", "--watch"}},
};

class WatchFlagTest : public testing::TestWithParam<watch_flag_case> {};

// Looks at the command, the flag and the list of paths; which path becomes the sheet or the folder
// is left to the tables above.
TEST_P(WatchFlagTest, IsNoPath) {
    const watch_flag_case& c = GetParam();
    const std::vector<std::string_view> args(c.args.begin(), c.args.end());
    const invocation run = parse_arguments(args);
    EXPECT_EQ(run.what, c.what);
    EXPECT_EQ(run.watch, c.watch);
    EXPECT_EQ(run.paths, c.paths);
}

INSTANTIATE_TEST_SUITE_P(Cases, WatchFlagTest, testing::ValuesIn(watch_flag_cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
