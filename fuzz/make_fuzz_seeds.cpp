// Writes the generated seed inputs of the fuzz targets:
//
//   make_fuzz_seeds FOLDER
//
// fills FOLDER/read_bitmap and FOLDER/rebuild with small valid pictures and
// tile sets (see rebuild_fuzz.cpp for how an input becomes files). The
// fuzzers start from these, the regression corpus in fuzz/corpus and the
// bitmaps of tests/data/bmpsuite.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bitmap/bitmap_file.hpp"
#include "bitmap/bmp_format.hpp"

namespace {

namespace fs = std::filesystem;
using bytes = std::vector<std::uint8_t>;

// A 24-bit bitmap of width x height whose pixels all differ from their
// neighbours; a negative height stores the rows top row first.
bytes rgb24(std::int32_t width, std::int32_t height) {
    const std::int32_t rows = height < 0 ? -height : height;
    const auto header = encode_header(width, rows);
    bytes file(header.begin(), header.end());
    if (height < 0) {
        const auto h = static_cast<std::uint32_t>(height);
        for (int i = 0; i < 4; ++i) file[22 + i] = static_cast<std::uint8_t>(h >> (8 * i));
    }
    const std::int32_t stride = row_stride(width);
    for (std::int32_t y = 0; y < rows; ++y)
        for (std::int32_t p = 0; p < stride; ++p)
            file.push_back(static_cast<std::uint8_t>(p < 3 * width ? 7 * p + 13 * y : 0));
    return file;
}

// Headers of a width x height bitmap of `bits` per pixel, compression
// `compression`, with the colour table `colours` (4 bytes an entry) after
// them; `data_size` bytes of pixel data are to follow.
bytes indexed_headers(std::int32_t width, std::int32_t height, std::uint16_t bits,
                      std::uint32_t compression, const bytes& colours, std::size_t data_size) {
    const auto header = encode_header(1, 1);  // the fields that differ are rewritten
    bytes file(header.begin(), header.end());
    const auto put32 = [&](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) file[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    };
    const std::size_t pixel_offset = headers_size + colours.size();
    put32(2, static_cast<std::uint32_t>(pixel_offset + data_size));
    put32(10, static_cast<std::uint32_t>(pixel_offset));
    put32(18, static_cast<std::uint32_t>(width));
    put32(22, static_cast<std::uint32_t>(height));
    file[28] = static_cast<std::uint8_t>(bits);
    put32(30, compression);
    put32(34, static_cast<std::uint32_t>(data_size));
    put32(46, static_cast<std::uint32_t>(colours.size() / 4));  // colours used
    file.insert(file.end(), colours.begin(), colours.end());
    return file;
}

const bytes two_colours = {0x20, 0x40, 0x60, 0, 0xF0, 0xC0, 0x90, 0};

// A 1-bit bitmap: a few bytes a row whatever the width, for tiles that are
// small inputs. A negative height stores the rows top row first.
bytes indexed1(std::int32_t width, std::int32_t height) {
    const std::int32_t rows = height < 0 ? -height : height;
    const std::size_t stride = (static_cast<std::size_t>(width) + 31) / 32 * 4;
    bytes file =
        indexed_headers(width, height, 1, 0, two_colours, stride * static_cast<std::size_t>(rows));
    for (std::int32_t y = 0; y < rows; ++y)
        for (std::size_t i = 0; i < stride; ++i)
            file.push_back(static_cast<std::uint8_t>(0x5A ^ (y * 37) ^ (i * 11)));
    return file;
}

// A run-length coded 8-bit bitmap whose rows are runs of the two colours.
bytes rle8(std::int32_t width, std::int32_t height) {
    bytes data;
    for (std::int32_t y = 0; y < height; ++y) {
        for (std::int32_t left = width; left > 0; left -= 200) {
            data.push_back(static_cast<std::uint8_t>(std::min(left, 200)));
            data.push_back(static_cast<std::uint8_t>((y + left) & 1));
        }
        data.insert(data.end(), {0, 0});  // end of line
    }
    data.insert(data.end(), {0, 1});  // end of bitmap
    bytes file = indexed_headers(width, height, 8, 1, two_colours, data.size());
    file.insert(file.end(), data.begin(), data.end());
    return file;
}

// A run-length coded 8-bit bitmap with no runs (all its pixels are black),
// padded to `file_size`: just long enough for the size it declares.
bytes empty_rle8(std::int32_t width, std::int32_t height, std::size_t file_size) {
    bytes file = indexed_headers(width, height, 8, 1, two_colours,
                                 file_size - headers_size - two_colours.size());
    file.insert(file.end(), {0, 1});  // end of bitmap
    file.resize(file_size, 0);
    return file;
}

// An input of the rebuild target: the parts joined by its separator.
bytes tile_set(const std::vector<bytes>& parts) {
    bytes input;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) input.insert(input.end(), {'V', 'M', 'D', 'R'});
        input.insert(input.end(), parts[i].begin(), parts[i].end());
    }
    return input;
}

// A tile part: the cell number, then the file.
bytes tile(std::uint8_t cell, const bytes& file) {
    bytes part{cell};
    part.insert(part.end(), file.begin(), file.end());
    return part;
}

bool write(const fs::path& path, const bytes& contents) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(contents.data()),
              static_cast<std::streamsize>(contents.size()));
    out.close();
    if (out.good()) return true;
    std::fprintf(stderr, "make_fuzz_seeds: can't write %s\n", path.c_str());
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_fuzz_seeds FOLDER\n");
        return 2;
    }
    const fs::path root = argv[1];
    std::error_code error;
    fs::create_directories(root / "read_bitmap", error);
    fs::create_directories(root / "rebuild", error);

    const bytes huge_rle = empty_rle8(1, 1000000, 4000);  // 874 x 1001461: too large a sheet
    const struct {
        const char* name;
        bytes contents;
    } seeds[] = {
        {"read_bitmap/rgb24_5x3.bmp", rgb24(5, 3)},
        {"read_bitmap/rgb24_1x1.bmp", rgb24(1, 1)},
        {"read_bitmap/rgb24_topdown_3x2.bmp", rgb24(3, -2)},
        {"read_bitmap/tile_96x72.bmp", rgb24(96, 72)},
        {"read_bitmap/rle8_1x1000000.bmp", huge_rle},
        {"read_bitmap/rle8_tile.bmp", rle8(96, 72)},
        {"read_bitmap/indexed1_tile.bmp", indexed1(96, 72)},
        {"rebuild/margins_and_tiles",
         tile_set({rgb24(5, 3), rgb24(3, 5), tile(0, rgb24(96, 72)), tile(179, rgb24(5, 3))})},
        {"rebuild/right_of_grid_height", tile_set({{}, rgb24(2, 1461), tile(90, rgb24(96, -72))})},
        {"rebuild/bottom_of_grid_width_empty_tile", tile_set({rgb24(874, 2), {}, tile(7, {})})},
        {"rebuild/clipped_margins", tile_set({rgb24(900, 1), rgb24(1, 1462)})},
        {"rebuild/too_large_bottom", tile_set({huge_rle})},
        {"rebuild/small_files",
         tile_set({rle8(874, 3), rle8(5, 100), tile(0, rle8(96, 72)), tile(100, indexed1(96, 72)),
                   tile(101, indexed1(96, -72)), tile(179, rle8(96, 72))})},
        // Bottom.bmp as wide as the sheet: the canvas is built on its rows.
        {"rebuild/bottom_as_wide_as_sheet",
         tile_set({rle8(879, 2), rle8(5, 100), tile(45, rle8(96, 72))})},
    };
    for (const auto& seed : seeds)
        if (!write(root / seed.name, seed.contents)) return 1;
    return 0;
}
