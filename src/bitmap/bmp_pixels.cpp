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

// Where the next decoded pixel of a run-length coded picture goes. Positions
// outside the picture are tracked but never written.
class rle_cursor {
public:
    explicit rle_cursor(const destination_rows& rows) : rows_(rows) {}

    bool inside_rows() const { return y_ < rows_.height; }

    // Puts `count` pixels, alternating `first` and `second`.
    void put_run(const std::uint8_t* first, const std::uint8_t* second, std::int64_t count) {
        const std::int64_t n = std::clamp<std::int64_t>(rows_.width - x_, 0, count);
        if (inside_rows()) {
            std::uint8_t* at = rows_.row(static_cast<std::int32_t>(y_));
            for (std::int64_t i = 0; i < n; ++i) {
                std::memcpy(at + 3 * static_cast<std::size_t>(x_ + i), i % 2 == 0 ? first : second,
                            3);
            }
        }
        x_ += count;
    }
    void put(const std::uint8_t* colour) { put_run(colour, colour, 1); }
    void end_line() {
        x_ = 0;
        ++y_;
    }
    void move(std::uint32_t right, std::uint32_t up) {
        x_ += right;
        y_ += up;
    }

private:
    const destination_rows& rows_;
    std::int64_t x_ = 0;
    std::int64_t y_ = 0;  // stored row, bottom first
};

// Reads one run-length coded stream; keeps the position in the stream.
class rle_stream {
public:
    rle_stream(std::span<const std::uint8_t> file, const bitmap_format& f, rle_cursor& out)
        : file_(file),
          at_(f.pixel_offset),
          coding_(f.coding),
          table_(coding_ == pixel_coding::rle24 ? colour_table{} : read_colour_table(file, f)),
          out_(out) {}

    // Decodes until the end code, the top of the picture or the end of the file.
    void decode() {
        while (out_.inside_rows() && left() >= 2) {
            const std::uint8_t count = file_[at_];
            if (count != 0) {
                encoded_run(count);
                continue;
            }
            const std::uint8_t code = file_[at_ + 1];
            at_ += 2;
            if (code == 0) {
                out_.end_line();
            } else if (code == 1) {
                return;  // end of the picture
            } else if (code == 2) {
                if (left() < 2) return;
                out_.move(file_[at_], file_[at_ + 1]);
                at_ += 2;
            } else {
                absolute_run(code);
            }
        }
    }

private:
    std::size_t left() const { return file_.size() - at_; }

    // A count byte and one colour: an index (two for RLE4) or 3 bytes (RLE24).
    void encoded_run(std::uint8_t count) {
        if (coding_ == pixel_coding::rle24) {
            if (left() < 4) {
                at_ = file_.size();
                return;
            }
            out_.put_run(&file_[at_ + 1], &file_[at_ + 1], count);
            at_ += 4;
            return;
        }
        const std::uint8_t value = file_[at_ + 1];
        at_ += 2;
        if (coding_ == pixel_coding::rle8) {
            out_.put_run(table_.colour(value), table_.colour(value), count);
        } else {
            out_.put_run(table_.colour(value >> 4), table_.colour(value & 0x0F), count);
        }
    }

    // `count` stored pixels, padded to an even number of bytes; only the
    // pixels whose bytes are in the file are put.
    void absolute_run(std::uint8_t count) {
        const std::size_t bytes = coding_ == pixel_coding::rle8   ? count
                                  : coding_ == pixel_coding::rle4 ? (count + 1u) / 2
                                                                  : 3u * count;
        const std::size_t stored = std::min(bytes, left());
        const std::uint8_t* data = file_.data() + at_;  // may be the end of the file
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
        at_ += std::min(bytes + bytes % 2, left());
    }

    std::span<const std::uint8_t> file_;
    std::size_t at_;
    pixel_coding coding_;
    colour_table table_;
    rle_cursor& out_;
};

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
    rle_cursor out(into);
    rle_stream(file, format, out).decode();
}
