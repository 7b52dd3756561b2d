/*
 * Converts rows of pixels between X image layouts described by channel masks and packed
 * blue-green-red bytes, and derives the rectangles that cover the non-white part of a picture. A
 * PixelFormat taken from an image and its visual is checked by isConvertible before rows are
 * decoded or encoded; the row functions do not check it again. They turn each mask into a shift
 * and a range, then move pixels through a 32-bit value assembled in the image's byte order. The
 * functions share no state and write only to the buffers they are given.
 */
#include "platform/x11/x11_pixels.h"

#include <X11/Xutil.h>

#include <algorithm>
#include <bit>
#include <span>

namespace quorvane::x11 {
namespace {

// Where one colour component sits in a pixel value, and how many levels it has.
struct Channel {
  int shift = 0;
  int bits = 0;
  // Both the highest level and the mask to apply once the pixel has been shifted down.
  std::uint32_t maximum = 0;
};

// The lowest set bit gives the shift and the number of set bits the width, which presumes the
// mask's bits are adjacent: 0xf800 gives shift 11, 5 bits and maximum 31. An empty mask gives zero
// bits, which callers test before reading alpha.
Channel channelOf(unsigned long mask) {
  const auto value = static_cast<std::uint32_t>(mask);
  if (value == 0) return {};
  const int shift = std::countr_zero(value);
  const int bits = std::popcount(value);
  return {shift, bits, value >> shift};
}

// Needs a channel with a non-zero maximum, since it divides by it. Level 16 of 31 becomes (16 *
// 255 + 15) / 31 = 132.
std::uint8_t readChannel(std::uint32_t pixel, const Channel& channel) {
  const std::uint32_t level = (pixel >> channel.shift) & channel.maximum;
  if (channel.bits == 8) return static_cast<std::uint8_t>(level);
  // Scaled with rounding, so that 5 or 6 bits at full level still give 255.
  const std::uint64_t scaled = (std::uint64_t{level} * 255 + channel.maximum / 2) / channel.maximum;
  return static_cast<std::uint8_t>(scaled);
}

// The inverse scaling, rounded by adding half of 255: 132 in a 5-bit channel gives (132 * 31 +
// 127) / 255 = 16, the level that readChannel turned into 132.
std::uint32_t writeChannel(std::uint8_t value, const Channel& channel) {
  if (channel.bits == 0) return 0;
  const std::uint32_t level =
      channel.bits == 8
          ? value
          : static_cast<std::uint32_t>((std::uint64_t{value} * channel.maximum + 127) / 255);
  return level << channel.shift;
}

// Assembling byte by byte makes the result independent of the host's byte order and of alignment.
// Bytes 0x12 0x34 give 0x1234 with the most significant byte first, 0x3412 otherwise.
std::uint32_t loadPixel(const std::uint8_t* bytes, int size, bool mostSignificantByteFirst) {
  std::uint32_t pixel = 0;
  for (int i = 0; i < size; ++i) {
    const int shift = 8 * (mostSignificantByteFirst ? size - 1 - i : i);
    pixel |= std::uint32_t{bytes[i]} << shift;
  }
  return pixel;
}

void storePixel(std::uint32_t pixel, int size, bool mostSignificantByteFirst, std::uint8_t* bytes) {
  for (int i = 0; i < size; ++i) {
    const int shift = 8 * (mostSignificantByteFirst ? size - 1 - i : i);
    bytes[i] = static_cast<std::uint8_t>(pixel >> shift);
  }
}

// The sum is done in int, so it can exceed 255 before the clamp. Colour 64 at alpha 128 gives 64 +
// 255 - 128 = 191; alpha 0 with colour 0 gives white.
std::uint8_t overWhite(std::uint8_t premultiplied, std::uint8_t alpha) {
  // Premultiplied colour plus white through the part alpha lets through; a premultiplied
  // colour above its alpha is malformed and must not wrap.
  return static_cast<std::uint8_t>(std::min(255, premultiplied + 255 - alpha));
}

// The runs of non-white pixels of one row, as rectangles one pixel high.
void findRuns(const std::uint8_t* row, int width, int y, std::vector<XRectangle>& runs) {
  runs.clear();
  int x = 0;
  while (x < width) {
    while (x < width && platform::isWhite(row + 3 * x)) ++x;
    const int start = x;
    while (x < width && !platform::isWhite(row + 3 * x)) ++x;
    // Trailing white leaves x at width with nothing after start, and must not yield an empty
    // rectangle.
    if (x > start) {
      runs.push_back(XRectangle{static_cast<short>(start), static_cast<short>(y),
                                static_cast<unsigned short>(x - start), 1});
    }
  }
}

// Spans of different lengths compare unequal, so a white row never matches a band that has
// rectangles.
bool sameColumns(std::span<const XRectangle> band, std::span<const XRectangle> runs) {
  return std::equal(
      band.begin(), band.end(), runs.begin(), runs.end(),
      [](const XRectangle& a, const XRectangle& b) { return a.x == b.x && a.width == b.width; });
}

}  // namespace

// Other visual classes get the default format, whose zero masks isConvertible rejects. At depth 32
// the bits no colour uses become alpha: colours 0xffffff leave 0xff000000. The 32-bit constant
// keeps the upper half of a 64-bit unsigned long out of the mask.
PixelFormat pixelFormatOf(const XImage& image, const Visual& visual) {
  if (visual.c_class != TrueColor && visual.c_class != DirectColor) return PixelFormat{};
  const unsigned long colours = visual.red_mask | visual.green_mask | visual.blue_mask;
  return PixelFormat{
      .bitsPerPixel = image.bits_per_pixel,
      .mostSignificantByteFirst = image.byte_order == MSBFirst,
      .redMask = visual.red_mask,
      .greenMask = visual.green_mask,
      .blueMask = visual.blue_mask,
      .alphaMask = image.depth == 32 ? 0xffffffffUL & ~colours : 0,
  };
}

// Whole bytes are required because the row functions step by bitsPerPixel / 8. A zero alpha mask
// is acceptable.
bool isConvertible(const PixelFormat& format) {
  const bool wholeBytes = format.bitsPerPixel == 8 || format.bitsPerPixel == 16 ||
                          format.bitsPerPixel == 24 || format.bitsPerPixel == 32;
  return wholeBytes && format.redMask != 0 && format.greenMask != 0 && format.blueMask != 0;
}

namespace {

// The layout of almost every window of a 24-bit screen: blue, green, red, a spare byte.
bool isBlueGreenRedSpare(const PixelFormat& format) {
  return format.bitsPerPixel == 32 && !format.mostSignificantByteFirst &&
         format.redMask == 0xff0000 && format.greenMask == 0xff00 && format.blueMask == 0xff &&
         format.alphaMask == 0;
}

}  // namespace

void decodeRow(const std::uint8_t* pixels, const PixelFormat& format, int count,
               std::uint8_t* bgr) {
  // Bytes already lie in the target order, so dropping the fourth of each pixel suffices.
  if (isBlueGreenRedSpare(format)) {
    for (int i = 0; i < count; ++i) {
      bgr[3 * i] = pixels[4 * i];
      bgr[3 * i + 1] = pixels[4 * i + 1];
      bgr[3 * i + 2] = pixels[4 * i + 2];
    }
    return;
  }
  const int size = format.bitsPerPixel / 8;
  const Channel red = channelOf(format.redMask);
  const Channel green = channelOf(format.greenMask);
  const Channel blue = channelOf(format.blueMask);
  const Channel alpha = channelOf(format.alphaMask);
  for (int i = 0; i < count; ++i, pixels += size, bgr += 3) {
    const std::uint32_t pixel = loadPixel(pixels, size, format.mostSignificantByteFirst);
    bgr[0] = readChannel(pixel, blue);
    bgr[1] = readChannel(pixel, green);
    bgr[2] = readChannel(pixel, red);
    if (alpha.bits != 0) {
      const std::uint8_t opacity = readChannel(pixel, alpha);
      for (int c = 0; c < 3; ++c) bgr[c] = overWhite(bgr[c], opacity);
    }
  }
}

void encodeRow(const std::uint8_t* bgr, const PixelFormat& format, int count,
               std::uint8_t* pixels) {
  const int size = format.bitsPerPixel / 8;
  const Channel red = channelOf(format.redMask);
  const Channel green = channelOf(format.greenMask);
  const Channel blue = channelOf(format.blueMask);
  // The mask itself is alpha at full level, and 0 without alpha, so white is then written as an
  // ordinary colour.
  const auto opaque = static_cast<std::uint32_t>(format.alphaMask);
  for (int i = 0; i < count; ++i, bgr += 3, pixels += size) {
    // Fully transparent premultiplied is all zero, whatever the colour was.
    const std::uint32_t pixel = opaque != 0 && platform::isWhite(bgr)
                                    ? 0
                                    : writeChannel(bgr[2], red) | writeChannel(bgr[1], green) |
                                          writeChannel(bgr[0], blue) | opaque;
    storePixel(pixel, size, format.mostSignificantByteFirst, pixels);
  }
}

// Nothing is clipped here: the part must lie inside the surface, and the source must hold
// part.height rows.
void layPixels(const std::uint8_t* pixels, std::size_t bytesPerLine, const PixelFormat& format,
               const VisiblePart& part, platform::MemoryImage& surface) {
  for (int row = 0; row < part.height; ++row) {
    std::uint8_t* target = surface.bytes.data() +
                           static_cast<std::size_t>(part.surfaceY + row) * surface.stride +
                           static_cast<std::size_t>(part.surfaceX) * 3;
    decodeRow(pixels + row * bytesPerLine, format, part.width, target);
  }
}

std::vector<XRectangle> opaqueRectangles(const platform::MemoryImage& image) {
  return opaqueRectangles(image.width, image.height, [&](int y) {
    return image.bytes.data() + static_cast<std::size_t>(y) * image.stride;
  });
}

std::vector<XRectangle> opaqueRectangles(int width, int height,
                                         const std::function<const std::uint8_t*(int)>& row) {
  std::vector<XRectangle> rectangles;
  std::vector<XRectangle> runs;
  std::size_t bandStart = 0;  // the first rectangle of the band the row above belongs to
  for (int y = 0; y < height; ++y) {
    const std::uint8_t* pixels = row(y);
    // Needed for a null row, which skips findRuns and would otherwise keep the previous row's
    // runs.
    runs.clear();
    if (pixels != nullptr) findRuns(pixels, width, y, runs);
    // Taken afresh for each row, because the insertion below may reallocate the vector and leave
    // an older span dangling.
    const std::span<XRectangle> band(rectangles.begin() + bandStart, rectangles.end());
    const bool continuesBand =
        !band.empty() && band.front().y + band.front().height == y && sameColumns(band, runs);
    if (continuesBand) {
      // The whole band grows together, so its rectangles keep a common top and height. Two rows
      // with a run at column 1, width 2, end as one rectangle of height 2; a third row of width 3
      // starts a new band.
      for (XRectangle& rectangle : band) ++rectangle.height;
      continue;
    }
    // Set before inserting, so that it points at the new band's first rectangle. After a white row
    // it equals the size, the band is empty, and the next coloured row starts afresh.
    bandStart = rectangles.size();
    rectangles.insert(rectangles.end(), runs.begin(), runs.end());
  }
  return rectangles;
}

}  // namespace quorvane::x11
