#include "platform/memory_surface.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <mutex>
#include <stdexcept>

namespace quorvane::platform {
namespace {

constexpr std::uint8_t white = 255;

bool isWhite(const std::uint8_t* pixel) {
  return pixel[0] == white && pixel[1] == white && pixel[2] == white;
}

// Surfaces are made once and used until the process ends, by threads that are never stopped;
// none is freed while the program runs. Held here, they stay reachable, which leak checkers
// understand.
struct SurfaceStore {
  std::mutex lock;
  std::deque<Surface> surfaces;  // never moves what it holds
};

SurfaceStore& surfaceStore() {
  static SurfaceStore* store = new SurfaceStore;
  return *store;
}

Surface* keepForever(int width, int height, Presenter present = {}) {
  if (width <= 0 || height <= 0)
    throw std::invalid_argument("a surface needs a positive width and height");
  SurfaceStore& store = surfaceStore();
  const std::lock_guard guard(store.lock);
  return &store.surfaces.emplace_back(Surface{makeMemoryImage(width, height), std::move(present)});
}

void presentIfWindow(const Surface& surface, Drawing drawing) {
  if (surface.present) surface.present(surface.image, drawing);
}

// The part of a copy that lies on both surfaces.
struct Extent {
  int columns;
  int rows;
};

Extent commonExtent(const MemoryImage& a, const MemoryImage& b) {
  return {std::min(a.width, b.width), std::min(a.height, b.height)};
}

void copyKeyed(MemoryImage& destination, const MemoryImage& source) {
  const Extent extent = commonExtent(destination, source);
  for (int row = 0; row < extent.rows; ++row) {
    const std::uint8_t* from = source.bytes.data() + row * source.stride;
    std::uint8_t* to = destination.bytes.data() + row * destination.stride;
    for (int column = 0; column < extent.columns; ++column, from += 3, to += 3) {
      if (!isWhite(from)) std::memcpy(to, from, 3);
    }
  }
}

void copyWhole(MemoryImage& destination, const MemoryImage& source) {
  const Extent extent = commonExtent(destination, source);
  const std::size_t bytesPerRow = static_cast<std::size_t>(extent.columns) * 3;
  for (int row = 0; row < extent.rows; ++row) {
    std::memcpy(destination.bytes.data() + row * destination.stride,
                source.bytes.data() + row * source.stride, bytesPerRow);
  }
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

Surface* createWindowSurface(int width, int height, Presenter present) {
  Surface* surface = keepForever(width, height, std::move(present));
  presentIfWindow(*surface, Drawing::fill);
  return surface;
}

void releaseAllSurfaces() {
  SurfaceStore& store = surfaceStore();
  const std::lock_guard guard(store.lock);
  store.surfaces.clear();
}

Surface* createPixelSurface(int width, int height) {
  return keepForever(width, height);
}

PixelMemory pixelMemory(Surface& surface) {
  return {surface.image.bytes.data(), surface.image.stride};
}

Surface* createBackBuffer(Surface&, int width, int height) {
  return keepForever(width, height);
}

void fillWhite(Surface& surface) {
  fillWhite(surface.image);
  presentIfWindow(surface, Drawing::fill);
}

void copyKeyed(Surface& destination, Surface& source) {
  copyKeyed(destination.image, source.image);
  presentIfWindow(destination, Drawing::keyedCopy);
}

void copyWhole(Surface& destination, Surface& source) {
  copyWhole(destination.image, source.image);
  presentIfWindow(destination, Drawing::wholeCopy);
}

}  // namespace quorvane::platform
