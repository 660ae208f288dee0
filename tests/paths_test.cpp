// Paths taken apart: the folder that holds what a path names, and its name.
#include "platform/paths.hpp"

#include <gtest/gtest.h>

#include <string>

#include "platform/platform.hpp"

namespace {

// Checks folder_in_path and name_in_path against a table of paths, each row run as its own test.
// Rows marked windows_only are compared with their expected parts only where the platform's
// separator is a backslash; elsewhere just the name is checked, against a cut at the last '/'.
struct path_case {
    const char* name;
    std::string path, folder, last;
    bool windows_only = false;  // a '\' is a separator only there
};

// A root keeps its separator ("/", "C:\"), other folders lose theirs, and a path without one gives
// ".".
const path_case path_cases[] = {
    {"bare_name", "Terrain96x48.bmp", ".", "Terrain96x48.bmp"},
    {"in_a_folder", "Graphics/Terrain96x48.bmp", "Graphics", "Terrain96x48.bmp"},
    {"folders_deep", "Orvek/Graphics/Tiles", "Orvek/Graphics", "Tiles"},
    {"at_the_root", "/Terrain96x48.bmp", "/", "Terrain96x48.bmp"},
    {"folder_ends_in_separator", "Graphics/Tiles/", "Graphics/Tiles", ""},
    {"dot_in_folder", "Mods.v2/Terrain96x48", "Mods.v2", "Terrain96x48"},
    {"backslash", "Graphics\\Terrain96x48.bmp", "Graphics", "Terrain96x48.bmp", true},
    {"both_separators", "Orvek/Graphics\\Tiles", "Orvek/Graphics", "Tiles", true},
    {"drive_root", "C:\\Terrain96x48.bmp", "C:\\", "Terrain96x48.bmp", true},
    {"drive_folder", "C:\\Orvek\\Terrain96x48.bmp", "C:\\Orvek", "Terrain96x48.bmp", true},
    {"share", "\\\\pc\\share\\Terrain96x48.bmp", "\\\\pc\\share", "Terrain96x48.bmp", true},
};

class PathPartsTest : public testing::TestWithParam<path_case> {};

TEST_P(PathPartsTest, FolderAndNameAreCutAtTheLastSeparator) {
    const path_case& c = GetParam();
    // With no '/', rfind gives npos and adding 1 wraps to 0, so the whole path is expected;
    // "Orvek/Graphics\Tiles" gives "Graphics\Tiles".
    if (c.windows_only && path_separator != '\\') {
        // Elsewhere a '\' is part of a name.
        EXPECT_EQ(name_in_path(c.path), c.path.substr(c.path.rfind('/') + 1));
        return;
    }
    EXPECT_EQ(folder_in_path(c.path), c.folder);
    EXPECT_EQ(name_in_path(c.path), c.last);
}

// The row's name becomes part of the test's name, so it must be unique, without spaces or
// punctuation other than underscores.
INSTANTIATE_TEST_SUITE_P(Paths, PathPartsTest, testing::ValuesIn(path_cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
