#include "bitmap/bmp_pixels.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <vector>

namespace {

// Blue-green-red of every index an 8-bit or smaller pixel can hold; entries
// past the file's table stay black.
struct colour_table {
    std::array<std::uint8_t, 256 * 3> bgr{};
    const std::uint8_t* colour(std::uint32_t index) const { return &bgr[3 * std::size_t{index}]; }
};

colour_table read_colour_table(std::span<const std::uint8_t> file, const bitmap_format& f) {
    colour_table table;
    for (std::size_t i = 0; i < f.palette_entries; ++i) {
        const std::uint8_t* entry = file.data() + f.palette_offset + i * f.palette_entry_size;
        std::memcpy(&table.bgr[3 * i], entry, 3);  // a fourth byte, if any, is skipped
    }
    return table;
}

// A channel value of `bits` bits scaled to 8 bits, rounded to nearest:
// (value * 255 + (2^bits - 1) / 2) / (2^bits - 1). 0 for a channel of 0 bits.
std::uint8_t scale_channel(std::uint32_t value, std::uint32_t bits) {
    if (bits == 0) return 0;
    const std::uint64_t max = (std::uint64_t{1} << bits) - 1;
    return static_cast<std::uint8_t>((std::uint64_t{value} * 255 + max / 2) / max);
}

// One mask of a 16- or 32-bit pixel, turned into an 8-bit channel value.
class channel_scaler {
public:
    explicit channel_scaler(std::uint32_t mask)
        : mask_(mask),
          shift_(mask == 0 ? 0 : std::countr_zero(mask)),
          bits_(static_cast<std::uint32_t>(std::popcount(mask))) {
        if (bits_ > 16) return;  // wide channels are scaled one by one
        table_.resize(std::size_t{1} << bits_);
        for (std::uint32_t v = 0; v < table_.size(); ++v) table_[v] = scale_channel(v, bits_);
    }
    std::uint8_t operator()(std::uint32_t pixel) const {
        const std::uint32_t value = (pixel & mask_) >> shift_;
        return table_.empty() ? scale_channel(value, bits_) : table_[value];
    }

private:
    std::uint32_t mask_;
    int shift_;
    std::uint32_t bits_;
    std::vector<std::uint8_t> table_;
};

void convert_indexed(const std::uint8_t* source, std::int32_t width, std::uint32_t bits,
                     const colour_table& table, std::uint8_t* row) {
    const std::uint32_t index_mask = (1u << bits) - 1;
    for (std::int32_t x = 0; x < width; ++x) {
        const std::size_t bit =
            static_cast<std::size_t>(x) * bits;  // leftmost pixel in the high bits
        const std::uint32_t index = (source[bit / 8] >> (8 - bits - bit % 8)) & index_mask;
        std::memcpy(row + 3 * static_cast<std::size_t>(x), table.colour(index), 3);
    }
}

void convert_masked(const std::uint8_t* source, std::int32_t width, std::uint32_t bits,
                    const std::array<channel_scaler, 3>& rgb, std::uint8_t* row) {
    const std::size_t step = bits / 8;
    for (std::size_t x = 0; x < static_cast<std::size_t>(width); ++x) {
        const std::uint8_t* p = source + step * x;
        std::uint32_t pixel = p[0] | std::uint32_t{p[1]} << 8;
        if (step == 4) pixel |= std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
        row[3 * x] = rgb[2](pixel);
        row[3 * x + 1] = rgb[1](pixel);
        row[3 * x + 2] = rgb[0](pixel);
    }
}

// The common 32-bit layout (blue, green, red, unused): no scaling needed.
void convert_bgrx(const std::uint8_t* source, std::int32_t width, std::uint8_t* row) {
    for (std::size_t x = 0; x < static_cast<std::size_t>(width); ++x) {
        std::memcpy(row + 3 * x, source + 4 * x, 3);
    }
}

// Adds the alpha of one stored row of `width` pixels of `bits` bits (16 or
// 32), picked out by the non-zero `mask`, to `tally`; `y` is the row's place
// from the top of the picture.
void tally_alpha(const std::uint8_t* source, std::int32_t width, std::uint32_t bits,
                 std::uint32_t mask, std::int32_t y, alpha_tally& tally) {
    const std::size_t step = bits / 8;
    for (std::size_t x = 0; x < static_cast<std::size_t>(width); ++x) {
        const std::uint8_t* p = source + step * x;
        std::uint32_t pixel = p[0] | std::uint32_t{p[1]} << 8;
        if (step == 4) pixel |= std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
        const std::uint32_t alpha = pixel & mask;
        tally.any_set = tally.any_set || alpha != 0;
        if (alpha == mask) continue;
        ++tally.below_full;
        if (tally.first_y < 0 || y < tally.first_y) {
            tally.first_y = y;
            tally.first_x = static_cast<std::int32_t>(x);
        }
    }
}

// Turns one stored row of an uncompressed file into 24-bit pixels.
class row_converter {
public:
    row_converter(std::span<const std::uint8_t> file, const bitmap_format& f)
        : format_(f),
          table_(f.coding == pixel_coding::indexed ? read_colour_table(file, f) : colour_table{}),
          rgb_{channel_scaler(f.masks[0]), channel_scaler(f.masks[1]), channel_scaler(f.masks[2])},
          bgrx_(f.coding == pixel_coding::masked && f.bits_per_pixel == 32 &&
                f.masks == std::array<std::uint32_t, 3>{0xFF0000, 0xFF00, 0xFF}) {}

    void convert(const std::uint8_t* source, std::uint8_t* row) const {
        const std::int32_t w = format_.width;
        switch (format_.coding) {
            case pixel_coding::indexed:
                convert_indexed(source, w, format_.bits_per_pixel, table_, row);
                return;
            case pixel_coding::bgr24:
                std::memcpy(row, source, 3 * static_cast<std::size_t>(w));
                return;
            case pixel_coding::masked:
                if (bgrx_)
                    convert_bgrx(source, w, row);
                else
                    convert_masked(source, w, format_.bits_per_pixel, rgb_, row);
                return;
            default:
                return;  // run-length coded files go through decode_rle
        }
    }

private:
    const bitmap_format& format_;
    colour_table table_;
    std::array<channel_scaler, 3> rgb_;
    bool bgrx_;
};

// Where the next pixel of a run-length coded picture goes: `x` from the
// left, `y` the stored row (bottom first), as the codes move it.
struct rle_position {
    std::int64_t x = 0;
    std::int64_t y = 0;

    void end_line() {
        x = 0;
        ++y;
    }
    void move(std::uint32_t right, std::uint32_t up) {
        x += right;
        y += up;
    }
};

// Where the next decoded pixel of a run-length coded picture goes. Positions
// outside the picture are tracked but never written.
class rle_cursor : public rle_position {
public:
    explicit rle_cursor(const destination_rows& rows) : rows_(rows) {}

    bool inside_rows() const { return y < rows_.height; }

    // Puts `count` pixels, alternating `first` and `second`.
    void put_run(const std::uint8_t* first, const std::uint8_t* second, std::int64_t count) {
        if (inside_rows()) {
            put_in_row(rows_.row(static_cast<std::int32_t>(y)), rows_.width, x, first, second,
                       count);
        }
        x += count;
    }
    void put(const std::uint8_t* colour) { put_run(colour, colour, 1); }

    // Puts up to `count` pixels from `from` on into `row` of `width`
    // pixels, alternating `first` and `second`, those past its end cut off.
    static void put_in_row(std::uint8_t* row, std::int32_t width, std::int64_t from,
                           const std::uint8_t* first, const std::uint8_t* second,
                           std::int64_t count) {
        const std::int64_t n = std::clamp<std::int64_t>(width - from, 0, count);
        for (std::int64_t i = 0; i < n; ++i) {
            std::memcpy(row + 3 * static_cast<std::size_t>(from + i), i % 2 == 0 ? first : second,
                        3);
        }
    }

private:
    const destination_rows& rows_;
};

// The same for a picture decoded a band of rows at a time: the rows go
// into `band`, and each band is handed on once the codes have left it,
// bottom first; the bands after the last code are handed on black.
class rle_band_cursor : public rle_position {
public:
    rle_band_cursor(pixel_image& band, std::int32_t band_rows, std::int32_t height,
                    const rle_band_taker& take)
        : band_(band), band_rows_(band_rows), height_(height), take_(take) {
        band_.height = std::min(band_rows_, height_);
        clear_band();
    }

    bool inside_rows() const { return !stopped_ && y < height_; }

    void put_run(const std::uint8_t* first, const std::uint8_t* second, std::int64_t count) {
        if (inside_rows() && reach_row()) {
            rle_cursor::put_in_row(band_.row(static_cast<std::int32_t>(y - base_)), band_.width, x,
                                   first, second, count);
        }
        x += count;
    }
    void put(const std::uint8_t* colour) { put_run(colour, colour, 1); }

    // Hands on the band being filled and every one above it. False when
    // the taker stopped the reading.
    bool finish() {
        while (!stopped_ && base_ < height_) hand_on();
        return !stopped_;
    }

private:
    // Hands on the bands below row y; false when the taker stopped.
    bool reach_row() {
        while (!stopped_ && y >= base_ + band_.height) hand_on();
        return !stopped_;
    }
    void hand_on() {
        stopped_ = !take_(band_, base_);
        base_ += band_.height;
        band_.height = std::min(band_rows_, height_ - base_);
        if (band_.height > 0) clear_band();
    }
    // Pixels that the delta and end codes skip are black.
    void clear_band() {
        std::memset(band_.pixels(), 0,
                    static_cast<std::size_t>(pixel_bytes(band_.width, band_.height)));
    }

    pixel_image& band_;
    std::int32_t band_rows_;
    std::int32_t height_;
    const rle_band_taker& take_;
    std::int32_t base_ = 0;  // the stored row of the band's row 0
    bool stopped_ = false;
};

// A run-length coded stream held whole.
class whole_stream {
public:
    whole_stream(std::span<const std::uint8_t> file, std::size_t from) : file_(file), at_(from) {}
    bool ready() { return true; }
    std::uint64_t left() const { return file_.size() - at_; }
    const std::uint8_t* at() const { return file_.data() + at_; }
    void skip(std::uint64_t n) { at_ += static_cast<std::size_t>(n); }

private:
    std::span<const std::uint8_t> file_;
    std::size_t at_;
};

// The most bytes one code of a stream takes: a code, an absolute run of
// 255 RLE24 pixels and its padding.
constexpr std::size_t longest_code = 2 + 3 * 255 + 1;

// A run-length coded stream read a chunk at a time into `buffer`: at
// least longest_code bytes (or what is left) are at hand once ready().
class chunked_stream {
public:
    chunked_stream(const stored_reader& read, std::uint64_t from, std::uint64_t size,
                   std::span<std::uint8_t> buffer)
        : read_(read), next_(from), unread_(size), buffer_(buffer) {}

    // False when a read failed.
    bool ready() {
        if (end_ - start_ >= longest_code || unread_ == 0) return true;
        std::memmove(buffer_.data(), buffer_.data() + start_, end_ - start_);
        end_ -= start_;
        start_ = 0;
        const auto n =
            static_cast<std::size_t>(std::min<std::uint64_t>(unread_, buffer_.size() - end_));
        if (!read_(next_, buffer_.subspan(end_, n))) return false;
        next_ += n;
        unread_ -= n;
        end_ += n;
        return true;
    }
    std::uint64_t left() const { return end_ - start_ + unread_; }
    const std::uint8_t* at() const { return buffer_.data() + start_; }
    void skip(std::uint64_t n) { start_ += static_cast<std::size_t>(n); }

private:
    const stored_reader& read_;
    std::uint64_t next_;    // the file offset of the first byte not read yet
    std::uint64_t unread_;  // bytes of the stream not read yet
    std::span<std::uint8_t> buffer_;
    std::size_t start_ = 0, end_ = 0;  // the bytes at hand in buffer_
};

// Reads one run-length coded stream from `bytes` into `out`.
template <class Bytes, class Cursor>
class rle_stream {
public:
    rle_stream(Bytes& bytes, pixel_coding coding, const colour_table& table, Cursor& out)
        : bytes_(bytes), coding_(coding), table_(table), out_(out) {}

    // Decodes until the end code, the top of the picture or the end of the
    // stream; false when a read failed.
    bool decode() {
        while (out_.inside_rows()) {
            if (!bytes_.ready()) return false;
            if (bytes_.left() < 2) return true;
            const std::uint8_t count = bytes_.at()[0];
            if (count != 0) {
                encoded_run(count);
                continue;
            }
            const std::uint8_t code = bytes_.at()[1];
            bytes_.skip(2);
            if (code == 0) {
                out_.end_line();
            } else if (code == 1) {
                return true;  // end of the picture
            } else if (code == 2) {
                if (bytes_.left() < 2) return true;
                out_.move(bytes_.at()[0], bytes_.at()[1]);
                bytes_.skip(2);
            } else {
                absolute_run(code);
            }
        }
        return true;
    }

private:
    // A count byte and one colour: an index (two for RLE4) or 3 bytes (RLE24).
    void encoded_run(std::uint8_t count) {
        const std::uint8_t* data = bytes_.at();
        if (coding_ == pixel_coding::rle24) {
            if (bytes_.left() < 4) {
                bytes_.skip(bytes_.left());
                return;
            }
            out_.put_run(data + 1, data + 1, count);
            bytes_.skip(4);
            return;
        }
        const std::uint8_t value = data[1];
        bytes_.skip(2);
        if (coding_ == pixel_coding::rle8) {
            out_.put_run(table_.colour(value), table_.colour(value), count);
        } else {
            out_.put_run(table_.colour(value >> 4), table_.colour(value & 0x0F), count);
        }
    }

    // `count` stored pixels, padded to an even number of bytes; only the
    // pixels whose bytes are in the stream are put.
    void absolute_run(std::uint8_t count) {
        const std::size_t bytes = coding_ == pixel_coding::rle8   ? count
                                  : coding_ == pixel_coding::rle4 ? (count + 1u) / 2
                                                                  : 3u * count;
        const auto stored = static_cast<std::size_t>(std::min<std::uint64_t>(bytes, bytes_.left()));
        const std::uint8_t* data = bytes_.at();  // may be the end of the stream
        for (std::size_t i = 0; i < count; ++i) {
            if (coding_ == pixel_coding::rle8) {
                if (i >= stored) break;
                out_.put(table_.colour(data[i]));
            } else if (coding_ == pixel_coding::rle4) {
                if (i / 2 >= stored) break;
                out_.put(table_.colour(i % 2 == 0 ? data[i / 2] >> 4 : data[i / 2] & 0x0F));
            } else {
                if (3 * i + 3 > stored) break;
                out_.put(data + 3 * i);
            }
        }
        bytes_.skip(std::min<std::uint64_t>(bytes + bytes % 2, bytes_.left()));
    }

    Bytes& bytes_;
    pixel_coding coding_;
    const colour_table& table_;
    Cursor& out_;
};

colour_table rle_colour_table(std::span<const std::uint8_t> file, const bitmap_format& format) {
    return format.coding == pixel_coding::rle24 ? colour_table{} : read_colour_table(file, format);
}

}  // namespace

transparent_pixels alpha_tally::transparent() const {
    if (below_full == 0 || !any_set) return {};
    return {below_full, first_x, first_y};
}

void convert_rows(std::span<const std::uint8_t> file, const bitmap_format& format,
                  const destination_rows& into, alpha_tally& alpha) {
    const row_converter converter(file, format);
    for (std::int32_t i = 0; i < format.height; ++i) {
        const std::uint8_t* source =
            file.data() + format.pixel_offset + static_cast<std::size_t>(i) * format.source_stride;
        const std::int32_t stored_row = format.top_down ? format.height - 1 - i : i;
        converter.convert(source, into.row(stored_row));
        if (format.coding == pixel_coding::masked && format.alpha_mask != 0) {
            const std::int32_t from_top = format.rows_above + format.height - 1 - stored_row;
            tally_alpha(source, format.width, format.bits_per_pixel, format.alpha_mask, from_top,
                        alpha);
        }
    }
}

void decode_rle(std::span<const std::uint8_t> file, const bitmap_format& format,
                const destination_rows& into) {
    const colour_table table = rle_colour_table(file, format);
    whole_stream bytes(file, format.pixel_offset);
    rle_cursor out(into);
    rle_stream(bytes, format.coding, table, out).decode();
}

bool decode_rle_in_bands(std::span<const std::uint8_t> head, const bitmap_format& format,
                         std::uint64_t stream_size, const stored_reader& read,
                         std::span<std::uint8_t> chunk, pixel_image& band, std::int32_t band_rows,
                         const rle_band_taker& take) {
    const colour_table table = rle_colour_table(head, format);
    chunked_stream bytes(read, format.pixel_offset, stream_size, chunk);
    rle_band_cursor out(band, band_rows, format.height, take);
    return rle_stream(bytes, format.coding, table, out).decode() && out.finish();
}
