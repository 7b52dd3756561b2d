#pragma once

// Conversions between the 24-bit surfaces and the pixel layouts of X images, and the shape
// that makes white see-through. Plain memory work, no server involved.

#include <X11/Xlib.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "platform/memory_surface.h"
#include "platform/x11/x11_geometry.h"

namespace quorvane::x11 {

// How an X image stores one pixel. All colour masks 0 means a layout this backend neither
// reads nor writes, such as a visual with a colour map.
struct PixelFormat {
  int bitsPerPixel = 0;
  bool mostSignificantByteFirst = false;
  unsigned long redMask = 0;
  unsigned long greenMask = 0;
  unsigned long blueMask = 0;
  // Non-zero only for 32-bit visuals, whose spare bits are alpha; the colours are then
  // premultiplied by it, as X Render composites them.
  unsigned long alphaMask = 0;
};

PixelFormat pixelFormatOf(const XImage& image, const Visual& visual);
bool isConvertible(const PixelFormat& format);

// Reads `count` pixels into blue-green-red bytes. Pixels with alpha are laid over white.
void decodeRow(const std::uint8_t* pixels, const PixelFormat& format, int count, std::uint8_t* bgr);

// Writes `count` blue-green-red pixels. With alpha, exactly white becomes fully transparent
// and every other colour fully opaque.
void encodeRow(const std::uint8_t* bgr, const PixelFormat& format, int count, std::uint8_t* pixels);

// Decodes an image of exactly `part`'s size, rows `bytesPerLine` apart, onto the surface at
// the part's surface position.
void layPixels(const std::uint8_t* pixels, std::size_t bytesPerLine, const PixelFormat& format,
               const VisiblePart& part, platform::MemoryImage& surface);

// Rectangles that cover exactly the pixels that are not exactly white, sorted and banded as
// XShapeCombineRectangles expects for YXBanded: rows with the same runs share one band. Rows
// come from `row` (3 × width bytes each, or nullptr for a white row).
std::vector<XRectangle> opaqueRectangles(int width, int height,
                                         const std::function<const std::uint8_t*(int)>& row);
std::vector<XRectangle> opaqueRectangles(const platform::MemoryImage& image);

}  // namespace quorvane::x11
