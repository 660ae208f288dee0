// Writes the generated seed inputs of the fuzz targets:
//
//   make_fuzz_seeds FOLDER
//
// fills FOLDER/read_bitmap and FOLDER/rebuild with small valid pictures and
// tile sets (see rebuild_fuzz.cpp for how an input becomes files). The
// fuzzers start from these, the regression corpus in fuzz/corpus and the
// bitmaps of the shared bmpsuite.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bitmap/bitmap_file.hpp"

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
        for (std::int32_t p = 0; p < stride; ++p) file.push_back(static_cast<std::uint8_t>(p < 3 * width ? 7 * p + 13 * y : 0));
    return file;
}

// A run-length coded 8-bit bitmap of width x height with one colour and no
// runs: all its pixels are black. Padded so that it is just long enough for
// the picture size it declares.
bytes empty_rle8(std::int32_t width, std::int32_t height, std::size_t file_size) {
    const auto header = encode_header(1, 1);  // the fields below are rewritten
    bytes file(header.begin(), header.end());
    const auto put32 = [&](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) file[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    };
    put32(2, static_cast<std::uint32_t>(file_size));
    put32(10, headers_size + 4);                  // pixel offset: after one colour
    put32(18, static_cast<std::uint32_t>(width));
    put32(22, static_cast<std::uint32_t>(height));
    file[28] = 8;                                  // bits per pixel
    file[30] = 1;                                  // RLE8
    put32(34, static_cast<std::uint32_t>(file_size - headers_size - 4));
    put32(46, 1);                                  // colours used
    file.insert(file.end(), {0x20, 0x40, 0x60, 0});
    file.insert(file.end(), {0, 1});               // end of bitmap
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
    out.write(reinterpret_cast<const char*>(contents.data()), static_cast<std::streamsize>(contents.size()));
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
        {"rebuild/margins_and_tiles", tile_set({rgb24(5, 3), rgb24(3, 5), tile(0, rgb24(96, 72)), tile(179, rgb24(5, 3))})},
        {"rebuild/right_of_grid_height", tile_set({{}, rgb24(2, 1461), tile(90, rgb24(96, -72))})},
        {"rebuild/bottom_of_grid_width_empty_tile", tile_set({rgb24(874, 2), {}, tile(7, {})})},
        {"rebuild/clipped_margins", tile_set({rgb24(900, 1), rgb24(1, 1462)})},
        {"rebuild/too_large_bottom", tile_set({huge_rle})},
    };
    for (const auto& seed : seeds)
        if (!write(root / seed.name, seed.contents)) return 1;
    return 0;
}
