#pragma once

// The overlay's pixels in the compositor's format, apart from Wayland itself so that the
// conversion is tested on its own.

#include <cstdint>

namespace quorvane::wayland {

// Fully transparent: what an exactly white pixel of a frame becomes.
inline constexpr std::uint32_t seeThrough = 0;

// Writes `width` pixels of ARGB8888 (alpha in the top byte, not premultiplied since every
// pixel is either opaque or wholly transparent) from a row of 24-bit blue-green-red;
// `bgr` nullptr stands for a white row.
void encodeRow(const std::uint8_t* bgr, int width, std::uint32_t* argb);
// The row of blue-green-red that encodeRow made `argb` from, into `bgr` (3 × `width` bytes);
// false, with `bgr` untouched, for a row of see-through pixels alone, a white row.
bool decodeRow(const std::uint32_t* argb, int width, std::uint8_t* bgr);

}  // namespace quorvane::wayland
