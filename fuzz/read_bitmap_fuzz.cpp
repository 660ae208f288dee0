// Fuzz target for the bitmap reader: the input is a whole bitmap file, decoded
// by decode_bitmap, the routine read_bitmap hands a file's bytes to.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "bitmap/bitmap_decode.hpp"
#include "fuzz_check.hpp"

// Where the sum of the decoded bytes goes, so reading them isn't optimised away.
volatile unsigned pixel_sum = 0;

extern "C" int LLVMFuzzerInitialize(int*, char***) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    byte_buffer file = make_buffer(size);
    if (size > 0) std::memcpy(file.data.get(), data, size);
    pixel_image image;
    const std::string problem = decode_bitmap(std::move(file), image);
    if (!problem.empty()) {
        fuzz_check(!image.storage.data && image.width == 0 && image.height == 0,
                   "a rejected file leaves the image as it was");
        return 0;
    }
    fuzz_check(image.width > 0 && image.height > 0, "a decoded picture has a positive size");
    fuzz_check(image.stride == row_stride(image.width), "rows are padded 24-bit rows");
    const std::uint64_t rows_size = pixel_bytes(image.width, image.height);
    fuzz_check(rows_size <= max_pixel_bytes,
               "no picture has more pixel bytes than a bitmap can say");
    fuzz_check(image.storage.data && image.offset <= image.storage.size &&
                   image.storage.size - image.offset >= rows_size,
               "the rows lie inside the buffer");
    // A stored pixel takes at least 1/8 byte of file, or 1/256 byte of
    // run-length codes; as 24-bit rows it takes at most 4 bytes (a 1-pixel
    // row is padded to 4). More than that is an allocation the file can't fill.
    fuzz_check(image.storage.size <= 1024 * static_cast<std::uint64_t>(size),
               "the picture is no larger than its file can describe");
    // Read every byte, so the address sanitizer sees a buffer shorter than
    // its recorded size.
    unsigned sum = 0;
    const std::uint8_t* rows = image.pixels();
    for (std::uint64_t i = 0; i < rows_size; ++i) sum += rows[i];
    pixel_sum = sum;
    return 0;
}
