/*
 * Builds whole PNG and animated PNG files in memory. Pixels take one path: samples become rows
 * that each start with a filter byte, the rows become a single zlib stream, and the stream is cut
 * into chunks that each carry a length and a CRC-32. The chunks are appended to one growing
 * buffer, so the order of the calls is the order in the file: signature, header, colour chunks,
 * pixel data, end chunk. Animations also pass one running sequence number through their control
 * and data chunks. All-zero pictures skip the sample path and have their compressed stream written
 * directly, so their pixels are never held in memory.
 */
#include "png_writer.hpp"

#include <algorithm>
#include <array>
#include <cstddef>

// Works bit by bit without a table, lowest bit first, which is why the polynomial is in its
// reflected form and the register shifts right. The register starts as all ones and is inverted at
// the end, so empty input gives 0.
std::uint32_t crc32_of(const std::uint8_t* data, std::size_t size) {
    std::uint32_t crc = 0xFFFFFFFF;
    for (std::size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit) crc = crc & 1 ? (crc >> 1) ^ 0xEDB88320 : crc >> 1;
    }
    return ~crc;
}

// The checksum that ends a zlib stream. `b` adds up the values `a` takes, so `a` must be updated
// first. For the bytes 1, 2: a goes 1, 2, 4 and b goes 0, 2, 6, which gives 0x00060004. Reducing
// at every step keeps both sums below 65521, so each fits its 16-bit half.
std::uint32_t adler32_of(const bytes& data) {
    std::uint32_t a = 1, b = 0;
    for (const std::uint8_t byte : data) {
        a = (a + byte) % 65521;
        b = (b + a) % 65521;
    }
    return b << 16 | a;
}

void append_be32(bytes& out, std::uint32_t value) {
    // Highest byte first, the order PNG uses for its integers; the cast keeps the low 8 bits of
    // each shift.
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>(value >> shift));
}

void append_chunk(bytes& file, const std::string& type, const bytes& data) {
    // The length counts the data alone, without the type or the CRC.
    append_be32(file, static_cast<std::uint32_t>(data.size()));
    // The CRC covers the type and the data but not the length, so its start is marked here. It is
    // kept as an index because the inserts below may move the buffer.
    const std::size_t start = file.size();
    file.insert(file.end(), type.begin(), type.end());
    file.insert(file.end(), data.begin(), data.end());
    append_be32(file, crc32_of(file.data() + start, file.size() - start));
}

// A zlib stream of `raw` in stored (uncompressed) deflate blocks.
bytes zlib_stored(const bytes& raw) {
    bytes out = {0x78, 0x01};
    std::size_t at = 0;
    // The body runs at least once, so empty input still gets the final block that deflate
    // requires. 70000 bytes make two blocks, of 65535 and 4465 bytes.
    do {
        // A stored block gives its length in 16 bits, so 65535 is the most it can hold.
        const std::size_t n = std::min<std::size_t>(raw.size() - at, 65535);
        const bool last = at + n == raw.size();
        // The lowest bit marks the last block and the next two, both 0, say it is stored. The rest
        // of the byte is padding, as a stored block's length starts on a byte boundary.
        out.push_back(last ? 1 : 0);
        out.push_back(static_cast<std::uint8_t>(n));
        out.push_back(static_cast<std::uint8_t>(n >> 8));
        // The length again with its bits inverted, low byte first like the length itself; a
        // decoder checks one against the other.
        out.push_back(static_cast<std::uint8_t>(~n));
        out.push_back(static_cast<std::uint8_t>(~n >> 8));
        out.insert(out.end(), raw.begin() + static_cast<std::ptrdiff_t>(at),
                   raw.begin() + static_cast<std::ptrdiff_t>(at + n));
        at += n;
    } while (at < raw.size());
    // The checksum is of the uncompressed bytes and, unlike the block lengths, is stored highest
    // byte first.
    append_be32(out, adler32_of(raw));
    return out;
}

// Samples a pixel has: 3 for RGB, 2 for grey with alpha, 4 for RGBA. Grey and palette pictures,
// and any other value, count as 1.
int channels_of(std::uint8_t colour_type) {
    switch (colour_type) {
        case 2:
            return 3;
        case 4:
            return 2;
        case 6:
            return 4;
        default:
            return 1;
    }
}

// The filtered rows of the pixels (x0 + k dx, y0 + j dy): one Adam7 pass, or
// the whole picture.
static void append_rows(const png_picture& p, std::int32_t x0, std::int32_t dx, std::int32_t y0,
                        std::int32_t dy, bytes& raw) {
    // A pass without pixels must add nothing, not even filter bytes. In a picture 3 wide, the pass
    // that starts at column 4 is empty, yet the loop below would still write a filter byte for its
    // rows.
    if (x0 >= p.width || y0 >= p.height) return;
    for (std::int32_t y = y0; y < p.height; y += dy) {
        // Only the type byte depends on `filter`: the samples go in unchanged whatever it says.
        raw.push_back(p.filter);
        // Reset for each row, because every row starts on a byte boundary.
        std::uint32_t bits = 0, count = 0;
        for (std::int32_t x = x0; x < p.width; x += dx) {
            for (int c = 0; c < p.channels(); ++c) {
                const std::uint16_t v = p.sample(x, y, c);
                if (p.depth == 16) {
                    raw.push_back(static_cast<std::uint8_t>(v >> 8));
                    raw.push_back(static_cast<std::uint8_t>(v));
                } else if (p.depth == 8) {
                    raw.push_back(static_cast<std::uint8_t>(v));
                } else {
                    // Earlier samples end up in the higher bits: at depth 4, the samples 0xA and
                    // 0x3 make the byte 0xA3. A sample must fit the depth, as nothing masks it
                    // here.
                    bits = bits << p.depth | v;
                    count += p.depth;
                    // Depths 1, 2 and 4 divide 8, so the count reaches 8 exactly and no sample
                    // straddles two bytes.
                    if (count == 8) {
                        raw.push_back(static_cast<std::uint8_t>(bits));
                        bits = count = 0;
                    }
                }
            }
        }
        // Moves the leftover samples to the top of the row's last byte. Ten samples of depth 1
        // leave two after the first byte, shifted up by 6.
        if (count > 0) raw.push_back(static_cast<std::uint8_t>(bits << (8 - count)));
    }
}

bytes png_header_chunk(std::uint32_t width, std::uint32_t height, std::uint8_t depth,
                       std::uint8_t colour_type, bool interlaced) {
    bytes ihdr;
    append_be32(ihdr, width);
    append_be32(ihdr, height);
    // The two zeros are the compression and filter methods, for which PNG defines only 0. With the
    // two sizes the data comes to 13 bytes.
    ihdr.insert(ihdr.end(), {depth, colour_type, 0, 0, static_cast<std::uint8_t>(interlaced)});
    return ihdr;
}

const bytes png_signature_bytes = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// The zlib stream of the filtered rows of `p`.
static bytes pixel_stream(const png_picture& p) {
    bytes raw;
    if (!p.interlaced) {
        append_rows(p, 0, 1, 0, 1, raw);
    } else {
        // Each pass is first column, column step, first row, row step, in the order append_rows
        // takes them. The passes follow one another in a single zlib stream, so their order here
        // matters.
        constexpr std::array<std::array<std::int32_t, 4>, 7> adam7 = {{{0, 8, 0, 8},
                                                                       {4, 8, 0, 8},
                                                                       {0, 4, 4, 8},
                                                                       {2, 4, 0, 4},
                                                                       {0, 2, 2, 4},
                                                                       {1, 2, 0, 2},
                                                                       {0, 1, 1, 2}}};
        for (const auto& pass : adam7) append_rows(p, pass[0], pass[1], pass[2], pass[3], raw);
    }
    return zlib_stored(raw);
}

// The signature, the header, a gAMA chunk and the colour chunks of `p`;
// `animation` (an acTL chunk's data) goes right after the header.
static bytes chunks_before_pixels(const png_picture& p, const bytes& animation = {}) {
    bytes file = png_signature_bytes;
    append_chunk(
        file, "IHDR",
        png_header_chunk(static_cast<std::uint32_t>(p.width), static_cast<std::uint32_t>(p.height),
                         p.depth, p.colour_type, p.interlaced));
    if (!animation.empty()) append_chunk(file, "acTL", animation);
    append_chunk(file, "gAMA", {0, 0, 0xB1, 0x8F});  // ignored, as colour chunks are
    // The palette has to come before tRNS, whose entries refer to it in a palette picture, and
    // both before the pixel data.
    if (!p.palette.empty()) append_chunk(file, "PLTE", p.palette);
    if (!p.transparency.empty()) append_chunk(file, "tRNS", p.transparency);
    return file;
}

// The pixel data of `p` in chunks of `type` (IDAT, or fdAT, whose data
// starts with a sequence number taken from `sequence`).
static void append_pixel_chunks(bytes& file, const png_picture& p, const std::string& type,
                                std::uint32_t& sequence) {
    const bytes stream = pixel_stream(p);
    // The cuts may fall anywhere, even inside a deflate block, since a reader joins the chunks'
    // data into one stream before inflating it.
    for (std::size_t at = 0; at < stream.size(); at += p.idat_size) {
        const std::size_t n = std::min(p.idat_size, stream.size() - at);
        bytes data;
        // These four bytes come on top of `idat_size`. The caller's counter moves on once per fdAT
        // chunk and stays untouched for IDAT.
        if (type == "fdAT") append_be32(data, sequence++);
        data.insert(data.end(), stream.begin() + static_cast<std::ptrdiff_t>(at),
                    stream.begin() + static_cast<std::ptrdiff_t>(at + n));
        append_chunk(file, type, data);
    }
}

bytes encode_png(const png_picture& p) {
    bytes file = chunks_before_pixels(p);
    std::uint32_t unused = 0;
    append_pixel_chunks(file, p, "IDAT", unused);
    append_chunk(file, "IEND", {});
    return file;
}

// An fcTL chunk's data: the frame's sequence number, size and place, a delay
// of 1/10 s, no disposal, drawn over what is there.
static bytes frame_control(std::uint32_t sequence, std::uint32_t width, std::uint32_t height,
                           std::uint32_t x, std::uint32_t y) {
    bytes data;
    for (const std::uint32_t v : {sequence, width, height, x, y}) append_be32(data, v);
    data.insert(data.end(), {0, 1, 0, 10, 0, 0});
    return data;
}

bytes encode_apng(const png_picture& p, bool idat_is_frame, const std::vector<apng_frame>& frames) {
    bytes animation;
    // The count must include the IDAT picture when it is a frame, or it would not match the number
    // of fcTL chunks below.
    append_be32(animation, static_cast<std::uint32_t>(frames.size() + (idat_is_frame ? 1 : 0)));
    append_be32(animation, 0);  // played for ever
    bytes file = chunks_before_pixels(p, animation);
    // fcTL and fdAT chunks share this numbering, which must have no gaps. With `p` as a frame and
    // one more frame of a single chunk, the fcTL chunks get 0 and 1 and the fdAT chunk 2.
    std::uint32_t sequence = 0;
    if (idat_is_frame) {
        append_chunk(file, "fcTL",
                     frame_control(sequence++, static_cast<std::uint32_t>(p.width),
                                   static_cast<std::uint32_t>(p.height), 0, 0));
    }
    append_pixel_chunks(file, p, "IDAT", sequence);
    for (const apng_frame& f : frames) {
        append_chunk(file, "fcTL",
                     frame_control(sequence++, static_cast<std::uint32_t>(f.picture.width),
                                   static_cast<std::uint32_t>(f.picture.height), f.x, f.y));
        append_pixel_chunks(file, f.picture, "fdAT", sequence);
    }
    append_chunk(file, "IEND", {});
    return file;
}

// Deflate bits, packed from the lowest bit of each byte up.
struct bit_writer {
    bytes out;
    std::uint64_t bits = 0;
    int count = 0;
    // Adds the low `n` bits of `value` above those still waiting. Fewer than 8 bits wait between
    // calls, so short codes always fit the 64-bit buffer. `value` must have no bits above `n`, as
    // they would mix with the next one.
    void put(std::uint64_t value, int n) {
        bits |= value << count;
        count += n;
        while (count >= 8) {
            out.push_back(static_cast<std::uint8_t>(bits));
            bits >>= 8;
            count -= 8;
        }
    }
    // A Huffman code of `n` bits, which deflate stores from its highest bit.
    void put_code(std::uint32_t code, int n) {
        std::uint32_t reversed = 0;
        for (int i = 0; i < n; ++i) reversed |= (code >> i & 1) << (n - 1 - i);
        put(reversed, n);
    }
};

// A zlib stream of `n` zero bytes: one block of deflate's fixed codes, a
// literal 0 and then copies of 258 bytes from 1 back (13 bits each).
static bytes zlib_zeros(std::uint64_t n) {
    bit_writer w;
    w.out = {0x78, 0x01};
    w.put(1, 1);          // the last block
    w.put(1, 2);          // fixed codes
    w.put_code(0x30, 8);  // literal 0
    // The literal above gave the first zero, which the copies need as their source; `n` must be at
    // least 1.
    std::uint64_t left = n - 1;
    // The code of length 258 (symbol 285, 11000101) stored from its highest
    // bit, then distance code 0 (00000).
    constexpr std::uint64_t copy = 0b10100011;
    // The 8 bits of the length code go out first, and the 5 zero bits above them are the distance
    // code.
    for (; left >= 258; left -= 258) w.put(copy, 13);
    for (; left > 0; --left) w.put_code(0x30, 8);
    w.put_code(0, 7);  // end of block
    // Fills the last byte with zero bits so that the checksum starts on a byte boundary.
    if (w.count > 0) w.put(0, 8 - w.count);
    // Zero bytes leave the first sum at 1 and add 1 to the second each time, so the second is `n`
    // modulo 65521.
    append_be32(w.out, static_cast<std::uint32_t>(n % 65521) << 16 | 1);  // Adler-32 of zeros
    return w.out;
}

bytes zero_png(std::uint32_t width, std::uint32_t height, std::uint8_t depth,
               std::uint8_t colour_type) {
    bytes file = png_signature_bytes;
    append_chunk(file, "IHDR", png_header_chunk(width, height, depth, colour_type, false));
    // One filter byte plus the samples rounded up to whole bytes: 10 pixels of 1 bit give 1 + 17 /
    // 8 = 3. The 64-bit width keeps the product from overflowing for huge pictures.
    const std::uint64_t row =
        1 +
        (std::uint64_t{width} * depth * static_cast<std::uint32_t>(channels_of(colour_type)) + 7) /
            8;
    const bytes stream = zlib_zeros(row * height);
    constexpr std::size_t chunk = std::size_t{1} << 20;
    for (std::size_t at = 0; at < stream.size(); at += chunk) {
        const std::size_t n = std::min(chunk, stream.size() - at);
        append_chunk(file, "IDAT",
                     bytes(stream.begin() + static_cast<std::ptrdiff_t>(at),
                           stream.begin() + static_cast<std::ptrdiff_t>(at + n)));
    }
    append_chunk(file, "IEND", {});
    return file;
}

png_picture test_png_picture(std::int32_t width, std::int32_t height, std::uint32_t seed,
                             bool alpha) {
    const bytes rows = test_pixels(width, height, seed);
    png_picture p;
    p.width = width;
    p.height = height;
    p.colour_type = alpha ? 6 : 2;
    p.samples.reserve(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
    for (std::int32_t y = 0; y < height; ++y) {
        for (std::int32_t x = 0; x < width; ++x) {
            // test_pixels stores blue first while PNG wants red first, hence the reversed indices
            // below. Going row by row from the top gives the order png_picture::sample() expects.
            const std::uint8_t* bgr = pixel_at(rows.data(), row_stride(width), height, x, y);
            p.samples.insert(p.samples.end(), {bgr[2], bgr[1], bgr[0]});
            if (alpha) p.samples.push_back(255);
        }
    }
    return p;
}

bytes test_png(std::int32_t width, std::int32_t height, std::uint32_t seed, bool alpha) {
    return encode_png(test_png_picture(width, height, seed, alpha));
}
