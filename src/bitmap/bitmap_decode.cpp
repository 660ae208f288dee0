/*
 * Turns a bitmap held in memory into bottom-up 24-bit rows, by taking over the file's buffer or
 * converting into a new one; the headers are checked first, since the pixel step relies on the
 * format it is given.
 */
#include "bitmap/bitmap_decode.hpp"

#include <cstring>
#include <span>
#include <utility>

#include "bitmap/bmp_pixels.hpp"

void decode_pixels(byte_buffer file, const bitmap_format& format, pixel_image& image) {
    const std::span<const std::uint8_t> bytes(file.data.get(), file.size);
    pixel_image result;
    result.width = format.width;
    result.height = format.height;
    result.stride = row_stride(format.width);
    // A picture 100 pixels wide cropped to 50 keeps its stored stride of 300 bytes against 152
    // here, so it is converted.
    if (format.coding == pixel_coding::bgr24 && !format.top_down &&
        format.source_stride == static_cast<std::size_t>(result.stride)) {
        // Already the layout the tool works in: the file's buffer becomes the
        // image, its headers skipped, without a copy.
        result.offset = format.pixel_offset;
        result.storage = std::move(file);
        image = std::move(result);
        return;
    }
    const auto size = static_cast<std::size_t>(pixel_bytes(format.width, format.height));
    result.storage = make_buffer(size);
    if (format.coding == pixel_coding::indexed || format.coding == pixel_coding::bgr24 ||
        format.coding == pixel_coding::masked) {
        // At width 3 conversion fills 9 of a row's 12 bytes and leaves the other 3 alone.
        clear_padding(result);  // the rows' pixels are all written
        alpha_tally alpha;
        convert_rows(bytes, format, rows_of(result), alpha);
        result.transparent = alpha.transparent();
    } else {
        std::memset(result.storage.data.get(), 0, size);  // skipped pixels are black
        decode_rle(bytes, format, rows_of(result));
    }
    image = std::move(result);
}

std::string decode_bitmap(byte_buffer file, pixel_image& image) {
    const std::span<const std::uint8_t> bytes(file.data.get(), file.size);
    bitmap_format format;
    // The whole file is in memory, so its length serves as both the bytes at hand and the file
    // size.
    std::string problem = read_format(bytes, bytes.size(), format);
    if (!problem.empty()) return problem;
    decode_pixels(std::move(file), format, image);
    return {};
}
