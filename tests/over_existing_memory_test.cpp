// Memory of the jobs that replace existing files: before a file is replaced
// the earlier one is compared with the new pixels, a band of rows at a
// time, never read whole beside them. Each job runs under an address-space
// limit of the sheet's pixels plus 16 MiB plus what the program itself
// maps; the earlier files differ from the new ones (if at all) in their top
// row, so that every band is read.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "png_writer.hpp"
#include "sheet/layout.hpp"
#include "test_support.hpp"

namespace {

// A sheet large enough that an earlier file held whole beside it (its
// 3000 x 2539 Bottom.bmp, 22.9 MB, or the whole earlier sheet) passes the
// limit, while bands of a few MB do not.
constexpr std::int32_t sheet_width = 3000;
constexpr std::int32_t sheet_height = 4000;

// The address space the program maps whatever it reads (its code, the C
// and C++ libraries, its stack, the allocator's arenas): a rebuild of a
// 1000 x 1500 sheet (4.3 MiB of pixels) runs in 16 MiB of it.
constexpr std::uint64_t program_itself = std::uint64_t{12} << 20;

#ifdef VEMDRA_TEST_ASAN
// AddressSanitizer reserves terabytes of address space for its shadow
// memory: there the limit is left out.
const std::uint64_t memory_limit = 0;
#else
const std::uint64_t memory_limit =
    pixel_bytes(sheet_width, sheet_height) + (std::uint64_t{16} << 20) + program_itself;
#endif

std::vector<std::string> trashed() {
    if (!fs::exists(trash_folder() / "files")) return {};
    return file_names(trash_folder() / "files");
}

// Runs vemdra without a limit, for the files a case starts from.
void run_to_prepare(const fs::path& work, const std::vector<std::string>& args) {
    run_options options;
    options.folder = work;
    const run_result run = run_vemdra(args, options);
    ASSERT_EQ(run.status, 0) << run.err;
}

// Changes the top left pixel of the bitmap at `path`, as a touch-up would.
void touch_up_top_row(const fs::path& path) {
    decoded picture = read_test_bitmap(path);
    const std::size_t top = static_cast<std::size_t>(picture.height - 1) *
                            static_cast<std::size_t>(row_stride(picture.width));
    picture.rows[top] ^= 0xFF;
    write_file_bytes(path, bitmap_file(picture.width, picture.height, picture.rows));
}

// The bitmap at `path` saved again as an 8-bit RGB PNG under `png`.
void save_as_png(const fs::path& path, const fs::path& png) {
    const decoded picture = read_test_bitmap(path);
    png_picture p;
    p.width = picture.width;
    p.height = picture.height;
    p.samples.resize(static_cast<std::size_t>(p.width) * static_cast<std::size_t>(p.height) * 3);
    for (std::int32_t y = 0; y < p.height; ++y) {
        for (std::int32_t x = 0; x < p.width; ++x) {
            const std::uint8_t* bgr =
                pixel_at(picture.rows.data(), row_stride(p.width), p.height, x, y);
            for (int c = 0; c < 3; ++c) p.sample(x, y, c) = bgr[2 - c];
        }
    }
    write_file_bytes(png, encode_png(p));
}

// The bitmap at `path` saved again with the same pixels, its rows stored
// top row first (a negative height).
void save_top_down(const fs::path& path) {
    const decoded picture = read_test_bitmap(path);
    const auto stride = static_cast<std::size_t>(row_stride(picture.width));
    bytes rows(picture.rows.size());
    for (std::size_t r = 0; r < static_cast<std::size_t>(picture.height); ++r)
        std::copy_n(picture.rows.begin() + static_cast<std::ptrdiff_t>(r * stride), stride,
                    rows.end() - static_cast<std::ptrdiff_t>((r + 1) * stride));
    bytes file = bitmap_file(picture.width, picture.height, rows);
    put_u32(file, 22, static_cast<std::uint32_t>(-picture.height));
    write_file_bytes(path, file);
}

// The bitmap at `path` saved again with the same pixels as 32 bits a pixel
// (blue, green, red and an unused byte), as some editors save.
void save_as_32_bit(const fs::path& path) {
    const decoded picture = read_test_bitmap(path);
    const auto stride = static_cast<std::size_t>(row_stride(picture.width));
    const auto wide = 4 * static_cast<std::size_t>(picture.width);
    bytes file = bitmap_file(1, 1, bytes(4, 0));
    file.resize(54);
    for (std::size_t r = 0; r < static_cast<std::size_t>(picture.height); ++r) {
        for (std::size_t x = 0; x < static_cast<std::size_t>(picture.width); ++x) {
            const std::uint8_t* bgr = picture.rows.data() + r * stride + 3 * x;
            file.insert(file.end(), {bgr[0], bgr[1], bgr[2], 0x55});
        }
    }
    put_u32(file, 2, static_cast<std::uint32_t>(file.size()));
    put_u32(file, 18, static_cast<std::uint32_t>(picture.width));
    put_u32(file, 22, static_cast<std::uint32_t>(picture.height));
    put_u16(file, 28, 32);
    put_u32(file, 34, static_cast<std::uint32_t>(wide * static_cast<std::size_t>(picture.height)));
    write_file_bytes(path, file);
}

// Makes `path` look saved after every file of the tile set.
void make_newest(const fs::path& path) {
    const timespec later[2] = {{0, UTIME_OMIT}, {::time(nullptr) + 60, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), later, 0), 0);
}

struct memory_case {
    std::string name;
    // Makes the files the job replaces in the work folder, which holds
    // sheet.bmp and its tile set, Tiles.
    std::function<void(const fs::path& work)> prepare;
    std::vector<std::string> args;
    std::string err;
    std::vector<std::string> kept;  // what goes to the Trash
};

const std::vector<memory_case> memory_cases = {
    {"ExtractOverAnUnchangedSet",
     [](const fs::path&) {},
     {"extract", "sheet.bmp", "Tiles"},
     "Done!\n",
     {}},
    {"ExtractOverMarginsTouchedUpInTheirTopRow",
     [](const fs::path& work) {
         touch_up_top_row(work / "Tiles/Bottom.bmp");
         touch_up_top_row(work / "Tiles/Right.bmp");
     },
     {"extract", "sheet.bmp", "Tiles"},
     "Bottom.bmp and Right.bmp of Tiles were replaced; their previous versions are in the "
     "Trash.\nDone!\n",
     {"Bottom.bmp", "Right.bmp"}},
    {"ExtractOverMarginsSavedTopDown",
     [](const fs::path& work) {
         save_top_down(work / "Tiles/Bottom.bmp");
         save_top_down(work / "Tiles/Right.bmp");
     },
     {"extract", "sheet.bmp", "Tiles"},
     "Done!\n",
     {}},
    {"ExtractOverMarginsSavedTopDownAndTouchedUp",
     [](const fs::path& work) {
         touch_up_top_row(work / "Tiles/Bottom.bmp");
         save_top_down(work / "Tiles/Bottom.bmp");
     },
     {"extract", "sheet.bmp", "Tiles"},
     "Bottom.bmp of Tiles was replaced; its previous version is in the Trash.\nDone!\n",
     {"Bottom.bmp"}},
    {"ExtractOverMarginsSavedAs32Bit",
     [](const fs::path& work) {
         save_as_32_bit(work / "Tiles/Bottom.bmp");
         save_as_32_bit(work / "Tiles/Right.bmp");
     },
     {"extract", "sheet.bmp", "Tiles"},
     "Done!\n",
     {}},
    {"ExtractBesideAPngCopyOfTheBottomMargin",
     [](const fs::path& work) {
         save_as_png(work / "Tiles/Bottom.bmp", work / "Tiles/Bottom.png");
     },
     {"extract", "sheet.bmp", "Tiles"},
     "1 other copy (Bottom.png) was moved to the Trash.\nDone!\n",
     {"Bottom.png"}},
    {"RebuildOverAnUnchangedSheet",
     [](const fs::path& work) {
         run_to_prepare(work, {"rebuild", "out.bmp", "Tiles"});
         make_newest(work / "out.bmp");
     },
     {"rebuild", "out.bmp", "Tiles"},
     "Done!\n",
     {}},
    {"RebuildOverASheetTouchedUpInItsTopRow",
     [](const fs::path& work) {
         run_to_prepare(work, {"rebuild", "out.bmp", "Tiles"});
         touch_up_top_row(work / "out.bmp");
         make_newest(work / "out.bmp");
     },
     {"rebuild", "out.bmp", "Tiles"},
     "The previous out.bmp is in the Trash.\nDone!\n",
     {"out.bmp"}},
    {"RebuildOverTheSameSheetSavedTopDown",
     [](const fs::path& work) {
         run_to_prepare(work, {"rebuild", "out.bmp", "Tiles"});
         save_top_down(work / "out.bmp");
         make_newest(work / "out.bmp");
     },
     {"rebuild", "out.bmp", "Tiles"},
     "Done!\n",
     {}},
    {"RebuildOverASheetSavedTopDownAndTouchedUp",
     [](const fs::path& work) {
         run_to_prepare(work, {"rebuild", "out.bmp", "Tiles"});
         touch_up_top_row(work / "out.bmp");
         save_top_down(work / "out.bmp");
         make_newest(work / "out.bmp");
     },
     {"rebuild", "out.bmp", "Tiles"},
     "The previous out.bmp is in the Trash.\nDone!\n",
     {"out.bmp"}},
    {"RebuildOverTheSameSheetSavedAsPng",
     [](const fs::path& work) {
         run_to_prepare(work, {"rebuild", "out.bmp", "Tiles"});
         save_as_png(work / "out.bmp", work / "out.png");
         make_newest(work / "out.png");
     },
     {"rebuild", "out.png", "Tiles"},
     "Done!\n",
     {}},
};

// True when the picture at `path` holds the pixels of `sheet` from (x, y)
// on (from the top left), `skip(x, y)` aside (x, y of the sheet).
bool holds_part_of(const fs::path& path, const decoded& sheet, std::int32_t x, std::int32_t y,
                   const std::function<bool(std::int32_t, std::int32_t)>& skip = {}) {
    const decoded part = read_test_bitmap(path);
    for (std::int32_t py = 0; py < part.height; ++py) {
        for (std::int32_t px = 0; px < part.width; ++px) {
            if (skip && skip(x + px, y + py)) continue;
            const std::uint8_t* was =
                pixel_at(sheet.rows.data(), row_stride(sheet.width), sheet.height, x + px, y + py);
            const std::uint8_t* now =
                pixel_at(part.rows.data(), row_stride(part.width), part.height, px, py);
            if (!std::equal(was, was + 3, now)) {
                ADD_FAILURE() << path << " differs from the sheet at x " << px << ", y " << py;
                return false;
            }
        }
    }
    return true;
}

bool on_grid_line(std::int32_t x, std::int32_t y) {
    return x < grid_width && y < grid_height && (x % column_pitch == 0 || y % row_pitch == 0);
}

class OverExistingMemoryTest : public testing::TestWithParam<memory_case> {};

TEST_P(OverExistingMemoryTest, ComparesTheEarlierFileInBands) {
    const memory_case& c = GetParam();
    temp_folder work;
    fs::remove_all(trash_folder());
    write_test_bitmap(work / "sheet.bmp", sheet_width, sheet_height, 5);
    run_to_prepare(work.path, {"extract", "sheet.bmp", "Tiles"});
    c.prepare(work.path);
    fs::remove_all(trash_folder());

    run_options options;
    options.folder = work.path;
    options.memory_limit = memory_limit;
    const run_result run = run_vemdra(c.args, options);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(trashed(), c.kept);
    // The new files are in place whatever was kept: the margins as the
    // sheet has them, or the sheet again with grey grid lines.
    const decoded sheet = read_test_bitmap(work / "sheet.bmp");
    if (c.args[0] == "extract") {
        EXPECT_TRUE(holds_part_of(work / "Tiles/Right.bmp", sheet, grid_width, 0));
        EXPECT_TRUE(holds_part_of(work / "Tiles/Bottom.bmp", sheet, 0, grid_height));
    } else {
        EXPECT_TRUE(holds_part_of(work / c.args[1], sheet, 0, 0, on_grid_line));
    }
}

INSTANTIATE_TEST_SUITE_P(Jobs, OverExistingMemoryTest, testing::ValuesIn(memory_cases),
                         [](const testing::TestParamInfo<memory_case>& info) {
                             return info.param.name;
                         });

}  // namespace
