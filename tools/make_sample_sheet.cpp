// make_sample_sheet OUTPUT.bmp [WIDTH HEIGHT]
//
// Draws a deterministic 24-bit tile sheet (1000 x 1500 unless told otherwise,
// at least the 874 x 1461 grid block) for the README's first command, the
// tests and the benchmark. It is made so that a misplaced, flipped or shifted
// piece is seen at a glance:
//   - every tile has a background colour of its own, derived from its row and
//     column, and shows them as "rRR" over "cCC" in a small bitmap font, with a
//     dark triangle in its top right corner (text and triangle show flips);
//   - the grid lines are bright yellow, a colour no tile uses;
//   - the right margin has diagonal stripes ("/"), getting lighter downwards,
//     labelled "RIGHT";
//   - the bottom margin is a checkerboard getting lighter to the right,
//     labelled "BOTTOM".
// Exit status: 0 done, 1 the file could not be written, 2 bad arguments.
#include <array>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "bitmap/bitmap_file.hpp"
#include "sheet/layout.hpp"

namespace {

struct colour {
    std::uint8_t r, g, b;
};

constexpr colour grid_line_colour{255, 255, 0};
constexpr colour text_colour{20, 20, 20};
constexpr colour label_box_colour{255, 255, 255};

// The picture being drawn, addressed from the top left like the sheet layout.
class canvas {
public:
    canvas(std::int32_t width, std::int32_t height)
        : width_(width),
          height_(height),
          stride_(row_stride(width)),
          buffer_(make_buffer(pixel_bytes(width, height))) {}

    std::int32_t width() const { return width_; }
    std::int32_t height() const { return height_; }
    const std::uint8_t* pixels() const { return buffer_.data.get(); }

    // Address of pixel (x, y), y counted from the top.
    std::uint8_t* at(std::int32_t x, std::int32_t y) {
        return buffer_.data.get() + static_cast<std::size_t>(height_ - 1 - y) * stride_ +
               3 * static_cast<std::size_t>(x);
    }

    void fill_rect(std::int32_t x, std::int32_t y, std::int32_t w, std::int32_t h, colour c) {
        for (std::int32_t row = y; row < y + h; ++row) {
            std::uint8_t* p = at(x, row);
            for (std::int32_t i = 0; i < w; ++i, p += 3) put(p, c);
        }
    }

    // Sets the padding bytes at the end of every stored row to 0.
    void clear_row_padding() {
        const std::size_t used = 3 * static_cast<std::size_t>(width_);
        const std::size_t pad = static_cast<std::size_t>(stride_) - used;
        if (pad == 0) return;
        for (std::int32_t row = 0; row < height_; ++row)
            std::memset(buffer_.data.get() + static_cast<std::size_t>(row) * stride_ + used, 0,
                        pad);
    }

    // Copies the pixels of row `from` to row `to` (y counted from the top).
    void copy_row(std::int32_t from, std::int32_t to) {
        std::memcpy(at(0, to), at(0, from), 3 * static_cast<std::size_t>(width_));
    }

    static void put(std::uint8_t* p, colour c) {
        p[0] = c.b;
        p[1] = c.g;
        p[2] = c.r;
    }

private:
    std::int32_t width_;
    std::int32_t height_;
    std::int32_t stride_;
    byte_buffer buffer_;
};

// ---- a 5 x 7 bitmap font: the digits and the few letters the sheet uses ----

struct glyph {
    char ch;
    std::array<std::uint8_t, 7> rows;  // bit 4 is the leftmost pixel
};

constexpr std::array<glyph, 20> font{{
    {'0', {0b01110, 0b10001, 0b10011, 0b10101, 0b11001, 0b10001, 0b01110}},
    {'1', {0b00100, 0b01100, 0b00100, 0b00100, 0b00100, 0b00100, 0b01110}},
    {'2', {0b01110, 0b10001, 0b00001, 0b00010, 0b00100, 0b01000, 0b11111}},
    {'3', {0b11111, 0b00010, 0b00100, 0b00010, 0b00001, 0b10001, 0b01110}},
    {'4', {0b00010, 0b00110, 0b01010, 0b10010, 0b11111, 0b00010, 0b00010}},
    {'5', {0b11111, 0b10000, 0b11110, 0b00001, 0b00001, 0b10001, 0b01110}},
    {'6', {0b00110, 0b01000, 0b10000, 0b11110, 0b10001, 0b10001, 0b01110}},
    {'7', {0b11111, 0b00001, 0b00010, 0b00100, 0b01000, 0b01000, 0b01000}},
    {'8', {0b01110, 0b10001, 0b10001, 0b01110, 0b10001, 0b10001, 0b01110}},
    {'9', {0b01110, 0b10001, 0b10001, 0b01111, 0b00001, 0b00010, 0b01100}},
    {'r', {0b00000, 0b00000, 0b10110, 0b11001, 0b10000, 0b10000, 0b10000}},
    {'c', {0b00000, 0b00000, 0b01110, 0b10000, 0b10000, 0b10001, 0b01110}},
    {'B', {0b11110, 0b10001, 0b10001, 0b11110, 0b10001, 0b10001, 0b11110}},
    {'G', {0b01110, 0b10001, 0b10000, 0b10111, 0b10001, 0b10001, 0b01111}},
    {'H', {0b10001, 0b10001, 0b10001, 0b11111, 0b10001, 0b10001, 0b10001}},
    {'I', {0b01110, 0b00100, 0b00100, 0b00100, 0b00100, 0b00100, 0b01110}},
    {'M', {0b10001, 0b11011, 0b10101, 0b10101, 0b10001, 0b10001, 0b10001}},
    {'O', {0b01110, 0b10001, 0b10001, 0b10001, 0b10001, 0b10001, 0b01110}},
    {'R', {0b11110, 0b10001, 0b10001, 0b11110, 0b10100, 0b10010, 0b10001}},
    {'T', {0b11111, 0b00100, 0b00100, 0b00100, 0b00100, 0b00100, 0b00100}},
}};

constexpr std::int32_t glyph_width = 5;
constexpr std::int32_t glyph_height = 7;
constexpr std::int32_t text_scale = 3;  // each font pixel is 3 x 3 on the sheet

// Width and height on the sheet of `text` drawn at text_scale.
constexpr std::int32_t text_width(std::string_view text) {
    const auto n = static_cast<std::int32_t>(text.size());
    return n == 0 ? 0 : (n * (glyph_width + 1) - 1) * text_scale;
}
constexpr std::int32_t text_height = glyph_height * text_scale;

const glyph* find_glyph(char ch) {
    for (const glyph& g : font)
        if (g.ch == ch) return &g;
    return nullptr;
}

void draw_glyph(canvas& sheet, std::int32_t x, std::int32_t y, const glyph& g, colour c) {
    for (std::int32_t row = 0; row < glyph_height; ++row)
        for (std::int32_t col = 0; col < glyph_width; ++col)
            if (g.rows[row] & (0x10 >> col))
                sheet.fill_rect(x + col * text_scale, y + row * text_scale, text_scale, text_scale,
                                c);
}

// Draws `text` with its top left corner at (x, y); characters the font lacks
// are left as gaps.
void draw_text(canvas& sheet, std::int32_t x, std::int32_t y, std::string_view text, colour c) {
    for (char ch : text) {
        if (const glyph* g = find_glyph(ch)) draw_glyph(sheet, x, y, *g, c);
        x += (glyph_width + 1) * text_scale;
    }
}

// A label: dark text on a white box.
constexpr std::int32_t label_pad = 4;
constexpr std::int32_t label_height = text_height + 2 * label_pad;
constexpr std::int32_t label_width(std::string_view text) {
    return text_width(text) + 2 * label_pad;
}

// Draws a label with its top left corner at (x, y).
void draw_label(canvas& sheet, std::int32_t x, std::int32_t y, std::string_view text) {
    sheet.fill_rect(x, y, label_width(text), label_height, label_box_colour);
    draw_text(sheet, x + label_pad, y + label_pad, text, text_colour);
}

// ---- the grid block ----

// Hue in degrees (0..359), saturation and value in 0..1.
colour from_hsv(double hue, double saturation, double value) {
    const double chroma = value * saturation;
    const double h = hue / 60.0;
    const int sector = static_cast<int>(h) % 6;
    const double rising = chroma * (h - static_cast<int>(h));
    const double falling = chroma - rising;
    // Red, green and blue above the grey level in each 60-degree sector.
    const std::array<std::array<double, 3>, 6> sectors{{{chroma, rising, 0},
                                                        {falling, chroma, 0},
                                                        {0, chroma, rising},
                                                        {0, falling, chroma},
                                                        {rising, 0, chroma},
                                                        {chroma, 0, falling}}};
    const double grey = value - chroma;
    auto byte = [grey](double v) { return static_cast<std::uint8_t>((v + grey) * 255.0 + 0.5); };
    const auto& rgb = sectors[sector];
    return {byte(rgb[0]), byte(rgb[1]), byte(rgb[2])};
}

// Light colours from lime green round to pink (hues 75..330, never the grid
// lines' yellow): the column picks the hue, odd rows shift it and are
// darker, and the saturation grows down the sheet, so no two tiles match.
colour tile_background(std::int32_t r, std::int32_t c, double shade) {
    const double hue = 75.0 + 30.0 * c + 15.0 * (r % 2);
    const double saturation = 0.22 + 0.02 * r;
    const double value = (r % 2 == 0 ? 0.97 : 0.82) * shade;
    return from_hsv(hue, saturation, value);
}

std::string two_digits(char prefix, std::int32_t n) {
    char text[8];
    std::snprintf(text, sizeof text, "%c%02d", prefix, static_cast<int>(n));
    return text;
}

// A dark right-angled triangle in the tile's top right corner.
void draw_corner_mark(canvas& sheet, std::int32_t x0, std::int32_t y0, colour c) {
    constexpr std::int32_t size = 18;
    for (std::int32_t y = 0; y < size; ++y)
        sheet.fill_rect(x0 + tile_width - size + y, y0 + y, size - y, 1, c);
}

void draw_tile(canvas& sheet, std::int32_t r, std::int32_t c) {
    const std::int32_t x0 = tile_x(c);
    const std::int32_t y0 = r * row_pitch + 1;
    sheet.fill_rect(x0, y0, tile_width, tile_height, tile_background(r, c, 1.0));
    draw_corner_mark(sheet, x0, y0, tile_background(r, c, 0.5));
    draw_text(sheet, x0 + 8, y0 + 8, two_digits('r', r), text_colour);
    draw_text(sheet, x0 + 8, y0 + 8 + text_height + 8, two_digits('c', c), text_colour);
}

void draw_grid_lines(canvas& sheet) {
    for (std::int32_t r = 0; r <= tile_rows; ++r)
        sheet.fill_rect(0, r * row_pitch, grid_width, 1, grid_line_colour);
    for (std::int32_t c = 0; c <= tile_columns; ++c)
        sheet.fill_rect(c * column_pitch, 0, 1, grid_height, grid_line_colour);
}

void draw_grid_block(canvas& sheet) {
    draw_grid_lines(sheet);
    for (std::int32_t r = 0; r < tile_rows; ++r)
        for (std::int32_t c = 0; c < tile_columns; ++c) draw_tile(sheet, r, c);
}

// ---- the margins ----

constexpr std::int32_t stripe_period = 24;
constexpr std::int32_t checker_size = 16;

// Right margin, row y: "/" stripes of teal and off-white, lighter downwards.
void draw_right_margin_row(canvas& sheet, std::int32_t y) {
    const auto lift = static_cast<std::uint8_t>(100 * y / grid_height);
    const colour dark{static_cast<std::uint8_t>(20 + lift), static_cast<std::uint8_t>(90 + lift),
                      static_cast<std::uint8_t>(110 + lift)};
    const colour light{235, 240, 235};
    std::int32_t phase = (grid_width + y) % stripe_period;
    std::uint8_t* p = sheet.at(grid_width, y);
    for (std::int32_t x = grid_width; x < sheet.width(); ++x, p += 3) {
        canvas::put(p, phase < stripe_period / 2 ? dark : light);
        if (++phase == stripe_period) phase = 0;
    }
}

// Bottom margin, row y: purple and lavender squares, lighter to the right.
void draw_bottom_margin_row(canvas& sheet, std::int32_t y) {
    const std::int32_t width = sheet.width();
    bool odd = ((y - grid_height) / checker_size) % 2 != 0;
    std::uint8_t* p = sheet.at(0, y);
    for (std::int32_t x0 = 0; x0 < width; x0 += checker_size, odd = !odd) {
        const auto lift = static_cast<std::uint8_t>(90LL * x0 / width);
        const colour c = odd ? colour{static_cast<std::uint8_t>(70 + lift), 40,
                                      static_cast<std::uint8_t>(100 + lift)}
                             : colour{static_cast<std::uint8_t>(165 + lift), 150, 230};
        const std::int32_t end = x0 + checker_size < width ? x0 + checker_size : width;
        for (std::int32_t x = x0; x < end; ++x, p += 3) canvas::put(p, c);
    }
}

void draw_margins(canvas& sheet) {
    if (sheet.width() > grid_width) {
        for (std::int32_t y = 0; y < grid_height; ++y) draw_right_margin_row(sheet, y);
        if (sheet.width() - grid_width >= label_width("RIGHT") + 16)
            draw_label(sheet, grid_width + 8, 8, "RIGHT");
    }
    if (sheet.height() > grid_height) {
        for (std::int32_t y = grid_height; y < sheet.height(); ++y) {
            if ((y - grid_height) % checker_size == 0)
                draw_bottom_margin_row(sheet, y);
            else
                sheet.copy_row(y - 1, y);  // the squares' rows repeat
        }
        const std::int32_t margin = sheet.height() - grid_height;
        if (margin >= label_height + 4 && sheet.width() >= label_width("BOTTOM") + 16)
            draw_label(sheet, 8, grid_height + (margin - label_height) / 2, "BOTTOM");
    }
}

// ---- the command line ----

constexpr std::int32_t default_width = 1000;
constexpr std::int32_t default_height = 1500;
constexpr std::int32_t largest_side = 1 << 20;

bool parse_side(const char* text, std::int32_t& value) {
    const std::string_view s(text);
    const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), value);
    return error == std::errc{} && end == s.data() + s.size();
}

int usage() {
    std::fprintf(stderr,
                 "usage: make_sample_sheet OUTPUT.bmp [WIDTH HEIGHT]\n"
                 "  draws a sample tile sheet, %d x %d unless told otherwise, at least %d x %d\n",
                 default_width, default_height, grid_width, grid_height);
    return 2;
}

// Checks the size asked for; prints why it is refused.
bool size_is_usable(std::int32_t width, std::int32_t height) {
    if (width < grid_width || height < grid_height) {
        std::fprintf(stderr,
                     "make_sample_sheet: %d x %d is smaller than the grid block (%d x %d)\n", width,
                     height, grid_width, grid_height);
        return false;
    }
    if (width > largest_side || height > largest_side || !bitmap_can_hold(width, height)) {
        std::fprintf(stderr, "make_sample_sheet: %d x %d is too large for a bitmap file\n", width,
                     height);
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2 && argc != 4) return usage();
    std::int32_t width = default_width;
    std::int32_t height = default_height;
    if (argc == 4 && !(parse_side(argv[2], width) && parse_side(argv[3], height))) return usage();
    if (!size_is_usable(width, height)) return 2;

    canvas sheet(width, height);
    draw_grid_block(sheet);
    draw_margins(sheet);
    sheet.clear_row_padding();
    const write_result written = write_bitmap(argv[1], width, height, sheet.pixels());
    if (!written.written())
        std::fprintf(stderr, "make_sample_sheet: can't write %s: %s\n", argv[1],
                     written.reason.c_str());
    return written.written() ? 0 : 1;
}
