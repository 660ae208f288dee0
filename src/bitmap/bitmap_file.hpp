// The bitmap layer's file access: reading every picture the tool takes
// (known by its first bytes, whatever its name says) into the one layout the
// tool works in, and writing 24-bit bitmaps. Nothing here prints: each call
// says what happened and why, and the commands tell the player.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "bitmap/pixel_image.hpp"
#include "platform/platform.hpp"

enum class read_status {
    ok,
    absent,      // there is no such file
    unopenable,  // something is there that can't be opened as a file (a folder, no access)
    refused,     // the file is not a picture the tool can take
};

struct read_result {
    read_status status = read_status::ok;
    std::string reason;  // why not, in a player's words ("there is no such file", "it is not a BMP
                         // picture")
    bool ok() const { return status == read_status::ok; }
};

// The first read of a picture file: every header and colour table, and the
// whole of a tile file (20,790 bytes as the tool writes it), which so costs
// one read.
inline constexpr std::size_t first_read_size = 32 * 1024;

// A picture file whose headers have been read and checked, its pixels not yet
// read. Opening reads only the first first_read_size bytes, whatever the
// file's size, so a file that is not a picture, or whose headers claim more
// than it holds, costs no more than that.
class picture_source {
public:
    picture_source();
    ~picture_source();
    picture_source(picture_source&&) noexcept;
    picture_source& operator=(picture_source&&) noexcept;

    const std::string& path() const;
    std::int32_t width() const;   // 0 until opened
    std::int32_t height() const;  // 0 until opened
    file_stamp stamp() const;     // the file's size and time of last change, at the open

    struct state;  // the open file, its first bytes and what its headers say
    std::unique_ptr<state> open;
};

// Opens the picture at `path` and checks its headers.
read_result open_picture(const std::string& path, picture_source& source);
// The same for the file `name` of the open `folder`, named `path` in messages.
read_result open_picture(const readable_folder& folder, const std::string& name,
                         const std::string& path, picture_source& source);

// Reads and decodes the lower left `width` x `height` pixels of the picture
// of `source` (all of a side that is no larger, or 0), reading only the
// stored bytes they need. Refused when a read fails or the file changed
// while it was read; `image` is then left as it was.
read_result read_pixels(picture_source& source, std::int32_t width, std::int32_t height,
                        pixel_image& image);

// Reads and decodes the lower left into.width x into.height pixels of the
// picture of `source` (a side no larger, where the picture's is smaller)
// straight into the lower left of `into`, rows the caller owns: a picture of
// any kind read_pixels takes, with the same refusals, reading only the
// stored bytes they need (a band of them at a time, where they need
// converting). Writes the pixel bytes of those rows and nothing else: not a
// byte outside them, nor between them. `transparent` counts the decoded
// pixels less than opaque, as read_pixels counts them in its picture. A
// destination without pixels takes none: nothing is read. On a refusal the
// rows may hold part of the picture, and `transparent` is left as it was.
read_result read_pixels_into(picture_source& source, const destination_rows& into,
                             transparent_pixels& transparent);

// Takes one band of rows of a picture read by read_in_bands: `band` holds
// the picture's rows from `top` (counted from its top row, 0) to top +
// band.height - 1, bottom-up as every picture (its last stored row is row
// `top`). Returns false to stop the reading there.
using band_taker = std::function<bool(const pixel_image& band, std::int32_t top)>;

// Rows of at most this many bytes (with the file's first bytes) make one
// band of read_in_bands.
inline constexpr std::size_t band_bytes = std::size_t{4} << 20;

// Reads the `width` x `height` pixels at the upper left (`from_top`) or
// lower left of the picture of `source` (a side of 0, or more than the
// picture's, is whole) a band of rows at a time, in the order the file
// stores them, and hands each band to `take`; the next band is read into
// the same buffer, so the picture is never held whole. A run-length coded
// bitmap is decoded from its bottom row, a chunk of its codes at a time,
// so from the top its bands reach below the part asked for; an interlaced
// PNG is complete only after its last pass, so each row of each pass comes
// as a band of one row, its pass's pixels over those `under` gives (the
// pixels compared with, or pasted over): a row comes once for each pass
// with pixels in it. Refused as read_pixels is (a stop by `take` is no
// refusal). `transparent`, when given, gets the transparent pixels of the
// bands read, judged over all of them (a bitmap whose alpha is 0 in every
// pixel is opaque, which only its last band can tell).
read_result read_in_bands(picture_source& source, std::int32_t width, std::int32_t height,
                          bool from_top, const band_taker& take, const row_under& under,
                          transparent_pixels* transparent = nullptr);

// Adds the transparent pixels of a band to those of the bands before it:
// the counts add up, and the first is the one nearest the top left.
void add_transparent(transparent_pixels& all, const transparent_pixels& band);

// The same for a file open already (`path` names it in messages).
read_result open_picture(readable_file&& file, const std::string& path, picture_source& source);

// Opens and reads a whole picture.
read_result read_picture(const std::string& path, pixel_image& image);

struct write_result {
    file_write status = file_write::ok;
    std::string reason;  // why it was not written, in a player's words
    bool kept = false;   // the file it replaced went to the Trash (see replace_file)
    bool written() const { return status == file_write::ok; }
};

// True when a 24-bit bitmap file can hold a picture of width x height: its
// size fields are 32-bit.
bool bitmap_can_hold(std::int32_t width, std::int32_t height);

// True when `file` holds exactly the bytes write_bitmap would write for
// these pixels (see the write_bitmap that takes a `stride`), and did not
// change while it was read: writing it again would change nothing. It is
// read a band of band_bytes at a time.
bool holds_bitmap(const readable_file& file, std::int32_t width, std::int32_t height,
                  const std::uint8_t* pixels, std::size_t stride);

// Writes width x height pixels (rows of row_stride(width) bytes, padding
// bytes written as they stand) as a 24-bit bitmap file at `path`, through
// replace_file: an existing file is replaced only by a complete new one.
// With a `check`, the file it replaces goes to the Trash when the check says
// so (see replace_file).
write_result write_bitmap(const std::string& path, std::int32_t width, std::int32_t height,
                          const std::uint8_t* pixels, const previous_check& check = {});
// The same as one file of `batch` (see write_batch).
write_result write_bitmap(write_batch& batch, const std::string& path, std::int32_t width,
                          std::int32_t height, const std::uint8_t* pixels,
                          const previous_check& check = {});
// The same for rows `stride` bytes apart (the part of a larger picture),
// each written with its padding as 0 bytes, without a copy; `stride` 0:
// packed rows, padding bytes written as they stand.
write_result write_bitmap(write_batch& batch, const std::string& path, std::int32_t width,
                          std::int32_t height, const std::uint8_t* pixels, std::size_t stride,
                          const previous_check& check);
