#include "bitmap/png_format.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <utility>
#include <vector>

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

// ---- the chunks before the pixel data ----

// Bytes of chunks between the header and the pixel data that a file may
// have (text, colour profiles, thumbnails): past them it is refused.
constexpr std::uint64_t max_bytes_before_pixels = std::uint64_t{16} << 20;

// Bytes the input is read in.
constexpr std::size_t input_block = std::size_t{256} << 10;

std::string damaged_chunk() { return broken("a chunk is damaged or out of place"); }

// The bytes of a PNG file, read front to back in blocks.
class png_stream {
public:
    png_stream(const png_input& input, std::uint64_t start) : input_(input), next_(start) {
        const std::uint64_t left = input.size - std::min(input.size, start);
        buffer_ = make_buffer(static_cast<std::size_t>(
            std::max<std::uint64_t>(64, std::min<std::uint64_t>(left, input_block))));
    }
    // Makes at least `n` bytes (at most the buffer's size) available; false
    // when the file ends before them (`problem`: cut short) or a read fails.
    bool need(std::size_t n, std::string& problem) {
        if (end_ - at_ >= n) return true;
        std::memmove(buffer_.data.get(), buffer_.data.get() + at_, end_ - at_);
        end_ -= at_;
        at_ = 0;
        const std::uint64_t left = input_.size - std::min(input_.size, next_);
        const auto more =
            static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer_.capacity - end_));
        if (more > 0) {
            problem = input_.read(next_, {buffer_.data.get() + end_, more});
            if (!problem.empty()) return false;
            next_ += more;
            end_ += more;
        }
        if (end_ >= n) return true;
        problem = cut_short();
        return false;
    }
    const std::uint8_t* data() const { return buffer_.data.get() + at_; }
    std::size_t available() const { return end_ - at_; }
    void skip(std::size_t n) { at_ += n; }
    // Bytes of the file after those available.
    std::uint64_t left_after() const { return input_.size - std::min(input_.size, next_); }

private:
    const png_input& input_;
    byte_buffer buffer_;
    std::size_t at_ = 0;
    std::size_t end_ = 0;
    std::uint64_t next_;  // the file offset of the byte after the buffer's
};

// A CRC-32 that is fed in parts.
class running_crc {
public:
    running_crc() : hasher_(wuffs_crc32__ieee_hasher__alloc()) {
        if (!hasher_) throw std::bad_alloc();
    }
    void start(const std::uint8_t* type) {
        const wuffs_base__status reset = wuffs_crc32__ieee_hasher__initialize(
            hasher_.get(), sizeof__wuffs_crc32__ieee_hasher(), WUFFS_VERSION, 0);
        if (reset.repr != nullptr) throw std::bad_alloc();  // (only for a wrong size or version)
        add(type, 4);
    }
    void add(const std::uint8_t* bytes, std::size_t n) {
        value_ = wuffs_crc32__ieee_hasher__update_u32(
            hasher_.get(), wuffs_base__make_slice_u8(const_cast<std::uint8_t*>(bytes), n));
    }
    std::uint32_t value() const { return value_; }

private:
    std::unique_ptr<wuffs_crc32__ieee_hasher, free_with_free> hasher_;
    std::uint32_t value_ = 0;
};

struct chunk_head {
    std::uint32_t length = 0;
    std::array<std::uint8_t, 4> type{};
    bool is(const char* name) const { return std::memcmp(type.data(), name, 4) == 0; }
};

bool is_letter(std::uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Reads the length and type of the next chunk; refuses a chunk that is not
// one or that runs past the end of the file.
std::string read_chunk_head(png_stream& in, chunk_head& chunk) {
    std::string problem;
    if (!in.need(8, problem)) return problem;
    chunk.length = get_u32be(in.data());
    std::memcpy(chunk.type.data(), in.data() + 4, 4);
    in.skip(8);
    if (chunk.length > 0x7FFFFFFF || !std::all_of(chunk.type.begin(), chunk.type.end(), is_letter))
        return damaged_chunk();
    if (std::uint64_t{chunk.length} + 4 > in.available() + in.left_after()) return cut_short();
    return {};
}

// Reads the 4-byte CRC-32 at the end of a chunk and compares it with `crc`.
std::string check_chunk_end(png_stream& in, const running_crc& crc) {
    std::string problem;
    if (!in.need(4, problem)) return problem;
    const std::uint32_t stored = get_u32be(in.data());
    in.skip(4);
    if (stored != crc.value()) return broken("a chunk fails its CRC-32 check");
    return {};
}

// What the chunks before the pixels say about the colours.
struct colours {
    std::array<std::array<std::uint8_t, 3>, 256> palette{};  // blue, green, red
    std::array<std::uint8_t, 256> palette_alpha{};
    bool has_palette = false;
    bool has_key = false;
    std::array<std::uint16_t, 3> key{};  // the transparent grey (key[0]) or RGB
};

// Takes in a PLTE or tRNS chunk of `data`.
std::string read_colour_chunk(const chunk_head& chunk, const std::uint8_t* data,
                              const png_header& h, colours& c) {
    const std::size_t n = chunk.length;
    if (chunk.is("PLTE")) {
        if (n == 0 || n % 3 != 0 || n > 3 * 256) return damaged_chunk();
        for (std::size_t i = 0; i < n / 3; ++i)
            c.palette[i] = {data[3 * i + 2], data[3 * i + 1], data[3 * i]};
        c.has_palette = true;
        return {};
    }
    if (h.colour_type == 3) {
        if (n > 256) return damaged_chunk();
        std::copy(data, data + n, c.palette_alpha.begin());
    } else if (h.colour_type == 0 || h.colour_type == 2) {
        const std::size_t samples = h.colour_type == 0 ? 1 : 3;
        if (n != 2 * samples) return damaged_chunk();
        for (std::size_t i = 0; i < samples; ++i)
            c.key[i] = static_cast<std::uint16_t>(data[2 * i] << 8 | data[2 * i + 1]);
        c.has_key = true;
    }  // colour types with alpha have no tRNS: ignored
    return {};
}

// Reads the chunks after the header up to the first IDAT chunk, whose head
// it leaves in `pixels`: the palette and transparency kept in `c`, every
// other chunk (colour profiles, text, an animation's acTL and fcTL) checked
// against its CRC-32 and skipped.
std::string read_chunks_before_pixels(png_stream& in, const png_header& h, colours& c,
                                      running_crc& crc, chunk_head& pixels) {
    c.palette_alpha.fill(0xFF);
    for (std::array<std::uint8_t, 3>& entry : c.palette) entry = {0, 0, 0};
    std::uint64_t before = 0;
    for (;;) {
        chunk_head chunk;
        std::string problem = read_chunk_head(in, chunk);
        if (!problem.empty()) return problem;
        if (chunk.is("IDAT")) {
            if (h.colour_type == 3 && !c.has_palette) return broken("its palette is missing");
            pixels = chunk;
            return {};
        }
        if (chunk.is("IEND")) return broken("it has no pixel data (IDAT chunk)");
        before += 12 + std::uint64_t{chunk.length};
        if (before > max_bytes_before_pixels)
            return "it has over 16 MiB of other data (text, colour profiles) before its pixels; "
                   "save it again without that data";
        crc.start(chunk.type.data());
        const bool colour = chunk.is("PLTE") || chunk.is("tRNS");
        if (colour && chunk.length > 3 * 256) return damaged_chunk();
        std::size_t left = chunk.length;
        if (colour) {
            if (!in.need(left, problem)) return problem;
            problem = read_colour_chunk(chunk, in.data(), h, c);
            if (!problem.empty()) return problem;
        }
        while (left > 0) {
            if (!in.need(1, problem)) return problem;
            const std::size_t n = std::min(left, in.available());
            crc.add(in.data(), n);
            in.skip(n);
            left -= n;
        }
        problem = check_chunk_end(in, crc);
        if (!problem.empty()) return problem;
    }
}

// ---- unfiltering the rows ----

// The one of a (left), b (above) and c (above left) nearest to a + b - c,
// the first of them on a tie; picked without branches, which the data
// would make hard to predict.
std::uint8_t paeth(std::uint8_t a, std::uint8_t b, std::uint8_t c) {
    const int pa = std::abs(int{b} - int{c});
    const int pb = std::abs(int{a} - int{c});
    const int pc = std::abs(int{a} + int{b} - 2 * int{c});
    const std::uint8_t nearer = pb < pa ? b : a;
    return pc < std::min(pa, pb) ? c : nearer;
}

// Undoes filter `type` on the `n` bytes of `row` (the filter byte not
// among them), `prior` being the row above as unfiltered (zeros for the
// first); `bpp` bytes a pixel (1 for pixels of fewer bits). False for a
// filter type PNG doesn't have.
template <std::size_t bpp>
bool unfilter_row(std::uint8_t type, std::uint8_t* row, const std::uint8_t* prior, std::size_t n) {
    switch (type) {
        case 0:
            return true;
        case 1:
            for (std::size_t i = bpp; i < n; ++i)
                row[i] = static_cast<std::uint8_t>(row[i] + row[i - bpp]);
            return true;
        case 2:
            for (std::size_t i = 0; i < n; ++i)
                row[i] = static_cast<std::uint8_t>(row[i] + prior[i]);
            return true;
        case 3:
            for (std::size_t i = 0; i < bpp && i < n; ++i)
                row[i] = static_cast<std::uint8_t>(row[i] + (prior[i] >> 1));
            for (std::size_t i = bpp; i < n; ++i)
                row[i] = static_cast<std::uint8_t>(row[i] + ((row[i - bpp] + prior[i]) >> 1));
            return true;
        case 4:
            for (std::size_t i = 0; i < bpp && i < n; ++i)
                row[i] = static_cast<std::uint8_t>(row[i] + prior[i]);
            for (std::size_t i = bpp; i < n; ++i)
                row[i] = static_cast<std::uint8_t>(row[i] +
                                                   paeth(row[i - bpp], prior[i], prior[i - bpp]));
            return true;
        default:
            return false;
    }
}

bool unfilter(std::size_t bpp, std::uint8_t type, std::uint8_t* row, const std::uint8_t* prior,
              std::size_t n) {
    switch (bpp) {
        case 1:
            return unfilter_row<1>(type, row, prior, n);
        case 2:
            return unfilter_row<2>(type, row, prior, n);
        case 3:
            return unfilter_row<3>(type, row, prior, n);
        case 4:
            return unfilter_row<4>(type, row, prior, n);
        case 6:
            return unfilter_row<6>(type, row, prior, n);
        default:
            return unfilter_row<8>(type, row, prior, n);
    }
}

// ---- converting the samples ----

// An 8-bit value from a 16-bit one, rounded to nearest.
std::uint8_t narrow_sample(std::uint32_t value) {
    return static_cast<std::uint8_t>((value * 255 + 32767) / 65535);
}

std::uint32_t get_u16be(const std::uint8_t* at) {
    return std::uint32_t{at[0]} << 8 | std::uint32_t{at[1]};
}

// The pixels of a row that were less than opaque: how many, and the index
// of the first.
struct row_transparency {
    std::uint64_t count = 0;
    std::size_t first = 0;
    void add(std::size_t i) {
        if (count++ == 0) first = i;
    }
};

// Makes a pixel of the tRNS colour key black, as the colour of a pixel
// that is not there; false, for `return !keyed || black(o)`.
bool black(std::uint8_t* o) {
    o[0] = o[1] = o[2] = 0;
    return false;
}

// Writes `count` pixels of an unfiltered row, `pixel(i, bgr)` giving pixel
// i's colour and whether it is opaque, as 24-bit pixels `step` bytes apart.
template <class Pixel>
row_transparency write_pixels(std::size_t count, std::uint8_t* out, std::size_t step, Pixel pixel) {
    row_transparency t;
    for (std::size_t i = 0; i < count; ++i, out += step)
        if (!pixel(i, out)) t.add(i);
    return t;
}

// Converts the first `count` pixels of the unfiltered `row` of a picture of
// `h` into 24-bit pixels at `out`, `step` bytes apart.
row_transparency convert_row(const png_header& h, const colours& c, const std::uint8_t* row,
                             std::size_t count, std::uint8_t* out, std::size_t step) {
    const std::uint8_t depth = h.bit_depth;
    const bool key = c.has_key;
    switch (h.colour_type * 32 + depth) {
        case 2 * 32 + 8:  // RGB
            return write_pixels(count, out, step, [&](std::size_t i, std::uint8_t* o) {
                const std::uint8_t* p = row + 3 * i;
                o[0] = p[2], o[1] = p[1], o[2] = p[0];
                return !key || p[0] != c.key[0] || p[1] != c.key[1] || p[2] != c.key[2] || black(o);
            });
        case 6 * 32 + 8:  // RGBA
            return write_pixels(count, out, step, [&](std::size_t i, std::uint8_t* o) {
                const std::uint8_t* p = row + 4 * i;
                o[0] = p[2], o[1] = p[1], o[2] = p[0];
                return p[3] == 0xFF;
            });
        case 2 * 32 + 16:
            return write_pixels(count, out, step, [&](std::size_t i, std::uint8_t* o) {
                const std::uint8_t* p = row + 6 * i;
                const std::uint32_t r = get_u16be(p), g = get_u16be(p + 2), b = get_u16be(p + 4);
                o[0] = narrow_sample(b), o[1] = narrow_sample(g), o[2] = narrow_sample(r);
                return !key || r != c.key[0] || g != c.key[1] || b != c.key[2] || black(o);
            });
        case 6 * 32 + 16:
            return write_pixels(count, out, step, [&](std::size_t i, std::uint8_t* o) {
                const std::uint8_t* p = row + 8 * i;
                o[0] = narrow_sample(get_u16be(p + 4));
                o[1] = narrow_sample(get_u16be(p + 2));
                o[2] = narrow_sample(get_u16be(p));
                return get_u16be(p + 6) == 0xFFFF;
            });
        case 4 * 32 + 8:  // grey + alpha
            return write_pixels(count, out, step, [&](std::size_t i, std::uint8_t* o) {
                o[0] = o[1] = o[2] = row[2 * i];
                return row[2 * i + 1] == 0xFF;
            });
        case 4 * 32 + 16:
            return write_pixels(count, out, step, [&](std::size_t i, std::uint8_t* o) {
                o[0] = o[1] = o[2] = narrow_sample(get_u16be(row + 4 * i));
                return get_u16be(row + 4 * i + 2) == 0xFFFF;
            });
        case 0 * 32 + 16:
            return write_pixels(count, out, step, [&](std::size_t i, std::uint8_t* o) {
                const std::uint32_t v = get_u16be(row + 2 * i);
                o[0] = o[1] = o[2] = narrow_sample(v);
                return !key || v != c.key[0] || black(o);
            });
        default:
            break;
    }
    // Grey or palette indices of 1 to 8 bits, the leftmost pixel in the
    // high bits of a byte.
    const std::uint32_t max = (1u << depth) - 1;
    const std::uint32_t per_byte = 8u / depth;
    const auto sample = [&](std::size_t i) {
        const std::uint32_t shift = 8 - depth * (1 + static_cast<std::uint32_t>(i % per_byte));
        return static_cast<std::uint32_t>(row[i / per_byte] >> shift) & max;
    };
    if (h.colour_type == 3)
        return write_pixels(count, out, step, [&](std::size_t i, std::uint8_t* o) {
            const std::uint32_t index = sample(i);
            std::memcpy(o, c.palette[index].data(), 3);
            return c.palette_alpha[index] == 0xFF;
        });
    return write_pixels(count, out, step, [&](std::size_t i, std::uint8_t* o) {
        const std::uint32_t v = sample(i);
        o[0] = o[1] = o[2] = static_cast<std::uint8_t>(v * 255 / max);
        return !key || v != c.key[0] || black(o);
    });
}

// ---- the rows: passes, the kept part, the pixel data ----

// The rows of one pass over the picture (the whole picture, or one of the
// seven of Adam7): pixels (x0 + i dx, y0 + j dy).
struct pass {
    std::uint32_t x0, dx, y0, dy;
    std::uint64_t columns = 0, rows = 0;
    std::size_t row_size = 0;  // filtered, with its filter byte
};

std::vector<pass> passes_of(const png_header& h) {
    std::vector<pass> all;
    if (!h.interlaced) {
        all.push_back({0, 1, 0, 1});
    } else {
        all = {{0, 8, 0, 8}, {4, 8, 0, 8}, {0, 4, 4, 8}, {2, 4, 0, 4},
               {0, 2, 2, 4}, {1, 2, 0, 2}, {0, 1, 1, 2}};
    }
    const auto width = static_cast<std::uint64_t>(h.width);
    const auto height = static_cast<std::uint64_t>(h.height);
    std::vector<pass> used;
    for (pass p : all) {
        p.columns = width > p.x0 ? (width - p.x0 + p.dx - 1) / p.dx : 0;
        p.rows = height > p.y0 ? (height - p.y0 + p.dy - 1) / p.dy : 0;
        if (p.columns == 0 || p.rows == 0) continue;
        p.row_size = static_cast<std::size_t>(filtered_row_bytes(h, p.columns));
        used.push_back(p);
    }
    return used;
}

// The kept part of the picture: columns [0, width) and rows [top, top +
// height) counted from the top.
struct kept_area {
    std::int32_t width;
    std::int32_t height;
    std::int32_t top;
};

std::int32_t kept_side(std::int32_t crop, std::int32_t side) {
    return crop > 0 && crop < side ? crop : side;
}

// Puts the unfiltered rows of the pixel data into `rows`, the kept part of
// the picture, counting its pixels less than opaque; or, given a `band` and
// a `band_taker`, into a band of the kept picture's rows (the band's own,
// which `rows` then are) from `area.top` on, handed on (and filled anew with
// the rows below it) once its lowest row is in: rows come top to bottom. An
// interlaced picture's band is one row: each row of a pass is put over what
// `under` fills it with and handed on at once.
class row_sink {
public:
    using band_taker = std::function<bool(const pixel_image& band, std::int32_t top)>;

    row_sink(const png_header& h, const colours& c, const kept_area& area,
             const destination_rows& rows, pixel_image* band = nullptr,
             const band_taker* take = nullptr, const row_under* under = nullptr)
        : h_(h),
          c_(c),
          area_(area),
          rows_(rows),
          band_(band),
          take_(take),
          under_(under),
          band_top_(area.top) {}

    // True once the band taker has asked to stop.
    bool stopped() const { return stopped_; }
    // The pixels less than opaque among those put since the last band.
    const transparent_pixels& transparent() const { return transparent_; }

    void put(const pass& p, std::uint64_t j, const std::uint8_t* row) {
        const std::uint64_t y = p.y0 + j * p.dy;
        const auto top = static_cast<std::uint64_t>(area_.top);
        if (y < top || y >= top + static_cast<std::uint64_t>(area_.height)) return;
        const auto width = static_cast<std::uint64_t>(area_.width);
        if (width <= p.x0) return;
        const auto count =
            static_cast<std::size_t>(std::min(p.columns, (width - p.x0 + p.dx - 1) / p.dx));
        if (take_ != nullptr && h_.interlaced) {
            const auto top = static_cast<std::int32_t>(y);
            (*under_)(top, {rows_.row(0), row_bytes(area_.width)});
            convert_and_tally(row, count, rows_.row(0) + 3 * std::size_t{p.x0}, p, y);
            band_->transparent = transparent_;
            stopped_ = !(*take_)(*band_, top);
            transparent_ = {};
            return;
        }
        const auto first = static_cast<std::uint64_t>(band_top_);
        const auto r =
            static_cast<std::int32_t>(first + static_cast<std::uint64_t>(rows_.height) - 1 - y);
        std::uint8_t* out = rows_.row(r) + 3 * std::size_t{p.x0};
        convert_and_tally(row, count, out, p, y);
        if (take_ != nullptr && r == 0) next_band();
    }

private:
    // Hands the full band on and sets it up for the rows below it.
    void next_band() {
        band_->transparent = transparent_;
        stopped_ = !(*take_)(*band_, band_top_);
        transparent_ = {};
        band_top_ += band_->height;
        const std::int32_t left = area_.top + area_.height - band_top_;
        if (left < band_->height && left > 0) {
            band_->height = left;
            clear_padding(*band_);
            rows_ = rows_of(*band_);
        }
    }

    void convert_and_tally(const std::uint8_t* row, std::size_t count, std::uint8_t* out,
                           const pass& p, std::uint64_t y) {
        const row_transparency t = convert_row(h_, c_, row, count, out, 3 * std::size_t{p.dx});
        if (t.count == 0) return;
        const auto first_x = static_cast<std::int32_t>(p.x0 + t.first * p.dx);
        const auto first_y = static_cast<std::int32_t>(y);
        transparent_pixels& all = transparent_;
        if (all.count == 0 || first_y < all.first_y ||
            (first_y == all.first_y && first_x < all.first_x)) {
            all.first_x = first_x;
            all.first_y = first_y;
        }
        all.count += t.count;
    }

private:
    const png_header& h_;
    const colours& c_;
    kept_area area_;
    destination_rows rows_;
    pixel_image* band_;
    const band_taker* take_;
    const row_under* under_;
    std::int32_t band_top_;  // the picture row of the rows' lowest one
    transparent_pixels transparent_;
    bool stopped_ = false;
};

// A reason for the player from an error of Wuffs' zlib decoder.
std::string zlib_problem(const wuffs_base__status& status) {
    const char* const repr = status.repr;
    if (repr == wuffs_zlib__error__bad_checksum)
        return broken("its pixel data fails its Adler-32 check");
    if (repr == wuffs_zlib__error__bad_compression_method ||
        repr == wuffs_zlib__error__bad_compression_window_size ||
        repr == wuffs_zlib__error__bad_parity_check ||
        repr == wuffs_zlib__error__incorrect_dictionary)
        return broken("its pixel data does not start as zlib data does");
    return broken("its compressed pixel data is damaged");
}

std::string too_much_pixel_data() { return broken("its pixel data runs on past its last row"); }

// Unpacks the pixel data, which starts with the IDAT chunk `first` whose
// head was read, and hands its rows to `sink` unfiltered.
class pixel_data {
public:
    pixel_data(png_stream& in, const png_header& h, running_crc& crc, row_sink& sink)
        : in_(in), crc_(crc), sink_(sink), passes_(passes_of(h)) {
        std::size_t widest = 0;
        for (const pass& p : passes_) widest = std::max(widest, p.row_size);
        // Room for two rows at least, and for all of a small picture's.
        const auto whole =
            static_cast<std::size_t>(std::min<std::uint64_t>(unpacked_bytes(h), input_block));
        window_ = make_buffer(std::max(2 * widest, whole));
        prior_ = make_buffer(widest);
        pixel_size_ = std::max<std::size_t>(1, channels_of(h.colour_type) * h.bit_depth / 8);
        zlib_.reset(wuffs_zlib__decoder__alloc());
        if (!zlib_) throw std::bad_alloc();
        work_ = make_buffer(static_cast<std::size_t>(
            std::max<std::uint64_t>(1, wuffs_zlib__decoder__workbuf_len(zlib_.get()).max_incl)));
        start_pass();
    }

    std::string decode(const chunk_head& first) {
        crc_.start(first.type.data());
        chunk_left_ = first.length;
        for (;;) {
            std::string problem = feed_input();
            if (!problem.empty()) return problem;
            // The unpacked bytes go after those not yet taken, into a buffer
            // of their own whose position in the stream (all the bytes
            // unpacked before) tells the decoder how far back it may copy.
            wuffs_base__io_buffer dst =
                wuffs_base__ptr_u8__writer(window_.data.get() + filled_, window_.size - filled_);
            dst.meta.pos = unpacked_;
            const std::size_t offered =
                static_cast<std::size_t>(std::min<std::uint64_t>(in_.available(), chunk_left_));
            wuffs_base__io_buffer src =
                wuffs_base__ptr_u8__reader(const_cast<std::uint8_t*>(in_.data()), offered, false);
            const wuffs_base__status status = wuffs_zlib__decoder__transform_io(
                zlib_.get(), &dst, &src, wuffs_base__make_slice_u8(work_.data.get(), work_.size));
            crc_.add(in_.data(), src.meta.ri);
            in_.skip(src.meta.ri);
            chunk_left_ -= src.meta.ri;
            filled_ += dst.meta.wi;
            unpacked_ += dst.meta.wi;
            problem = take_rows();
            if (!problem.empty() || sink_.stopped()) return problem;
            if (status.repr == nullptr) return finish();
            if (status.repr != wuffs_base__suspension__short_read &&
                status.repr != wuffs_base__suspension__short_write)
                return zlib_problem(status);
        }
    }

private:
    // Makes input available: the rest of this IDAT chunk, or the next one.
    std::string feed_input() {
        std::string problem;
        while (chunk_left_ == 0) {
            problem = check_chunk_end(in_, crc_);
            if (!problem.empty()) return problem;
            chunk_head next;
            problem = read_chunk_head(in_, next);
            if (!problem.empty()) return problem;
            if (!next.is("IDAT")) return broken("its pixel data ends before its last row");
            crc_.start(next.type.data());
            chunk_left_ = next.length;
        }
        if (in_.available() == 0 && !in_.need(1, problem)) return problem;
        return {};
    }

    void start_pass() {
        if (pass_ < passes_.size()) std::memset(prior_.data.get(), 0, passes_[pass_].row_size);
        prior_row_ = prior_.data.get();
        row_ = 0;
    }

    // Unfilters and hands on the whole rows unpacked, keeping the rest.
    std::string take_rows() {
        std::size_t at = 0;
        while (pass_ < passes_.size() && filled_ - at >= passes_[pass_].row_size) {
            const pass& p = passes_[pass_];
            std::uint8_t* row = window_.data.get() + at;
            if (!unfilter(pixel_size_, row[0], row + 1, prior_row_ + 1, p.row_size - 1))
                return broken("a row has an unknown filter type");
            sink_.put(p, row_, row + 1);
            if (sink_.stopped()) return {};
            prior_row_ = row;
            at += p.row_size;
            if (++row_ == p.rows) {
                ++pass_;
                start_pass();
            }
        }
        if (pass_ == passes_.size() && filled_ > at) return too_much_pixel_data();
        if (at == 0) return {};
        if (prior_row_ != prior_.data.get()) {
            std::memcpy(prior_.data.get(), prior_row_, passes_[pass_].row_size);
            prior_row_ = prior_.data.get();
        }
        std::memmove(window_.data.get(), window_.data.get() + at, filled_ - at);
        filled_ -= at;
        return {};
    }

    // At the end of the zlib stream: every row there, and the rest of the
    // last IDAT chunk sound.
    std::string finish() {
        if (pass_ < passes_.size()) return broken("its pixel data ends before its last row");
        // Bytes after the zlib stream in its chunk are not pixels: a few
        // (padding some writers leave) are checked and passed over.
        if (chunk_left_ > 1024) return too_much_pixel_data();
        std::string problem;
        while (chunk_left_ > 0) {
            if (!in_.need(1, problem)) return problem;
            const auto n =
                static_cast<std::size_t>(std::min<std::uint64_t>(in_.available(), chunk_left_));
            crc_.add(in_.data(), n);
            in_.skip(n);
            chunk_left_ -= n;
        }
        return check_chunk_end(in_, crc_);
    }

    png_stream& in_;
    running_crc& crc_;
    row_sink& sink_;
    std::vector<pass> passes_;
    std::size_t pass_ = 0;
    std::uint64_t row_ = 0;  // of the pass
    std::size_t pixel_size_ = 1;
    byte_buffer window_;  // unpacked bytes, filled_ of them not yet taken
    std::size_t filled_ = 0;
    std::uint64_t unpacked_ = 0;  // bytes unpacked so far
    byte_buffer prior_;           // the row above the first in the window, unfiltered
    std::uint8_t* prior_row_ = nullptr;
    byte_buffer work_;
    std::unique_ptr<wuffs_zlib__decoder, free_with_free> zlib_;
    std::uint64_t chunk_left_ = 0;
};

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

namespace {

// Reads the chunks of the PNG file of `input` up to its pixel data, then
// decodes that into the rows `start` gives once the header is known (as
// many as the crop keeps), counting their pixels less than opaque in
// `transparent`; or, given a `band` (which `start` sets up), `take` and
// `under`, into bands of the picture handed to `take`.
template <class Start>
std::string decode_png_with(const png_input& input, png_crop crop, Start start,
                            transparent_pixels& transparent, pixel_image* band = nullptr,
                            const row_sink::band_taker* take = nullptr,
                            const row_under* under = nullptr) {
    std::array<std::uint8_t, png_header_size> head{};
    const auto head_size =
        static_cast<std::size_t>(std::min<std::uint64_t>(input.size, png_header_size));
    if (head_size > 0) {
        std::string problem = input.read(0, {head.data(), head_size});
        if (!problem.empty()) return problem;
    }
    png_header header;
    std::string problem = read_png_header({head.data(), head_size}, input.size, header);
    if (!problem.empty()) return problem;

    png_stream in(input, png_header_size);
    running_crc crc;
    colours c;
    chunk_head first;
    problem = read_chunks_before_pixels(in, header, c, crc, first);
    if (!problem.empty()) return problem;

    const std::int32_t height = kept_side(crop.height, header.height);
    const kept_area area{kept_side(crop.width, header.width), height,
                         crop.from_top ? 0 : header.height - height};
    const destination_rows rows = start(header, area);
    row_sink sink(header, c, area, rows, band, take, under);
    pixel_data data(in, header, crc, sink);
    problem = data.decode(first);
    if (!problem.empty()) return problem;
    transparent = sink.transparent();
    return {};
}

}  // namespace

std::string decode_png(const png_input& input, png_crop crop, pixel_image& image) {
    pixel_image decoded;
    const auto start = [&](const png_header&, const kept_area& area) {
        decoded.width = area.width;
        decoded.height = area.height;
        decoded.stride = row_stride(area.width);
        decoded.storage =
            make_buffer(static_cast<std::size_t>(pixel_bytes(area.width, area.height)));
        clear_padding(decoded);
        return rows_of(decoded);
    };
    std::string problem = decode_png_with(input, crop, start, decoded.transparent);
    if (problem.empty()) image = std::move(decoded);
    return problem;
}

std::string decode_png_into(const png_input& input, const destination_rows& into,
                            transparent_pixels& transparent) {
    if (into.width <= 0 || into.height <= 0) return {};
    const auto start = [&](const png_header&, const kept_area& area) {
        return destination_rows{into.bottom_row, into.stride, area.width, area.height};
    };
    return decode_png_with(input, {into.width, into.height, false}, start, transparent);
}

std::string decode_png_in_bands(const png_input& input, png_crop crop, std::size_t band_size,
                                const row_sink::band_taker& take, const row_under& under) {
    pixel_image band;
    const auto start = [&](const png_header& header, const kept_area& area) {
        band.width = area.width;
        band.stride = row_stride(area.width);
        const std::size_t rows = band_size / static_cast<std::size_t>(band.stride);
        band.height = header.interlaced ? 1
                                        : static_cast<std::int32_t>(std::clamp<std::size_t>(
                                              rows, 1, static_cast<std::size_t>(area.height)));
        band.storage = make_buffer(static_cast<std::size_t>(pixel_bytes(band.width, band.height)));
        clear_padding(band);
        return rows_of(band);
    };
    transparent_pixels ignored;  // each band counts its own
    return decode_png_with(input, crop, start, ignored, &band, &take, &under);
}

std::string decode_png(std::span<const std::uint8_t> file, std::int32_t crop_width,
                       std::int32_t crop_height, pixel_image& image) {
    png_input input;
    input.size = file.size();
    input.read = [file](std::uint64_t offset, std::span<std::uint8_t> into) {
        std::memcpy(into.data(), file.data() + offset, into.size());
        return std::string();
    };
    return decode_png(input, {crop_width, crop_height, false}, image);
}
