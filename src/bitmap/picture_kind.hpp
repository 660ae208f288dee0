// Picture formats known by their first bytes, whatever a file's name says.
#pragma once

#include <cstdint>
#include <span>

enum class picture_kind { bmp, png, jpeg, gif, tiff, webp, unknown };

// The format whose signature `head` (a file's first bytes) starts with.
picture_kind picture_kind_of(std::span<const std::uint8_t> head);

// The format's name as players know it: "BMP", "PNG", "JPEG", ...; null for
// unknown.
const char* picture_kind_name(picture_kind kind);
