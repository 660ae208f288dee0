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
#include <array>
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

// The bitmap at `path` saved again as an 8-bit RGB PNG under `png`,
// Adam7-interlaced or not.
void save_as_png(const fs::path& path, const fs::path& png, bool interlaced = false) {
    const decoded picture = read_test_bitmap(path);
    png_picture p;
    p.width = picture.width;
    p.height = picture.height;
    p.interlaced = interlaced;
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

// A sheet of eight colours, black among them, in stretches of seven pixels,
// so that it can be stored with a colour table and run-length coded (black
// as skipped pixels), extracted into Tiles.
void make_few_colour_set(const fs::path& work) {
    static constexpr std::uint8_t colours[8][3] = {{0, 0, 0},     {200, 40, 40},  {40, 200, 40},
                                                   {40, 40, 200}, {220, 220, 30}, {30, 220, 220},
                                                   {120, 60, 10}, {250, 250, 250}};
    const auto stride = static_cast<std::size_t>(row_stride(sheet_width));
    bytes rows(stride * sheet_height);
    for (std::int32_t y = 0; y < sheet_height; ++y) {
        for (std::int32_t x = 0; x < sheet_width; ++x) {
            const std::uint8_t* c = colours[(x / 7 + y / 5) % 8];
            std::copy_n(c, 3,
                        rows.begin() + static_cast<std::ptrdiff_t>(
                                           static_cast<std::size_t>(y) * stride + 3 * x));
        }
    }
    write_file_bytes(work / "sheet.bmp", bitmap_file(sheet_width, sheet_height, rows));
    run_to_prepare(work, {"extract", "sheet.bmp", "Tiles"});
}

// The bitmap at `path` saved again with the same pixels, run-length coded
// with a colour table of 2^bits entries (RLE8 or RLE4): black stretches as
// skips (a delta code, or the end of the row), single pixels amid others as
// absolute runs, the rest as encoded runs.
void save_as_rle(const fs::path& path, std::uint32_t bits) {
    const decoded picture = read_test_bitmap(path);
    std::vector<std::array<std::uint8_t, 3>> table{{0, 0, 0}};
    const auto stride = static_cast<std::size_t>(row_stride(picture.width));
    const auto index_at = [&](std::int32_t x, std::int32_t row) {
        const std::uint8_t* p = picture.rows.data() + static_cast<std::size_t>(row) * stride +
                                3 * static_cast<std::size_t>(x);
        const std::array<std::uint8_t, 3> c{p[0], p[1], p[2]};
        auto at = std::find(table.begin(), table.end(), c);
        if (at == table.end()) at = table.insert(table.end(), c);
        return static_cast<std::uint8_t>(at - table.begin());
    };
    const auto packed = [&](std::uint8_t i) {
        return static_cast<std::uint8_t>(bits == 4 ? i << 4 | i : i);
    };
    bytes codes;
    for (std::int32_t row = 0; row < picture.height; ++row) {
        std::int32_t x = 0;
        while (x < picture.width) {
            const std::uint8_t i = index_at(x, row);
            std::int32_t n = 1;
            while (x + n < picture.width && n < 255 && index_at(x + n, row) == i) ++n;
            if (i == 0 && x + n == picture.width) break;  // the end of the row skips the rest
            if (i == 0) {
                codes.insert(codes.end(), {0, 2, static_cast<std::uint8_t>(n), 0});
            } else if (n == 1 && x + 3 <= picture.width && index_at(x + 1, row) != 0 &&
                       index_at(x + 2, row) != 0) {
                // Three stored pixels (padded to whole bytes and an even count).
                codes.insert(codes.end(), {0, 3});
                const std::uint8_t a = index_at(x, row), b = index_at(x + 1, row),
                                   c = index_at(x + 2, row);
                if (bits == 8) {
                    codes.insert(codes.end(), {a, b, c, 0});
                } else {
                    codes.insert(codes.end(), {static_cast<std::uint8_t>(a << 4 | b),
                                               static_cast<std::uint8_t>(c << 4)});
                }
                n = 3;
            } else {
                codes.insert(codes.end(), {static_cast<std::uint8_t>(n), packed(i)});
            }
            x += n;
        }
        codes.insert(codes.end(), {0, 0});
    }
    codes.insert(codes.end(), {0, 1});
    ASSERT_LE(table.size(), std::size_t{1} << bits) << path;
    const std::size_t entries = std::size_t{1} << bits;
    bytes file = bitmap_file(1, 1, bytes(4, 0));
    file.resize(54 + 4 * entries);
    for (std::size_t e = 0; e < table.size(); ++e)
        std::copy_n(table[e].begin(), 3, file.begin() + static_cast<std::ptrdiff_t>(54 + 4 * e));
    put_u32(file, 10, static_cast<std::uint32_t>(file.size()));
    file.insert(file.end(), codes.begin(), codes.end());
    put_u32(file, 2, static_cast<std::uint32_t>(file.size()));
    put_u32(file, 18, static_cast<std::uint32_t>(picture.width));
    put_u32(file, 22, static_cast<std::uint32_t>(picture.height));
    put_u16(file, 28, bits);
    put_u32(file, 30, bits == 8 ? 1 : 2);
    put_u32(file, 34, static_cast<std::uint32_t>(codes.size()));
    write_file_bytes(path, file);
}

// The bitmap at `path` saved again with the same colours as 32 bits a pixel
// with an alpha mask (a 56-byte header and bit fields), the alpha of pixel
// (x, y from the top) `alpha(x, y)`.
void save_with_alpha(const fs::path& path,
                     const std::function<std::uint8_t(std::int32_t, std::int32_t)>& alpha) {
    const decoded picture = read_test_bitmap(path);
    const auto stride = static_cast<std::size_t>(row_stride(picture.width));
    bytes file = alpha_mask_bitmap_head(picture.width, picture.height);
    for (std::int32_t r = 0; r < picture.height; ++r) {
        for (std::int32_t x = 0; x < picture.width; ++x) {
            const std::uint8_t* bgr = picture.rows.data() + static_cast<std::size_t>(r) * stride +
                                      3 * static_cast<std::size_t>(x);
            file.insert(file.end(), {bgr[0], bgr[1], bgr[2], alpha(x, picture.height - 1 - r)});
        }
    }
    put_u32(file, 2, static_cast<std::uint32_t>(file.size()));
    put_u32(file, 34, static_cast<std::uint32_t>(file.size() - 70));
    write_file_bytes(path, file);
}

std::uint8_t alpha_zero(std::int32_t, std::int32_t) { return 0; }
std::uint8_t alpha_full(std::int32_t, std::int32_t) { return 0xFF; }

// Paints a tile of the few-colour set (tile_r01_c01's pixels) as the mod
// Mod's tile_r00_c00 on sheet.bmp: the game's sheet is kept as
// sheet.original.bmp, and sheet.bmp is then the tool's own.
void apply_once(const fs::path& work) {
    make_few_colour_set(work);
    fs::create_directory(work / "Mod");
    fs::copy_file(work / "Tiles/tile_r01_c01.bmp", work / "Mod/tile_r00_c00.bmp");
    run_to_prepare(work, {"apply", "sheet.bmp", "Mod"});
}

struct memory_case {
    std::string name;
    // Makes the files the job replaces in the work folder, which holds
    // sheet.bmp and its tile set, Tiles.
    std::function<void(const fs::path& work)> prepare;
    std::vector<std::string> args;
    std::string err;
    std::vector<std::string> kept;  // what goes to the Trash
    int status = 0;                 // 1: the job is refused, and writes nothing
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
    // An interlaced PNG's rows are complete only after its last pass: it is
    // compared pass by pass.
    {"ExtractBesideAnInterlacedPngCopyOfTheBottomMargin",
     [](const fs::path& work) {
         save_as_png(work / "Tiles/Bottom.bmp", work / "Tiles/Bottom.png", true);
     },
     {"extract", "sheet.bmp", "Tiles"},
     "1 other copy (Bottom.png) was moved to the Trash.\nDone!\n",
     {"Bottom.png"}},
    {"ExtractOverMarginsSavedAsRle8",
     [](const fs::path& work) {
         make_few_colour_set(work);
         save_as_rle(work / "Tiles/Bottom.bmp", 8);
         save_as_rle(work / "Tiles/Right.bmp", 8);
     },
     {"extract", "sheet.bmp", "Tiles"},
     "Done!\n",
     {}},
    {"ExtractOverMarginsTouchedUpInTheirTopRowAndSavedAsRle4",
     [](const fs::path& work) {
         make_few_colour_set(work);
         touch_up_top_row(work / "Tiles/Bottom.bmp");
         touch_up_top_row(work / "Tiles/Right.bmp");
         save_as_rle(work / "Tiles/Bottom.bmp", 4);
         save_as_rle(work / "Tiles/Right.bmp", 4);
     },
     {"extract", "sheet.bmp", "Tiles"},
     "Bottom.bmp and Right.bmp of Tiles were replaced; their previous versions are in the "
     "Trash.\nDone!\n",
     {"Bottom.bmp", "Right.bmp"}},
    {"ExtractOverMarginsSavedWithAnAlphaMaskOfZeros",
     [](const fs::path& work) {
         save_with_alpha(work / "Tiles/Bottom.bmp", alpha_zero);
         save_with_alpha(work / "Tiles/Right.bmp", alpha_zero);
     },
     {"extract", "sheet.bmp", "Tiles"},
     "Done!\n",
     {}},
    {"ExtractOverMarginsTouchedUpInTheirTopRowWithAnAlphaMask",
     [](const fs::path& work) {
         touch_up_top_row(work / "Tiles/Bottom.bmp");
         touch_up_top_row(work / "Tiles/Right.bmp");
         save_with_alpha(work / "Tiles/Bottom.bmp", alpha_full);
         save_with_alpha(work / "Tiles/Right.bmp", alpha_full);
     },
     {"extract", "sheet.bmp", "Tiles"},
     "Bottom.bmp and Right.bmp of Tiles were replaced; their previous versions are in the "
     "Trash.\nDone!\n",
     {"Bottom.bmp", "Right.bmp"}},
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
    {"RebuildOverTheSameSheetSavedAsInterlacedPng",
     [](const fs::path& work) {
         run_to_prepare(work, {"rebuild", "out.bmp", "Tiles"});
         save_as_png(work / "out.bmp", work / "out.png", true);
         make_newest(work / "out.png");
     },
     {"rebuild", "out.png", "Tiles"},
     "Done!\n",
     {}},
    {"RebuildOverASheetTouchedUpInItsTopRowSavedAsInterlacedPng",
     [](const fs::path& work) {
         run_to_prepare(work, {"rebuild", "out.bmp", "Tiles"});
         touch_up_top_row(work / "out.bmp");
         save_as_png(work / "out.bmp", work / "out.png", true);
         make_newest(work / "out.png");
     },
     {"rebuild", "out.png", "Tiles"},
     "The previous out.png is in the Trash.\nDone!\n",
     {"out.png"}},
    {"RebuildWithAnInterlacedPngRightMargin",
     [](const fs::path& work) {
         save_as_png(work / "Tiles/Right.bmp", work / "Tiles/Right.png", true);
         fs::remove(work / "Tiles/Right.bmp");
     },
     {"rebuild", "out.bmp", "Tiles"},
     "Done!\n",
     {}},
    {"RebuildOverTheSameSheetSavedAsRle8",
     [](const fs::path& work) {
         make_few_colour_set(work);
         run_to_prepare(work, {"rebuild", "out.bmp", "Tiles"});
         save_as_rle(work / "out.bmp", 8);
         make_newest(work / "out.bmp");
     },
     {"rebuild", "out.bmp", "Tiles"},
     "Done!\n",
     {}},
    {"RebuildOverASheetTouchedUpInItsTopRowAndSavedAsRle4",
     [](const fs::path& work) {
         make_few_colour_set(work);
         run_to_prepare(work, {"rebuild", "out.bmp", "Tiles"});
         touch_up_top_row(work / "out.bmp");
         save_as_rle(work / "out.bmp", 4);
         make_newest(work / "out.bmp");
     },
     {"rebuild", "out.bmp", "Tiles"},
     "The previous out.bmp is in the Trash.\nDone!\n",
     {"out.bmp"}},
    {"RebuildOverTheSameSheetSavedWithAnAlphaMask",
     [](const fs::path& work) {
         run_to_prepare(work, {"rebuild", "out.bmp", "Tiles"});
         save_with_alpha(work / "out.bmp", alpha_full);
         make_newest(work / "out.bmp");
     },
     {"rebuild", "out.bmp", "Tiles"},
     "Done!\n",
     {}},
    {"RebuildOverASheetTouchedUpInItsTopRowWithAnAlphaMaskOfZeros",
     [](const fs::path& work) {
         run_to_prepare(work, {"rebuild", "out.bmp", "Tiles"});
         touch_up_top_row(work / "out.bmp");
         save_with_alpha(work / "out.bmp", alpha_zero);
         make_newest(work / "out.bmp");
     },
     {"rebuild", "out.bmp", "Tiles"},
     "The previous out.bmp is in the Trash.\nDone!\n",
     {"out.bmp"}},
    {"RebuildWithARightMarginWithAnAlphaMaskOfZeros",
     [](const fs::path& work) { save_with_alpha(work / "Tiles/Right.bmp", alpha_zero); },
     {"rebuild", "out.bmp", "Tiles"},
     "Done!\n",
     {}},
    {"RebuildWithARightMarginTransparentInItsTopRowsOnly",
     [](const fs::path& work) {
         // The rows are read from the bottom up: the top ones come last.
         save_with_alpha(work / "Tiles/Right.bmp", [](std::int32_t x, std::int32_t y) {
             return static_cast<std::uint8_t>((y == 0 && x == 7) || (y == 3 && x == 2) ? 0x80
                                                                                       : 0xFF);
         });
     },
     {"rebuild", "out.bmp", "Tiles"},
     "Error: Tiles/Bottom.bmp is 3000 x 2539, but without Tiles/Right.bmp the sheet is 874 wide; "
     "only its left 874 x 2539 is used.\n"
     "Error: Can't use Tiles/Right.bmp: 2 of its pixels are transparent (the first at x 7, y 0 "
     "from the top left); the sheet has no transparency, so fill them with a colour and save "
     "again.\nError: out.bmp was not written; fix or remove the files above and run again.\n",
     {},
     1},
    {"ApplyOverTheSameSheetSavedAsRle8",
     [](const fs::path& work) {
         apply_once(work);
         save_as_rle(work / "sheet.bmp", 8);
     },
     {"apply", "sheet.bmp", "Mod"},
     "sheet.bmp: 1 tile from Mod painted on the original.\nDone!\n",
     {}},
    {"ApplyOverASheetTouchedUpInItsTopRowAndSavedAsRle4",
     [](const fs::path& work) {
         apply_once(work);
         touch_up_top_row(work / "sheet.bmp");
         save_as_rle(work / "sheet.bmp", 4);
     },
     {"apply", "sheet.bmp", "Mod"},
     "The previous sheet.bmp is in the Trash.\nsheet.bmp: 1 tile from Mod painted on the "
     "original.\nDone!\n",
     {"sheet.bmp"}},
    {"ApplyOverTheSameSheetSavedWithAnAlphaMask",
     [](const fs::path& work) {
         apply_once(work);
         save_with_alpha(work / "sheet.bmp", alpha_full);
     },
     {"apply", "sheet.bmp", "Mod"},
     "sheet.bmp: 1 tile from Mod painted on the original.\nDone!\n",
     {}},
    {"ApplyOverTheSameSheetSavedAsInterlacedPng",
     [](const fs::path& work) {
         apply_once(work);
         save_as_png(work / "sheet.bmp", work / "sheet.bmp", true);
     },
     {"apply", "sheet.bmp", "Mod"},
     "sheet.bmp: 1 tile from Mod painted on the original.\nDone!\n",
     {}},
    {"ApplyOverASheetTouchedUpInItsTopRowSavedAsInterlacedPng",
     [](const fs::path& work) {
         apply_once(work);
         touch_up_top_row(work / "sheet.bmp");
         save_as_png(work / "sheet.bmp", work / "sheet.bmp", true);
     },
     {"apply", "sheet.bmp", "Mod"},
     "The previous sheet.bmp is in the Trash.\nsheet.bmp: 1 tile from Mod painted on the "
     "original.\nDone!\n",
     {"sheet.bmp"}},
    {"ApplyOverASheetTouchedUpInItsTopRowSavedTopDown",
     [](const fs::path& work) {
         apply_once(work);
         touch_up_top_row(work / "sheet.bmp");
         save_top_down(work / "sheet.bmp");
     },
     {"apply", "sheet.bmp", "Mod"},
     "The previous sheet.bmp is in the Trash.\nsheet.bmp: 1 tile from Mod painted on the "
     "original.\nDone!\n",
     {"sheet.bmp"}},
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
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(trashed(), c.kept);
    // The new files are in place whatever was kept: the margins as the
    // sheet has them, the sheet again with grey grid lines, or the
    // original with the mod's tile painted on it; a refused job writes
    // nothing.
    const decoded sheet = read_test_bitmap(work / "sheet.bmp");
    if (c.status != 0) {
        EXPECT_FALSE(fs::exists(work / c.args[1]));
    } else if (c.args[0] == "extract") {
        EXPECT_TRUE(holds_part_of(work / "Tiles/Right.bmp", sheet, grid_width, 0));
        EXPECT_TRUE(holds_part_of(work / "Tiles/Bottom.bmp", sheet, 0, grid_height));
    } else if (c.args[0] == "apply") {
        const decoded original = read_test_bitmap(work / "sheet.original.bmp");
        EXPECT_TRUE(
            holds_part_of(work / "sheet.bmp", original, 0, 0, [](std::int32_t x, std::int32_t y) {
                return x >= 1 && x <= tile_width && y >= 1 && y <= tile_height;
            }));
        EXPECT_TRUE(holds_part_of(work / "Mod/tile_r00_c00.bmp", sheet, 1, 1));
    } else {
        EXPECT_TRUE(holds_part_of(work / c.args[1], sheet, 0, 0, on_grid_line));
    }
}

INSTANTIATE_TEST_SUITE_P(Jobs, OverExistingMemoryTest, testing::ValuesIn(memory_cases),
                         [](const testing::TestParamInfo<memory_case>& info) {
                             return info.param.name;
                         });

}  // namespace
