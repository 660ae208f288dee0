/*
 * Tells a picture's format by comparing the file's first bytes with fixed signatures, none
 * reaching past byte 11, and gives each known format a display name.
 */
#include "bitmap/picture_kind.hpp"

#include <algorithm>
#include <string_view>

picture_kind picture_kind_of(std::span<const std::uint8_t> head) {
    const auto starts_with = [&](std::size_t at, std::string_view signature) {
        // The length test comes first, so a short or empty head is no match instead of a read past
        // its end.
        return head.size() >= at + signature.size() &&
               std::equal(signature.begin(), signature.end(),
                          head.begin() + static_cast<std::ptrdiff_t>(at),
                          [](char s, std::uint8_t b) { return static_cast<std::uint8_t>(s) == b; });
    };
    using namespace std::string_view_literals;
    if (starts_with(0, "BM"sv)) return picture_kind::bmp;
    if (starts_with(0, "\x89PNG\r\n\x1a\n"sv)) return picture_kind::png;
    if (starts_with(0, "\xff\xd8\xff"sv)) return picture_kind::jpeg;
    if (starts_with(0, "GIF87a"sv) || starts_with(0, "GIF89a"sv)) return picture_kind::gif;
    // The sv literals carry their length, so the 0 byte counts and all 4 bytes are compared.
    if (starts_with(0, "II*\0"sv) || starts_with(0, "MM\0*"sv)) return picture_kind::tiff;
    // Other formats share the RIFF container, so bytes 8 to 11 must match too; the size between is
    // skipped.
    if (starts_with(0, "RIFF"sv) && starts_with(8, "WEBP"sv)) return picture_kind::webp;
    return picture_kind::unknown;
}

const char* picture_kind_name(picture_kind kind) {
    switch (kind) {
        case picture_kind::bmp:
            return "BMP";
        case picture_kind::png:
            return "PNG";
        case picture_kind::jpeg:
            return "JPEG";
        case picture_kind::gif:
            return "GIF";
        case picture_kind::tiff:
            return "TIFF";
        case picture_kind::webp:
            return "WebP";
        case picture_kind::unknown:
            break;
    }
    return nullptr;
}
