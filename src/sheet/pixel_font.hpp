// A small pixel font for the names the index draws over a sheet: 5 x 7
// glyphs, one pixel apart, that read at 100% zoom. It holds the characters
// of those names only: the digits, "r", "c", the letters of "Right" and
// "Bottom", and the blank.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

inline constexpr std::int32_t glyph_width = 5;
inline constexpr std::int32_t glyph_height = 7;
inline constexpr std::int32_t glyph_advance = glyph_width + 1;

// The rows of a glyph, top first; in each row bit 4 is the leftmost pixel
// and bit 0 the rightmost, a set bit a pixel of the letter.
using glyph_rows = std::array<std::uint8_t, glyph_height>;

// The glyph of `c`; nullptr for a character the font does not hold (the
// blank is a glyph with no pixel set).
const glyph_rows* find_glyph(char c);

// Pixels from the left edge of the first glyph to the right edge of the
// last: 41 for "r03 c04"; 0 for no text.
constexpr std::int32_t text_width(std::string_view text) {
    return text.empty() ? 0 : static_cast<std::int32_t>(text.size()) * glyph_advance - 1;
}
