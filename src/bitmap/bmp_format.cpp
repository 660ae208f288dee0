#include "bitmap/bmp_format.hpp"

#include <algorithm>
#include <bit>
#include <string_view>

#include "bitmap/picture_kind.hpp"
#include "bitmap/pixel_image.hpp"

namespace {

// A BMP that ends before its headers do: broken, or not saved to the end.
const char* const cut_short = "the file is cut short inside its headers";

constexpr std::size_t core_header_size = 12;
constexpr std::size_t os2_short_header_size = 16;
constexpr std::size_t os2_header_size = 64;
constexpr std::size_t masks_offset = 54;       // red, green, blue, alpha: 4 bytes each
constexpr std::size_t alpha_header_size = 56;  // V3: the first info header with an alpha mask
constexpr std::array<std::size_t, 8> known_info_sizes = {12, 16, 40, 52, 56, 64, 108, 124};

std::uint32_t get_u16(const std::uint8_t* at) {
    return static_cast<std::uint32_t>(at[0]) | static_cast<std::uint32_t>(at[1]) << 8;
}

std::uint32_t get_u32(const std::uint8_t* at) { return get_u16(at) | get_u16(at + 2) << 16; }

std::int64_t get_i32(const std::uint8_t* at) { return static_cast<std::int32_t>(get_u32(at)); }

// The compression field read in the light of the header that holds it: an
// OS/2 2.x header gives 3 and 4 other meanings than a Windows one.
enum class compression {
    none,
    rle8,
    rle4,
    bitfields,
    alpha_bitfields,
    rle24,
    huffman,
    jpeg,
    png,
    other
};

// The fields the reader looks at, as stored; the rest of the headers is skipped.
struct bitmap_header {
    std::uint32_t pixel_offset;
    std::uint32_t info_size;
    std::int64_t width;
    std::int64_t height;
    std::uint32_t planes;
    std::uint32_t bits_per_pixel;
    std::uint32_t compression_value;
    compression kind;
    std::uint32_t colours_used;  // 0: all 2^bits
};

compression classify(std::uint32_t value, std::size_t info_size) {
    const bool os2 = info_size == os2_header_size;
    switch (value) {
        case 0:
            return compression::none;
        case 1:
            return compression::rle8;
        case 2:
            return compression::rle4;
        case 3:
            return os2 ? compression::huffman : compression::bitfields;
        case 4:
            return os2 ? compression::rle24 : compression::jpeg;
        case 5:
            return compression::png;
        case 6:
            return compression::alpha_bitfields;
        default:
            return compression::other;
    }
}

// Needs the whole info header of `info_size` bytes inside `b`.
bitmap_header decode_header(const std::uint8_t* b, std::uint32_t info_size) {
    bitmap_header h{.pixel_offset = get_u32(b + 10),
                    .info_size = info_size,
                    .width = 0,
                    .height = 0,
                    .planes = 0,
                    .bits_per_pixel = 0,
                    .compression_value = 0,
                    .kind = compression::none,
                    .colours_used = 0};
    if (info_size == core_header_size) {
        h.width = get_u16(b + 18);
        h.height = get_u16(b + 20);
        h.planes = get_u16(b + 22);
        h.bits_per_pixel = get_u16(b + 24);
        return h;
    }
    h.width = get_i32(b + 18);
    h.height = get_i32(b + 22);
    h.planes = get_u16(b + 26);
    h.bits_per_pixel = get_u16(b + 28);
    if (info_size > os2_short_header_size) {
        h.compression_value = get_u32(b + 30);
        h.colours_used = get_u32(b + 46);  // skipped before it: image size, resolutions
    }
    h.kind = classify(h.compression_value, info_size);
    return h;
}

std::string compression_problem(const bitmap_header& h) {
    switch (h.kind) {
        case compression::huffman:
            return "unsupported compression (Huffman 1D)";
        case compression::jpeg:
            return "unsupported compression (JPEG)";
        case compression::png:
            return "unsupported compression (PNG)";
        case compression::other:
            return "unsupported compression (" + std::to_string(h.compression_value) + ")";
        default:
            return {};
    }
}

// Sets the coding for the bit depth of `h`, or returns why the pair is not taken.
std::string choose_coding(const bitmap_header& h, bitmap_format& f) {
    const std::uint32_t bits = h.bits_per_pixel;
    const std::string depth = std::to_string(bits) + " bits per pixel";
    switch (h.kind) {
        case compression::none:
            if (bits == 1 || bits == 2 || bits == 4 || bits == 8)
                f.coding = pixel_coding::indexed;
            else if (bits == 24)
                f.coding = pixel_coding::bgr24;
            else if (bits == 16 || bits == 32)
                f.coding = pixel_coding::masked;
            else
                return "unsupported bit depth " + std::to_string(bits);
            return {};
        case compression::bitfields:
        case compression::alpha_bitfields:
            if (bits == 24 && h.kind == compression::bitfields) {
                f.coding = pixel_coding::bgr24;  // taken only with the usual masks
                return {};
            }
            if (bits != 16 && bits != 32) return "bit-field masks with " + depth;
            f.coding = pixel_coding::masked;
            return {};
        case compression::rle8:
            if (bits != 8) return "RLE8 compression with " + depth;
            f.coding = pixel_coding::rle8;
            return {};
        case compression::rle4:
            if (bits != 4) return "RLE4 compression with " + depth;
            f.coding = pixel_coding::rle4;
            return {};
        case compression::rle24:
            if (bits != 24) return "RLE24 compression with " + depth;
            f.coding = pixel_coding::rle24;
            return {};
        default:
            return compression_problem(h);
    }
}

bool is_compressed(pixel_coding coding) {
    return coding == pixel_coding::rle8 || coding == pixel_coding::rle4 ||
           coding == pixel_coding::rle24;
}

// Bytes from the start of the file to the end of the info header and of any
// masks stored after it.
std::uint64_t headers_end(const bitmap_header& h) {
    std::uint64_t end = file_header_size + std::uint64_t{h.info_size};
    if (h.kind == compression::bitfields) end = std::max<std::uint64_t>(end, masks_offset + 12);
    if (h.kind == compression::alpha_bitfields)
        end = std::max<std::uint64_t>(end, masks_offset + 16);
    return end;
}

// Empty when `mask` picks out one run of bits inside a pixel of `bits` bits.
std::string mask_problem(std::uint32_t mask, std::uint32_t bits) {
    if (bits < 32 && (mask >> bits) != 0) return "colour mask outside the pixel";
    const std::uint32_t run = mask == 0 ? 0 : mask >> std::countr_zero(mask);
    if ((run & (run + 1)) != 0) return "colour mask with gaps";
    return {};
}

// Fills the masks: from the file for bit fields, the defaults otherwise.
std::string read_masks(std::span<const std::uint8_t> file, const bitmap_header& h,
                       bitmap_format& f) {
    if (h.kind != compression::bitfields && h.kind != compression::alpha_bitfields) {
        f.masks = h.bits_per_pixel == 16 ? std::array<std::uint32_t, 3>{0x7C00, 0x03E0, 0x001F}
                                         : std::array<std::uint32_t, 3>{0xFF0000, 0xFF00, 0xFF};
        return {};
    }
    for (std::size_t c = 0; c < 3; ++c) {
        f.masks[c] = get_u32(file.data() + masks_offset + 4 * c);
        std::string problem = mask_problem(f.masks[c], h.bits_per_pixel);
        if (!problem.empty()) return problem;
    }
    // The alpha mask follows them in a header of 56 bytes or more, or with
    // alpha bit fields; one that is not a single run of bits is ignored.
    if (h.kind == compression::alpha_bitfields || h.info_size >= alpha_header_size) {
        const std::uint32_t alpha = get_u32(file.data() + masks_offset + 12);
        if (mask_problem(alpha, h.bits_per_pixel).empty()) f.alpha_mask = alpha;
    }
    return {};
}

// True when the three masks of a 24-bit file with bit fields are the layout
// its pixels have anyway: red 0xFF0000, green 0xFF00, blue 0xFF.
bool has_standard_24_bit_masks(std::span<const std::uint8_t> file) {
    return get_u32(file.data() + masks_offset) == 0xFF0000 &&
           get_u32(file.data() + masks_offset + 4) == 0xFF00 &&
           get_u32(file.data() + masks_offset + 8) == 0xFF;
}

// Places the colour table after the headers: the entries that the pixels'
// indices can reach and the header declares. Headers with a colour count
// (40 bytes and more) declare their table, and the pixels may not start
// inside the part of it that indices reach: its bytes would be both colours
// and pixels. The OS/2 headers of 12 and 16 bytes have no count; their
// table is whatever fits before the pixels, often fewer than 2^bits entries.
std::string place_palette(const bitmap_header& h, std::uint64_t table_start,
                          std::uint64_t bytes_at_hand, bitmap_format& f) {
    f.palette_offset = static_cast<std::size_t>(table_start);
    f.palette_entry_size = h.info_size == core_header_size ? 3 : 4;
    const std::uint64_t reachable = std::uint64_t{1}
                                    << std::min<std::uint32_t>(h.bits_per_pixel, 8);
    const std::uint64_t declared = h.colours_used == 0 ? reachable : h.colours_used;
    const std::uint64_t room = (h.pixel_offset - table_start) / f.palette_entry_size;
    const bool has_count = h.info_size > os2_short_header_size;
    if (has_count && room < std::min(declared, reachable))
        return "the pixel data starts inside the colour table";
    f.palette_entries = static_cast<std::size_t>(std::min({declared, reachable, room}));
    if (table_start + f.palette_entries * f.palette_entry_size > bytes_at_hand) return cut_short;
    return {};
}

// Bytes per stored row of an uncompressed picture of `h`.
std::uint64_t source_stride_of(const bitmap_header& h) {
    return (static_cast<std::uint64_t>(h.width) * h.bits_per_pixel + 31) / 32 * 4;
}

std::uint64_t row_count(const bitmap_header& h) {
    return static_cast<std::uint64_t>(h.height < 0 ? -h.height : h.height);
}

// Checks sizes and offsets against the limits and the file, for pixels of
// `coding`.
std::string size_problem(const bitmap_header& h, std::uint64_t file_size, pixel_coding coding) {
    const auto width = static_cast<std::uint64_t>(h.width);
    const std::uint64_t rows = row_count(h);
    if ((3 * width + 3) / 4 * 4 * rows > max_pixel_bytes) return "picture too large";
    if (h.pixel_offset < headers_end(h)) return "pixel offset is inside the headers";
    if (h.pixel_offset > file_size) return "pixel data is shorter than its rows need";
    const std::uint64_t data_size = file_size - h.pixel_offset;
    if (is_compressed(coding)) {
        if (width * rows > max_rle_pixels_per_file_byte * file_size)
            return "picture too large for its compressed data";
    } else if (source_stride_of(h) * rows > data_size) {
        return "pixel data is shorter than its rows need";
    }
    return {};
}

// Fills the size and place of the pixels of `h`, which size_problem passed.
void fill_size(const bitmap_header& h, bitmap_format& f) {
    if (!is_compressed(f.coding)) f.source_stride = static_cast<std::size_t>(source_stride_of(h));
    f.width = static_cast<std::int32_t>(h.width);
    f.stored_width = f.width;
    f.height = static_cast<std::int32_t>(row_count(h));
    f.top_down = h.height < 0;
    f.pixel_offset = h.pixel_offset;
}

// Empty when `h` describes pixels the reader converts; fills `f`.
std::string header_problem(std::span<const std::uint8_t> file, std::uint64_t file_size,
                           const bitmap_header& h, bitmap_format& f) {
    if (h.planes != 1) return "planes is " + std::to_string(h.planes) + ", not 1";
    if (h.width <= 0) return "width is not positive";
    if (h.height == 0) return "height is 0";
    std::string problem = choose_coding(h, f);
    if (!problem.empty()) return problem;
    if (is_compressed(f.coding) && h.height < 0) return "compressed rows stored top-down";
    if (headers_end(h) > file.size()) return cut_short;
    f.bits_per_pixel = h.bits_per_pixel;
    if (f.coding == pixel_coding::masked) {
        problem = read_masks(file, h, f);
        if (!problem.empty()) return problem;
    }
    if (h.kind == compression::bitfields && f.coding == pixel_coding::bgr24 &&
        !has_standard_24_bit_masks(file))
        return "bit-field masks with 24 bits per pixel";
    problem = size_problem(h, file_size, f.coding);
    if (!problem.empty()) return problem;
    fill_size(h, f);
    if (f.coding == pixel_coding::indexed || f.coding == pixel_coding::rle8 ||
        f.coding == pixel_coding::rle4) {
        return place_palette(h, headers_end(h), file.size(), f);
    }
    return {};
}

}  // namespace

void crop_to_lower_left(bitmap_format& format, std::int32_t width, std::int32_t height) {
    if (width > 0 && width < format.width) format.width = width;
    if (height <= 0 || height >= format.height) return;
    format.rows_above += format.height - height;
    if (format.top_down) {
        // The lowest rows are the last ones stored.
        format.pixel_offset +=
            static_cast<std::size_t>(format.height - height) * format.source_stride;
    }
    format.height = height;
}

void crop_to_upper_left(bitmap_format& format, std::int32_t width, std::int32_t height) {
    if (width > 0 && width < format.width) format.width = width;
    if (height <= 0 || height >= format.height || is_compressed(format.coding)) return;
    if (!format.top_down) {
        // The highest rows are the last ones stored.
        format.pixel_offset +=
            static_cast<std::size_t>(format.height - height) * format.source_stride;
    }
    format.height = height;
}

std::uint64_t pixel_data_needed(const bitmap_format& format, std::uint64_t file_size) {
    const std::uint64_t rest = file_size - format.pixel_offset;
    if (format.coding != pixel_coding::rle8 && format.coding != pixel_coding::rle4 &&
        format.coding != pixel_coding::rle24)
        return std::uint64_t{format.source_stride} * static_cast<std::uint64_t>(format.height);
    return std::min(rest, max_rle_bytes(format.stored_width, format.height));
}

std::string read_format(std::span<const std::uint8_t> file, std::uint64_t file_size,
                        bitmap_format& format) {
    if (file.empty()) return "the file is empty";
    const picture_kind kind = picture_kind_of(file);
    if (kind != picture_kind::bmp) {
        if (kind == picture_kind::unknown) return "it is not a BMP picture";
        return std::string("it is a ") + picture_kind_name(kind) +
               " picture, not a BMP; save it as BMP";
    }
    if (file.size() < file_header_size + 4) return cut_short;
    const std::uint32_t info_size = get_u32(file.data() + file_header_size);
    if (std::find(known_info_sizes.begin(), known_info_sizes.end(), info_size) ==
        known_info_sizes.end())
        return "unsupported info header size " + std::to_string(info_size);
    if (file.size() < file_header_size + info_size) return cut_short;
    format = {};
    return header_problem(file, file_size, decode_header(file.data(), info_size), format);
}

namespace {

void put_u16(std::uint8_t* at, std::uint32_t value) {
    at[0] = static_cast<std::uint8_t>(value);
    at[1] = static_cast<std::uint8_t>(value >> 8);
}

void put_u32(std::uint8_t* at, std::uint32_t value) {
    put_u16(at, value);
    put_u16(at + 2, value >> 16);
}

}  // namespace

std::array<std::uint8_t, headers_size> encode_header(std::int32_t width, std::int32_t height) {
    const auto image_size = static_cast<std::uint32_t>(pixel_bytes(width, height));
    std::array<std::uint8_t, headers_size> h{};  // reserved, resolutions, colour counts: 0
    h[0] = 'B';
    h[1] = 'M';
    put_u32(&h[2], static_cast<std::uint32_t>(headers_size) + image_size);  // file size
    put_u32(&h[10], static_cast<std::uint32_t>(headers_size));              // pixel offset
    put_u32(&h[14], static_cast<std::uint32_t>(info_header_size));
    put_u32(&h[18], static_cast<std::uint32_t>(width));
    put_u32(&h[22], static_cast<std::uint32_t>(height));
    put_u16(&h[26], 1);   // planes
    put_u16(&h[28], 24);  // bits per pixel
    put_u32(&h[34], image_size);
    return h;
}
