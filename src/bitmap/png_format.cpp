#include "bitmap/png_format.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include "wuffs_png.h"

namespace {

constexpr std::array<std::uint8_t, 8> png_signature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// The widest and highest picture the decoder takes: 2^24 - 1 pixels.
constexpr std::uint32_t max_side = 0xFFFFFF;

// A deflate stream unpacks to at most 1032 bytes per byte (a 258-byte match
// coded in 2 bits); a file that can't hold its rows even so is cut short.
constexpr std::uint64_t max_unpack_ratio = 1032;
constexpr std::uint64_t unpack_slack = 1024;  // the zlib and chunk framing

std::string broken(const std::string& what) { return "it is a broken PNG file: " + what; }

// (Made when needed: a string made before main could not report a lack of
// memory.)
std::string cut_short() { return broken("the file is cut short"); }

std::uint32_t get_u32be(const std::uint8_t* at) {
    return std::uint32_t{at[0]} << 24 | std::uint32_t{at[1]} << 16 | std::uint32_t{at[2]} << 8 |
           std::uint32_t{at[3]};
}

struct free_with_free {
    void operator()(void* p) const { std::free(p); }
};

// The CRC-32 that PNG chunks carry, of `bytes`.
std::uint32_t crc32_of(std::span<const std::uint8_t> bytes) {
    const std::unique_ptr<wuffs_crc32__ieee_hasher, free_with_free> hasher(
        wuffs_crc32__ieee_hasher__alloc());
    if (!hasher) throw std::bad_alloc();
    return wuffs_crc32__ieee_hasher__update_u32(
        hasher.get(),
        wuffs_base__make_slice_u8(const_cast<std::uint8_t*>(bytes.data()), bytes.size()));
}

// Samples a pixel has in each colour type; 0 for a type PNG doesn't have.
std::uint32_t channels_of(std::uint8_t colour_type) {
    switch (colour_type) {
        case 0:  // grey
        case 3:  // palette
            return 1;
        case 2:  // RGB
            return 3;
        case 4:  // grey + alpha
            return 2;
        case 6:  // RGBA
            return 4;
        default:
            return 0;
    }
}

bool depth_allowed(std::uint8_t colour_type, std::uint8_t depth) {
    switch (colour_type) {
        case 0:
            return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
        case 3:
            return depth == 1 || depth == 2 || depth == 4 || depth == 8;
        default:
            return depth == 8 || depth == 16;
    }
}

// Bytes of one filtered row of `width` pixels, its filter-type byte included.
std::uint64_t filtered_row_bytes(const png_header& h, std::uint64_t width) {
    const std::uint64_t bits = width * h.bit_depth * channels_of(h.colour_type);
    return 1 + (bits + 7) / 8;
}

// Bytes the zlib stream of `h` unpacks to: the rows of each Adam7 pass
// (passes with no pixels have no rows), or of the picture.
std::uint64_t unpacked_bytes(const png_header& h) {
    const auto width = static_cast<std::uint64_t>(h.width);
    const auto height = static_cast<std::uint64_t>(h.height);
    if (!h.interlaced) return height * filtered_row_bytes(h, width);
    struct pass {
        std::uint64_t x0, dx, y0, dy;
    };
    constexpr std::array<pass, 7> adam7 = {{{0, 8, 0, 8},
                                            {4, 8, 0, 8},
                                            {0, 4, 4, 8},
                                            {2, 4, 0, 4},
                                            {0, 2, 2, 4},
                                            {1, 2, 0, 2},
                                            {0, 1, 1, 2}}};
    std::uint64_t total = 0;
    for (const pass& p : adam7) {
        const std::uint64_t columns = width > p.x0 ? (width - p.x0 + p.dx - 1) / p.dx : 0;
        const std::uint64_t rows = height > p.y0 ? (height - p.y0 + p.dy - 1) / p.dy : 0;
        if (columns > 0 && rows > 0) total += rows * filtered_row_bytes(h, columns);
    }
    return total;
}

std::string signature_problem(std::span<const std::uint8_t> head) {
    if (head.empty()) return "the file is empty";
    if (!is_png(head)) return "it is not a PNG picture";
    if (head.size() < png_signature.size()) return cut_short();
    if (!std::equal(png_signature.begin(), png_signature.end(), head.begin()))
        return broken(
            "its first 8 bytes are not those of a PNG file (a transfer as text changes them)");
    return {};
}

// Checks the fields of the header chunk (which starts at byte 16 of `head`)
// and fills `h` with them.
std::string field_problem(const std::uint8_t* fields, png_header& h) {
    const std::uint32_t width = get_u32be(fields);
    const std::uint32_t height = get_u32be(fields + 4);
    if (width == 0) return broken("width is 0");
    if (height == 0) return broken("height is 0");
    if (width > 0x7FFFFFFF || height > 0x7FFFFFFF) return broken("width or height over 2^31 - 1");
    const std::uint8_t depth = fields[8];
    const std::uint8_t colour_type = fields[9];
    if (channels_of(colour_type) == 0)
        return broken("unknown colour type " + std::to_string(colour_type));
    if (!depth_allowed(colour_type, depth))
        return broken("bit depth " + std::to_string(depth) + " with colour type " +
                      std::to_string(colour_type));
    if (fields[10] != 0) return broken("unknown compression method " + std::to_string(fields[10]));
    if (fields[11] != 0) return broken("unknown filter method " + std::to_string(fields[11]));
    if (fields[12] > 1) return broken("unknown interlace method " + std::to_string(fields[12]));
    h.width = static_cast<std::int32_t>(width);
    h.height = static_cast<std::int32_t>(height);
    h.bit_depth = depth;
    h.colour_type = colour_type;
    h.interlaced = fields[12] == 1;
    return {};
}

// ---- decoding through Wuffs ----

// True when one of the chunks of the PNG `file` is an IDAT chunk (the walk
// stops at the end of the file, or at a chunk that would run past it).
bool has_pixel_chunk(std::span<const std::uint8_t> file) {
    std::size_t at = png_signature.size();
    while (file.size() - at >= 12) {
        if (std::memcmp(file.data() + at + 4, "IDAT", 4) == 0) return true;
        const std::uint64_t length = get_u32be(file.data() + at);
        if (length > file.size() - at - 12) return false;
        at += 12 + static_cast<std::size_t>(length);
    }
    return false;
}

// A reason for the player from a Wuffs error status for the PNG `file`.
std::string decoder_problem(const wuffs_base__status& status, std::span<const std::uint8_t> file) {
    const char* const repr = status.repr;
    if (repr == wuffs_base__suspension__short_read || repr == wuffs_png__error__truncated_input ||
        repr == wuffs_zlib__error__truncated_input ||
        repr == wuffs_deflate__error__truncated_input || repr == wuffs_base__error__not_enough_data)
        return cut_short();
    if (repr == wuffs_png__error__bad_checksum) return broken("a chunk fails its CRC-32 check");
    if (repr == wuffs_zlib__error__bad_checksum)
        return broken("its pixel data fails its Adler-32 check");
    if (repr == wuffs_png__error__missing_palette) return broken("its palette is missing");
    if (repr == wuffs_png__error__bad_filter) return broken("a row has an unknown filter type");
    if (repr == wuffs_png__error__bad_chunk) {
        if (!has_pixel_chunk(file)) return broken("it has no pixel data (IDAT chunk)");
        return broken("a chunk is damaged or out of place");
    }
    if (repr == wuffs_zlib__error__bad_compression_method ||
        repr == wuffs_zlib__error__bad_compression_window_size ||
        repr == wuffs_zlib__error__bad_parity_check ||
        repr == wuffs_zlib__error__incorrect_dictionary)
        return broken("its pixel data does not start as zlib data does");
    const char* const message = wuffs_base__status__message(&status);
    std::string text = message == nullptr ? "unknown error" : message;
    if (text.rfind("#deflate:", 0) == 0) return broken("its compressed pixel data is damaged");
    const std::size_t colon = text.find(": ");
    if (colon != std::string::npos) text.erase(0, colon + 2);  // "#png: bad header"
    return broken(text);
}

// The kept part of a decoded picture: the lower left `width` x `height`
// pixels of a picture `full_height` rows high.
struct kept_area {
    std::int32_t width;
    std::int32_t height;
    std::int32_t full_height;
    std::int32_t top() const { return full_height - height; }  // first kept row from the top
};

std::int32_t kept_side(std::int32_t crop, std::int32_t side) {
    return crop > 0 && crop < side ? crop : side;
}

// The rows of `area` decoded top-down as 24-bit blue-green-red into `rows`
// (rows of `stride` bytes, the whole picture's height): turned bottom-up in
// place and their padding set to 0. Returns the picture.
pixel_image turn_bgr_rows(byte_buffer rows, const kept_area& area, std::int32_t stride) {
    const auto step = static_cast<std::size_t>(stride);
    std::uint8_t* const first = rows.data.get() + static_cast<std::size_t>(area.top()) * step;
    for (std::int32_t r = 0, s = area.height - 1; r < s; ++r, --s) {
        std::uint8_t* const low = first + static_cast<std::size_t>(r) * step;
        std::swap_ranges(low, low + step, first + static_cast<std::size_t>(s) * step);
    }
    const std::size_t used = row_bytes(area.width);
    for (std::int32_t r = 0; r < area.height; ++r)
        std::memset(first + static_cast<std::size_t>(r) * step + used, 0, step - used);
    pixel_image image;
    image.storage = std::move(rows);
    image.offset = static_cast<std::size_t>(area.top()) * step;
    image.width = area.width;
    image.height = area.height;
    image.stride = stride;
    return image;
}

// An 8-bit value from a 16-bit one, rounded to nearest.
std::uint8_t narrow_sample(std::uint32_t value) {
    return static_cast<std::uint8_t>((value * 255 + 32767) / 65535);
}

std::uint32_t get_u16le(const std::uint8_t* at) {
    return std::uint32_t{at[0]} | std::uint32_t{at[1]} << 8;
}

// Converts one top-down row of `width` pixels of 4 (8-bit blue, green, red,
// alpha) or 8 bytes (the same, 16-bit little-endian) into 24-bit pixels.
// Returns the number of pixels less than opaque; `first_x` the first one's x.
template <bool wide>
std::uint64_t convert_alpha_row(const std::uint8_t* source, std::int32_t width, std::uint8_t* row,
                                std::int32_t& first_x) {
    std::uint64_t transparent = 0;
    const auto n = static_cast<std::size_t>(width);
    for (std::size_t x = 0; x < n; ++x) {
        bool opaque;
        if constexpr (wide) {
            const std::uint8_t* p = source + 8 * x;
            row[3 * x] = narrow_sample(get_u16le(p));
            row[3 * x + 1] = narrow_sample(get_u16le(p + 2));
            row[3 * x + 2] = narrow_sample(get_u16le(p + 4));
            opaque = get_u16le(p + 6) == 0xFFFF;
        } else {
            const std::uint8_t* p = source + 4 * x;
            row[3 * x] = p[0];
            row[3 * x + 1] = p[1];
            row[3 * x + 2] = p[2];
            opaque = p[3] == 0xFF;
        }
        if (!opaque && transparent++ == 0) first_x = static_cast<std::int32_t>(x);
    }
    return transparent;
}

// The picture of `area` from its rows decoded top-down, `pixel_size` bytes a
// pixel (4: 8-bit BGRA, 8: 16-bit BGRA), whole picture high and area.width
// wide; counts the pixels less than opaque.
pixel_image convert_alpha_rows(const byte_buffer& decoded, std::size_t pixel_size,
                               const kept_area& area, std::size_t room) {
    pixel_image image;
    image.width = area.width;
    image.height = area.height;
    image.stride = row_stride(area.width);
    image.storage =
        make_buffer(static_cast<std::size_t>(pixel_bytes(area.width, area.height)), room);
    const std::size_t source_stride = pixel_size * static_cast<std::size_t>(area.width);
    const std::size_t used = row_bytes(area.width);
    const auto stride = static_cast<std::size_t>(image.stride);
    for (std::int32_t y = area.top(); y < area.full_height; ++y) {
        const std::uint8_t* source =
            decoded.data.get() + static_cast<std::size_t>(y) * source_stride;
        std::uint8_t* row = image.row(area.full_height - 1 - y);
        std::int32_t first_x = 0;
        const std::uint64_t transparent =
            pixel_size == 8 ? convert_alpha_row<true>(source, area.width, row, first_x)
                            : convert_alpha_row<false>(source, area.width, row, first_x);
        if (transparent > 0 && image.transparent.count == 0) {
            image.transparent.first_x = first_x;
            image.transparent.first_y = y;
        }
        image.transparent.count += transparent;
        std::memset(row + used, 0, stride - used);
    }
    return image;
}

// Decodes the first frame of the picture that `decoder` has read the
// configuration of into `pixels` (`stride` bytes a row) as `format`.
wuffs_base__status decode_frame(wuffs_png__decoder* decoder, wuffs_base__io_buffer& source,
                                std::uint32_t format, const kept_area& area, std::uint8_t* pixels,
                                std::size_t row_size, std::size_t stride, byte_buffer& work) {
    wuffs_base__pixel_config config;
    wuffs_base__pixel_config__set(&config, format, WUFFS_BASE__PIXEL_SUBSAMPLING__NONE,
                                  static_cast<std::uint32_t>(area.width),
                                  static_cast<std::uint32_t>(area.full_height));
    wuffs_base__pixel_buffer buffer;
    const wuffs_base__status set = wuffs_base__pixel_buffer__set_interleaved(
        &buffer, &config,
        wuffs_base__make_table_u8(pixels, row_size, static_cast<std::size_t>(area.full_height),
                                  stride),
        wuffs_base__empty_slice_u8());
    if (set.repr != nullptr) return set;
    return wuffs_png__decoder__decode_frame(decoder, &buffer, &source, WUFFS_BASE__PIXEL_BLEND__SRC,
                                            wuffs_base__make_slice_u8(work.data.get(), work.size),
                                            nullptr);
}

}  // namespace

bool is_png(std::span<const std::uint8_t> head) {
    return head.size() >= 4 && head[1] == 'P' && head[2] == 'N' && head[3] == 'G';
}

std::string read_png_header(std::span<const std::uint8_t> head, std::uint64_t file_size,
                            png_header& header) {
    if (file_size < head.size()) head = head.first(static_cast<std::size_t>(file_size));
    std::string problem = signature_problem(head);
    if (!problem.empty()) return problem;
    if (head.size() < png_header_size) return cut_short();
    const std::uint8_t* chunk = head.data() + png_signature.size();
    if (get_u32be(chunk) != 13 || std::memcmp(chunk + 4, "IHDR", 4) != 0)
        return broken("it does not start with its header chunk (IHDR)");
    if (crc32_of({chunk + 4, 17}) != get_u32be(chunk + 21))
        return broken("its header chunk fails its CRC-32 check");
    png_header h;
    problem = field_problem(chunk + 8, h);
    if (!problem.empty()) return problem;
    if (pixel_bytes(h.width, h.height) > max_pixel_bytes ||
        static_cast<std::uint32_t>(h.width) > max_side ||
        static_cast<std::uint32_t>(h.height) > max_side)
        return "picture too large";
    if (unpacked_bytes(h) > max_unpack_ratio * file_size + unpack_slack)
        return broken("the file is too short for a picture of " + std::to_string(h.width) + " x " +
                      std::to_string(h.height));
    header = h;
    return {};
}

std::string decode_png(std::span<const std::uint8_t> file, std::int32_t crop_width,
                       std::int32_t crop_height, pixel_image& image, std::size_t room) {
    png_header header;
    std::string problem = read_png_header(file, file.size(), header);
    if (!problem.empty()) return problem;

    const std::unique_ptr<wuffs_png__decoder, free_with_free> decoder(wuffs_png__decoder__alloc());
    if (!decoder) throw std::bad_alloc();
    wuffs_base__io_buffer source =
        wuffs_base__ptr_u8__reader(const_cast<std::uint8_t*>(file.data()), file.size(), true);
    wuffs_base__image_config config;
    wuffs_base__status status =
        wuffs_png__decoder__decode_image_config(decoder.get(), &config, &source);
    if (status.repr != nullptr) return decoder_problem(status, file);
    if (wuffs_base__pixel_config__width(&config.pixcfg) !=
            static_cast<std::uint32_t>(header.width) ||
        wuffs_base__pixel_config__height(&config.pixcfg) !=
            static_cast<std::uint32_t>(header.height))
        return broken("its header is read two ways");

    // The work buffer holds the unpacked rows; its size comes from the
    // header, which read_png_header checked against the file's size.
    const std::uint64_t work_size = wuffs_png__decoder__workbuf_len(decoder.get()).max_incl;
    if (work_size > static_cast<std::uint64_t>(header.height) *
                        filtered_row_bytes(header, static_cast<std::uint64_t>(header.width)))
        return broken("its rows need more memory than its header says");
    byte_buffer work = make_buffer(static_cast<std::size_t>(work_size));

    const kept_area area{kept_side(crop_width, header.width), kept_side(crop_height, header.height),
                         header.height};
    const bool opaque = wuffs_base__image_config__first_frame_is_opaque(&config);
    if (opaque && header.bit_depth <= 8) {
        // No alpha: straight into the picture's rows, turned bottom-up after.
        const std::int32_t stride = row_stride(area.width);
        byte_buffer rows =
            make_buffer(static_cast<std::size_t>(pixel_bytes(area.width, area.full_height)), room);
        status = decode_frame(decoder.get(), source, WUFFS_BASE__PIXEL_FORMAT__BGR, area,
                              rows.data.get(), row_bytes(area.width),
                              static_cast<std::size_t>(stride), work);
        if (status.repr != nullptr) return decoder_problem(status, file);
        work = {};
        image = turn_bgr_rows(std::move(rows), area, stride);
        return {};
    }
    // Alpha, or 16-bit samples: through 4 or 8 bytes a pixel.
    const std::size_t pixel_size = header.bit_depth == 16 ? 8 : 4;
    const std::uint32_t format = pixel_size == 8 ? WUFFS_BASE__PIXEL_FORMAT__BGRA_NONPREMUL_4X16LE
                                                 : WUFFS_BASE__PIXEL_FORMAT__BGRA_NONPREMUL;
    const std::size_t row_size = pixel_size * static_cast<std::size_t>(area.width);
    byte_buffer decoded = make_buffer(row_size * static_cast<std::size_t>(area.full_height));
    status = decode_frame(decoder.get(), source, format, area, decoded.data.get(), row_size,
                          row_size, work);
    if (status.repr != nullptr) return decoder_problem(status, file);
    work = {};
    image = convert_alpha_rows(decoded, pixel_size, area, room);
    return {};
}
