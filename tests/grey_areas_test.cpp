// What a rebuilt sheet leaves grey, checked pixel by pixel against a model of
// the sheet written here from the sheet's geometry alone: a pixel is a tile's
// when it lies inside a cell (x and y off the grid lines, every 97 and 73
// pixels) whose tile is there, the right margin's when it lies beside the
// grid block's lowest rows within the margin, the bottom margin's when it
// lies below the grid block within the margin's width; anything else is
// grey. The same areas are what the rebuild compares in the sheet it
// replaces, so a sheet that differs there only is kept in the Trash.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstring>
#include <map>
#include <optional>
#include <vector>

#include "sheet/commands.hpp"
#include "test_support.hpp"

namespace {

using point = std::array<std::int32_t, 2>;  // x, y from the top left

struct grey_case {
    const char* name;
    bool all_tiles;            // the folder holds every tile but `tiles`, or only `tiles`
    std::vector<point> tiles;  // {row, column}
    std::int32_t right_width;  // 0: no Right.bmp
    std::int32_t right_height;
    std::int32_t bottom_width;  // 0: no Bottom.bmp
    std::int32_t bottom_height;
    bool margins_top_down;      // the margins store their top row first
    std::vector<point> probes;  // grey pixels where the replaced sheet differs
};

const grey_case grey_cases[] = {
    {"grid_lines", true, {}, 0, 0, 0, 0, false, {{500, 1460}, {873, 3}, {388, 700}, {10, 73}}},
    {"missing_cells",
     true,
     {{0, 2}, {19, 8}, {7, 0}},
     0,
     0,
     0,
     0,
     false,
     {{2 * 97 + 50, 30}, {8 * 97 + 96, 19 * 73 + 72}, {1, 7 * 73 + 1}}},
    {"short_right_margin",
     false,
     {{0, 0}, {19, 8}},
     27,
     100,
     0,
     0,
     false,
     {{880, 10}, {900, 1461 - 101}, {874, 0}}},
    {"narrow_bottom_margin",
     false,
     {{19, 0}},
     29,
     1461,
     500,
     10,
     false,
     {{902, 1470}, {500, 1461}, {700, 1465}}},
    {"top_down_margins",
     false,
     {{3, 4}},
     27,
     300,
     600,
     20,
     true,
     {{875, 1161 - 1}, {600, 1461}, {874 + 26, 5}}},
    {"no_margins_one_tile", false, {{0, 0}}, 0, 0, 0, 0, false, {{100, 30}, {873, 1460}}},
    {"tall_right_wide_bottom",
     true,
     {{10, 4}},
     27,
     1500,
     1000,
     15,
     false,
     {{4 * 97 + 1, 10 * 73 + 1}}},
};

void PrintTo(const grey_case& c, std::ostream* out) { *out << c.name; }

const std::uint8_t grey[3] = {127, 127, 127};

// A picture of the folder: its size and stored rows.
struct picture {
    std::int32_t width = 0, height = 0;
    bytes rows;
    const std::uint8_t* at(std::int32_t x, std::int32_t y) const {
        return pixel_at(rows.data(), row_stride(width), height, x, y);
    }
};

struct folder_pictures {
    std::map<point, picture> tiles;  // by {row, column}
    std::optional<picture> right, bottom;
};

// The pixel the model puts at (x, y) of the sheet, or none where it is grey.
const std::uint8_t* model_pixel(const folder_pictures& files, std::int32_t x, std::int32_t y) {
    if (y < 1461 && x < 874) {
        if (x % 97 == 0 || y % 73 == 0) return nullptr;
        const auto tile = files.tiles.find({y / 73, x / 97});
        return tile == files.tiles.end() ? nullptr : tile->second.at(x % 97 - 1, y % 73 - 1);
    }
    if (y < 1461) {
        if (!files.right) return nullptr;
        const std::int32_t from_top = y + files.right->height - 1461;
        if (from_top < 0 || x - 874 >= files.right->width) return nullptr;
        return files.right->at(x - 874, from_top);
    }
    if (!files.bottom || x >= files.bottom->width) return nullptr;
    return files.bottom->at(x, y - 1461);
}

picture write_picture(const fs::path& path, std::int32_t width, std::int32_t height,
                      std::uint32_t seed, bool top_down = false) {
    picture p{width, height, write_test_bitmap(path, width, height, seed)};
    if (top_down) store_top_down(path);
    return p;
}

folder_pictures write_folder(const grey_case& c, const fs::path& folder) {
    fs::create_directory(folder);
    folder_pictures files;
    for (std::int32_t r = 0; r < 20; ++r) {
        for (std::int32_t col = 0; col < 9; ++col) {
            const bool listed =
                std::find(c.tiles.begin(), c.tiles.end(), point{r, col}) != c.tiles.end();
            if (listed == c.all_tiles) continue;
            char name[32];
            std::snprintf(name, sizeof name, "tile_r%02d_c%02d.bmp", r, col);
            files.tiles[{r, col}] =
                write_picture(folder / name, 96, 72, static_cast<std::uint32_t>(r * 9 + col));
        }
    }
    if (c.right_width > 0)
        files.right = write_picture(folder / "Right.bmp", c.right_width, c.right_height, 500,
                                    c.margins_top_down);
    if (c.bottom_width > 0)
        files.bottom = write_picture(folder / "Bottom.bmp", c.bottom_width, c.bottom_height, 600,
                                     c.margins_top_down);
    return files;
}

// Rebuilds `sheet` from `folder` and returns the lines it printed (a margin
// reaching outside the sheet is reported, and the sheet written all the same).
std::string rebuild(const fs::path& sheet, const fs::path& folder) {
    testing::internal::CaptureStderr();
    rebuild_sheet(sheet.string(), folder.string());
    return testing::internal::GetCapturedStderr();
}

class GreyAreasTest : public testing::TestWithParam<grey_case> {};

TEST_P(GreyAreasTest, GreyExactlyWhereNoFileCovers) {
    const grey_case& c = GetParam();
    temp_folder work;
    const folder_pictures files = write_folder(c, work / "Tiles");
    rebuild(work / "out.bmp", work / "Tiles");
    const bytes file = read_file_bytes(work / "out.bmp");
    const decoded sheet = read_test_bitmap(work / "out.bmp");
    ASSERT_EQ(sheet.width, 874 + c.right_width);
    ASSERT_EQ(sheet.height, 1461 + c.bottom_height);
    const auto stride = static_cast<std::size_t>(row_stride(sheet.width));
    int wrong = 0;
    for (std::int32_t y = 0; y < sheet.height && wrong < 5; ++y) {
        for (std::int32_t x = 0; x < sheet.width && wrong < 5; ++x) {
            const std::uint8_t* want = model_pixel(files, x, y);
            const std::uint8_t* have =
                pixel_at(sheet.rows.data(), static_cast<std::int32_t>(stride), sheet.height, x, y);
            if (std::memcmp(have, want == nullptr ? grey : want, 3) != 0) {
                ++wrong;
                ADD_FAILURE() << "pixel (" << x << ", " << y << ") is "
                              << (want == nullptr ? "not grey" : "not the file's");
            }
        }
    }
    // The bytes that pad each stored row to a multiple of 4 are grey too.
    const std::size_t used = 3 * static_cast<std::size_t>(sheet.width);
    for (std::size_t row = 0; row < static_cast<std::size_t>(sheet.height); ++row) {
        for (std::size_t at = used; at < stride; ++at)
            ASSERT_EQ(file.at(54 + row * stride + at), 127) << "padding of stored row " << row;
    }
}

// The sheet being replaced differs from the new one in a single grey pixel:
// it holds what no file holds and is kept. Every file is newer than it, so
// the cells and margins (the player's new edits) are not compared: a
// difference in a pixel a file covers replaces it without keeping it.
TEST_P(GreyAreasTest, ReplacedSheetDifferingWhereGreyIsKept) {
    const grey_case& c = GetParam();
    temp_folder work;
    const folder_pictures files = write_folder(c, work / "Tiles");
    const fs::path sheet = work / "out.bmp";
    rebuild(sheet, work / "Tiles");
    const bytes rebuilt_file = read_file_bytes(sheet);
    const decoded rebuilt_sheet = read_test_bitmap(sheet);
    const std::int32_t stride = row_stride(rebuilt_sheet.width);
    const auto byte_of = [&](point p) {
        return 54 +
               static_cast<std::size_t>(rebuilt_sheet.height - 1 - p[1]) *
                   static_cast<std::size_t>(stride) +
               3 * static_cast<std::size_t>(p[0]);
    };
    // A covered pixel: the first of the sheet that the model gives a file.
    std::optional<point> covered;
    for (std::int32_t y = 0; y < rebuilt_sheet.height && !covered; ++y)
        for (std::int32_t x = 0; x < rebuilt_sheet.width && !covered; ++x)
            if (model_pixel(files, x, y) != nullptr) covered = point{x, y};
    ASSERT_TRUE(covered);
    struct replaced {
        point where;
        bool kept;
    };
    std::vector<replaced> rows{{*covered, false}};
    for (const point& p : c.probes) {
        ASSERT_EQ(model_pixel(files, p[0], p[1]), nullptr) << p[0] << ", " << p[1];
        rows.push_back({p, true});
    }
    const std::string kept_line = "The previous " + sheet.string() + " is in the Trash.\n";
    for (const replaced& row : rows) {
        bytes previous = rebuilt_file;
        previous[byte_of(row.where)] ^= 0x5A;
        write_file_bytes(sheet, previous);
        fs::last_write_time(sheet, fs::file_time_type::clock::now() - std::chrono::hours(1));
        const std::string err = rebuild(sheet, work / "Tiles");
        EXPECT_EQ(err.find(kept_line) != std::string::npos, row.kept)
            << "a replaced sheet differing at (" << row.where[0] << ", " << row.where[1] << ")\n"
            << err;
        EXPECT_EQ(read_file_bytes(sheet), rebuilt_file);
    }
}

INSTANTIATE_TEST_SUITE_P(Sheets, GreyAreasTest, testing::ValuesIn(grey_cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
