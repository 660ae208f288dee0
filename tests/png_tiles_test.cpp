// PNG pictures as players bring them, run as processes: tiles and margins
// re-saved as PNG by an editor, a sheet saved as PNG, an extract run again
// over a tile kept as PNG, and transparency, which the sheet can't hold.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "png_writer.hpp"
#include "sheet/layout.hpp"
#include "test_support.hpp"

namespace {

// A work folder with the game's 1000 x 1500 sheet and its tile set, as
// extract made it.
struct tile_set_work {
    temp_folder work;

    tile_set_work() {
        fs::remove_all(trash_folder());
        write_test_bitmap(work / "Terrain96x48.bmp", 1000, 1500, 6);
        EXPECT_EQ(run({"extract", "Terrain96x48.bmp", "Tiles"}).err, "Done!\n");
    }
    fs::path operator/(const std::string& name) const { return work / name; }
    run_result run(const std::vector<std::string>& args) const {
        return run_vemdra(args, {.folder = work.path});
    }
};

// The same pixels saved in four PNG kinds editors write: 8-bit RGBA with
// every alpha 255, 8-bit RGB, 16-bit RGB, and RGB interlaced.
bytes png_kind(int kind, std::int32_t width, std::int32_t height, std::uint32_t seed) {
    png_picture p = test_png_picture(width, height, seed, kind == 0);
    if (kind == 2) {
        p.depth = 16;
        for (std::uint16_t& sample : p.samples) sample = static_cast<std::uint16_t>(sample * 257);
    }
    p.interlaced = kind == 3;
    return encode_png(p);
}

// Edited tiles and a margin saved as PNG (the BMP deleted, as a player who
// saves in another format does) give, byte for byte, the sheet that the same
// edits saved as BMP give.
TEST(PngTilesTest, TilesAndMarginsSavedAsPngGiveTheSheetOfTheSameBitmaps) {
    tile_set_work as_png, as_bmp;
    for (int kind = 0; kind < 4; ++kind) {
        const auto seed = static_cast<std::uint32_t>(200 + kind);
        fs::remove(as_png / "Tiles" / tile_name(kind, 2 * kind));
        write_file_bytes(
            as_png / "Tiles" /
                ("tile_r0" + std::to_string(kind) + "_c0" + std::to_string(2 * kind) + ".png"),
            png_kind(kind, 96, 72, seed));
        write_test_bitmap(as_bmp / "Tiles" / tile_name(kind, 2 * kind), 96, 72, seed);
    }
    fs::remove(as_png / "Tiles" / "Right.bmp");
    write_file_bytes(as_png / "Tiles" / "Right.png", png_kind(0, 126, 1461, 300));
    write_test_bitmap(as_bmp / "Tiles" / "Right.bmp", 126, 1461, 300);

    const run_result png_run = as_png.run({"rebuild", "Out.bmp", "Tiles"});
    const run_result bmp_run = as_bmp.run({"rebuild", "Out.bmp", "Tiles"});
    EXPECT_EQ(png_run.status, 0) << png_run.err;
    EXPECT_EQ(png_run.err, "Done!\n");
    EXPECT_EQ(bmp_run.err, "Done!\n");
    const bytes from_png = read_file_bytes(as_png / "Out.bmp");
    const bytes from_bmp = read_file_bytes(as_bmp / "Out.bmp");
    EXPECT_EQ(from_png.size(), 54 + static_cast<std::size_t>(row_stride(1000)) * 1500);
    EXPECT_TRUE(from_png == from_bmp) << "the sheets differ";
    // And the edit is in it: tile row 3, column 6, its top left pixel.
    const decoded sheet = read_test_bitmap(as_png / "Out.bmp");
    const bytes tile = test_pixels(96, 72, 203);
    EXPECT_EQ(std::memcmp(
                  pixel_at(sheet.rows.data(), row_stride(1000), 1500, tile_x(6), 3 * row_pitch + 1),
                  pixel_at(tile.data(), row_stride(96), 72, 0, 0), 3 * 96),
              0);
}

// Extract typed again over a set whose tile is now a PNG: the new BMP is
// written, the PNG (the player's edit) goes to the Trash, and the set stays
// one a rebuild takes, not one with two files for a tile.
TEST(PngTilesTest, ExtractAgainPutsATileKeptAsPngInTheTrash) {
    tile_set_work set;
    fs::remove(set / "Tiles" / "tile_r02_c03.bmp");
    const bytes edit = test_png(96, 72, 77);
    write_file_bytes(set / "Tiles" / "tile_r02_c03.png", edit);
    const bytes right = read_file_bytes(set / "Tiles" / "Right.bmp");
    fs::rename(set / "Tiles" / "Right.bmp", set / "Tiles" / "RIGHT.BMP");

    const run_result again = set.run({"extract", "Terrain96x48.bmp", "Tiles"});
    EXPECT_EQ(again.status, 0);
    // RIGHT.BMP holds the pixels written to Right.bmp: a copy, not an edit.
    EXPECT_EQ(again.err,
              "1 other copy (RIGHT.BMP) was moved to the Trash.\n"
              "1 edited tile of Tiles was replaced; its previous version is in the Trash.\n"
              "Done!\n");
    EXPECT_FALSE(fs::exists(set / "Tiles" / "tile_r02_c03.png"));
    EXPECT_FALSE(fs::exists(set / "Tiles" / "RIGHT.BMP"));
    EXPECT_TRUE(fs::exists(set / "Tiles" / "tile_r02_c03.bmp"));
    EXPECT_TRUE(read_file_bytes(trash_folder() / "files" / "tile_r02_c03.png") == edit);
    EXPECT_TRUE(read_file_bytes(trash_folder() / "files" / "RIGHT.BMP") == right);

    const run_result rebuilt = set.run({"rebuild", "Out.bmp", "Tiles"});
    EXPECT_EQ(rebuilt.status, 0);
    EXPECT_EQ(rebuilt.err, "Done!\n");
    // The tile is the sheet's again, as the new BMP has it.
    const decoded out = read_test_bitmap(set / "Out.bmp");
    const decoded game = read_test_bitmap(set / "Terrain96x48.bmp");
    ASSERT_EQ(out.width, 1000);
    for (std::int32_t y = 2 * row_pitch + 1; y < 3 * row_pitch; ++y)
        EXPECT_EQ(
            std::memcmp(pixel_at(out.rows.data(), row_stride(1000), 1500, tile_x(3), y),
                        pixel_at(game.rows.data(), row_stride(1000), 1500, tile_x(3), y), 3 * 96),
            0)
            << "row " << y;
}

// A sheet saved as PNG is extracted into the same files as the same sheet
// saved as a bitmap; one with a transparent pixel is refused before any file
// is made.
TEST(PngTilesTest, SheetSavedAsPng) {
    temp_folder work;
    write_test_bitmap(work / "Terrain96x48.bmp", 1000, 1500, 6);
    write_file_bytes(work / "Terrain96x48.png", test_png(1000, 1500, 6));
    const run_result from_bmp =
        run_vemdra({"extract", "Terrain96x48.bmp", "A"}, {.folder = work.path});
    const run_result from_png =
        run_vemdra({"extract", "Terrain96x48.png", "B"}, {.folder = work.path});
    EXPECT_EQ(from_bmp.err, "Done!\n");
    EXPECT_EQ(from_png.err, "Done!\n");
    EXPECT_EQ(from_png.status, 0);
    const std::vector<std::string> names = file_names(work / "A");
    EXPECT_EQ(names.size(), 182u);
    EXPECT_EQ(file_names(work / "B"), names);
    for (const std::string& name : names)
        EXPECT_TRUE(read_file_bytes(work / "A" / name) == read_file_bytes(work / "B" / name))
            << name;

    png_picture p;
    p.width = 874;
    p.height = 1461;
    p.colour_type = 4;  // grey + alpha
    p.samples.assign(874 * 1461 * 2, 255);
    p.sample(873, 1460, 1) = 0;
    write_file_bytes(work / "Clear.png", encode_png(p));
    const run_result clear = run_vemdra({"extract", "Clear.png", "C"}, {.folder = work.path});
    EXPECT_EQ(clear.status, 1);
    EXPECT_EQ(clear.err,
              "Error: Can't use Clear.png: 1 of its pixels is transparent (the first at x 873, y "
              "1460 from the top left); the sheet has no transparency, so fill them with a colour "
              "and save again.\n");
    EXPECT_FALSE(fs::exists(work / "C"));
}

// ---- animated PNGs: the picture is the IDAT picture ----

// The environment of a run whose memory blocks come filled with a pattern,
// so that a byte the decoder did not write shows: the C library's allocator
// fills new blocks (but those it maps fresh from the system, which are
// zeros), AddressSanitizer's fills every block.
std::vector<std::pair<std::string, std::string>> poisoned_memory() {
    const char* inherited = std::getenv("ASAN_OPTIONS");
    const std::string options =
        inherited != nullptr && *inherited != '\0' ? inherited + std::string(":") : "";
    return {{"MALLOC_PERTURB_", "165"},
            {"ASAN_OPTIONS", options + "malloc_fill_byte=90:max_malloc_fill_size=1073741824"}};
}

struct apng_case {
    const char* name;
    bool idat_is_frame;
    // The frames that follow the IDAT picture, for a picture of w x h.
    std::function<std::vector<apng_frame>(std::int32_t w, std::int32_t h)> frames;
};

void PrintTo(const apng_case& c, std::ostream* out) { *out << c.name; }

// A frame of w x h pixels at x, y, unlike the picture under it.
apng_frame other_frame(std::int32_t w, std::int32_t h, std::uint32_t x, std::uint32_t y) {
    return {test_png_picture(w, h, 999, false), x, y};
}

const apng_case apng_cases[] = {
    {"default_image_outside_the_animation", false,
     [](std::int32_t w, std::int32_t h) {
         return std::vector<apng_frame>{other_frame(w, h, 0, 0)};
     }},
    {"first_frame_smaller_than_the_picture", false,
     [](std::int32_t w, std::int32_t h) {
         return std::vector<apng_frame>{other_frame(w / 3, h / 4, 5, 7), other_frame(w, h, 0, 0)};
     }},
    {"idat_is_frame_0", true,
     [](std::int32_t w, std::int32_t h) {
         return std::vector<apng_frame>{other_frame(w / 2, h / 2, 1, 1), other_frame(w, h, 0, 0)};
     }},
};

// The generated picture of `seed` (what write_test_bitmap writes) saved as
// the animated PNG of `c`.
bytes apng_of(const apng_case& c, std::int32_t width, std::int32_t height, std::uint32_t seed) {
    return encode_apng(test_png_picture(width, height, seed, false), c.idat_is_frame,
                       c.frames(width, height));
}

class PngAnimationTest : public testing::TestWithParam<apng_case> {};

// An animated sheet, tile and margins give exactly what the same pictures
// saved as bitmaps give: their IDAT pictures, never a frame of the
// animation nor bytes the decoder did not write.
TEST_P(PngAnimationTest, TheIdatPictureIsThePicture) {
    const apng_case& c = GetParam();
    tile_set_work as_png, as_bmp;
    const run_options poisoned{.folder = as_png.work.path, .environment = poisoned_memory()};

    write_file_bytes(as_png / "Sheet.png", apng_of(c, 1000, 1500, 6));
    const run_result sheet = run_vemdra({"extract", "Sheet.png", "FromPng"}, poisoned);
    EXPECT_EQ(sheet.err, "Done!\n");
    const std::vector<std::string> names = file_names(as_bmp / "Tiles");
    EXPECT_EQ(file_names(as_png / "FromPng"), names);
    for (const std::string& name : names)
        EXPECT_TRUE(read_file_bytes(as_png / "FromPng" / name) ==
                    read_file_bytes(as_bmp / "Tiles" / name))
            << name;

    fs::remove(as_png / "Tiles" / "tile_r01_c02.bmp");
    write_file_bytes(as_png / "Tiles" / "tile_r01_c02.png", apng_of(c, 96, 72, 41));
    write_test_bitmap(as_bmp / "Tiles" / "tile_r01_c02.bmp", 96, 72, 41);
    fs::remove(as_png / "Tiles" / "Right.bmp");
    write_file_bytes(as_png / "Tiles" / "Right.png", apng_of(c, 126, 1461, 42));
    write_test_bitmap(as_bmp / "Tiles" / "Right.bmp", 126, 1461, 42);
    fs::remove(as_png / "Tiles" / "Bottom.bmp");
    write_file_bytes(as_png / "Tiles" / "Bottom.png", apng_of(c, 1000, 39, 43));
    write_test_bitmap(as_bmp / "Tiles" / "Bottom.bmp", 1000, 39, 43);
    const run_result png_run = run_vemdra({"rebuild", "Out.bmp", "Tiles"}, poisoned);
    const run_result bmp_run = as_bmp.run({"rebuild", "Out.bmp", "Tiles"});
    EXPECT_EQ(png_run.err, "Done!\n");
    EXPECT_EQ(bmp_run.err, "Done!\n");
    EXPECT_TRUE(read_file_bytes(as_png / "Out.bmp") == read_file_bytes(as_bmp / "Out.bmp"))
        << "the sheets differ";
}

INSTANTIATE_TEST_SUITE_P(Apng, PngAnimationTest, testing::ValuesIn(apng_cases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
