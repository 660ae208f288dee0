// Fuzz target for the PNG decoder: the input is a whole PNG file, checked by
// read_png_header and decoded by decode_png, with a crop taken from the
// input's size so that every way through the decoder is tried.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "bitmap/png_format.hpp"
#include "fuzz_check.hpp"

// Where the sum of the decoded bytes goes, so reading them isn't optimised away.
volatile unsigned pixel_sum = 0;

// Pictures larger than this are only checked, not decoded: a 16-bit one
// takes 8 bytes a pixel beside its unpacked rows, and libFuzzer's limit on
// one allocation is 256 MB.
constexpr std::uint64_t max_fuzzed_pixels = 4 * 1024 * 1024;

extern "C" int LLVMFuzzerInitialize(int*, char***) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> file(data, size);
    png_header header;
    const std::string problem = read_png_header(file, size, header);
    pixel_image image;
    if (!problem.empty()) {
        fuzz_check(decode_png(file, 0, 0, image) == problem,
                   "the decoder refuses a file for the reason its header gives");
        fuzz_check(!image.storage.data && image.width == 0,
                   "a refused file leaves the image as it was");
        return 0;
    }
    fuzz_check(header.width > 0 && header.height > 0, "a sound header has a positive size");
    fuzz_check(pixel_bytes(header.width, header.height) <= max_pixel_bytes,
               "no picture has more pixel bytes than a bitmap can say");
    const std::uint64_t pixels =
        static_cast<std::uint64_t>(header.width) * static_cast<std::uint64_t>(header.height);
    if (pixels > max_fuzzed_pixels) return 0;

    // Crops of every kind: none, narrower, lower, larger than the picture.
    const auto crop_width = static_cast<std::int32_t>(
        size % 7 == 0 ? 0 : size % (static_cast<std::size_t>(header.width) + 2));
    const auto crop_height = static_cast<std::int32_t>(
        size % 5 == 0 ? 0 : size % (static_cast<std::size_t>(header.height) + 2));
    if (!decode_png(file, crop_width, crop_height, image).empty()) {
        fuzz_check(!image.storage.data && image.width == 0,
                   "a refused file leaves the image as it was");
        return 0;
    }
    const std::int32_t width =
        crop_width > 0 && crop_width < header.width ? crop_width : header.width;
    const std::int32_t height =
        crop_height > 0 && crop_height < header.height ? crop_height : header.height;
    fuzz_check(image.width == width && image.height == height, "the crop keeps what was asked");
    fuzz_check(image.stride == row_stride(image.width), "rows are padded 24-bit rows");
    const std::uint64_t rows_size = pixel_bytes(image.width, image.height);
    fuzz_check(image.storage.data && image.offset + rows_size == image.storage.size,
               "the rows end the buffer");
    // A deflate stream unpacks to at most 1032 bytes a byte, and a pixel
    // takes at least 1/8 byte of it.
    fuzz_check(pixels <= 8 * (1032 * static_cast<std::uint64_t>(size) + 1024),
               "the picture is no larger than its file can describe");
    const transparent_pixels& t = image.transparent;
    fuzz_check(t.count <= static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height),
               "no more transparent pixels than pixels");
    fuzz_check(t.count == 0 ? t.first_x == 0 && t.first_y == 0
                            : t.first_x < width && t.first_y >= header.height - height &&
                                  t.first_y < header.height,
               "the first transparent pixel lies in the part kept");
    // Read every byte, so the address sanitizer sees a buffer shorter than
    // its recorded size.
    unsigned sum = 0;
    const std::uint8_t* rows = image.pixels();
    for (std::uint64_t i = 0; i < rows_size; ++i) sum += rows[i];
    pixel_sum = sum;
    return 0;
}
