#include "platform/memory_surface.h"

#include <algorithm>
#include <cstring>

namespace quorvane::platform {
namespace {

constexpr std::uint8_t white = 255;

bool isWhite(const std::uint8_t* pixel) {
  return pixel[0] == white && pixel[1] == white && pixel[2] == white;
}

// The part of a width × height transfer that lies on both images.
struct Extent {
  int columns;
  int rows;
};

Extent commonExtent(const MemoryImage& a, const MemoryImage& b, int width, int height) {
  return {std::max(0, std::min({width, a.width, b.width})),
          std::max(0, std::min({height, a.height, b.height}))};
}

}  // namespace

MemoryImage makeMemoryImage(int width, int height) {
  const std::size_t stride = rowStride(width);
  return MemoryImage{width, height, stride,
                     std::vector<std::uint8_t>(stride * static_cast<std::size_t>(height), white)};
}

void fillWhite(MemoryImage& image) {
  std::fill(image.bytes.begin(), image.bytes.end(), white);
}

void copyKeyed(MemoryImage& destination, const MemoryImage& source, int width, int height) {
  const Extent extent = commonExtent(destination, source, width, height);
  for (int row = 0; row < extent.rows; ++row) {
    const std::uint8_t* from = source.bytes.data() + row * source.stride;
    std::uint8_t* to = destination.bytes.data() + row * destination.stride;
    for (int column = 0; column < extent.columns; ++column, from += 3, to += 3) {
      if (!isWhite(from)) std::memcpy(to, from, 3);
    }
  }
}

void copyWhole(MemoryImage& destination, const MemoryImage& source, int width, int height) {
  const Extent extent = commonExtent(destination, source, width, height);
  const std::size_t bytesPerRow = static_cast<std::size_t>(extent.columns) * 3;
  for (int row = 0; row < extent.rows; ++row) {
    std::memcpy(destination.bytes.data() + row * destination.stride,
                source.bytes.data() + row * source.stride, bytesPerRow);
  }
}

}  // namespace quorvane::platform
