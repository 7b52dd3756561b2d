/*
 * Keeps surfaces in process memory in two forms: pixel surfaces as one block, back buffers and
 * window surfaces as separate rows, where an empty row stands for white. The drawing functions
 * read through rowOf and write through writableRow, so they work on either form, and end by
 * telling a window's presenter what was drawn. The store owns every surface and hands out plain
 * pointers to them. Its lock guards the list alone, not the pixels.
 */
#include "platform/memory_surface.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <mutex>
#include <stdexcept>

namespace quorvane::platform {
namespace {

constexpr std::uint8_t white = 255;

// Surfaces are made once and used until the process ends, by threads that are never stopped;
// none is freed while the program runs. Held here, they stay reachable, which leak checkers
// understand.
struct SurfaceStore {
  std::mutex lock;
  std::deque<Surface> surfaces;  // never moves what it holds
};

// Made with new and not deleted, so no destructor runs at exit while detached threads may still
// draw on a surface.
SurfaceStore& surfaceStore() {
  static SurfaceStore* store = new SurfaceStore;
  return *store;
}

void checkSize(int width, int height) {
  if (width <= 0 || height <= 0)
    throw std::invalid_argument("a surface needs a positive width and height");
}

Surface* keep(Surface surface) {
  SurfaceStore& store = surfaceStore();
  const std::lock_guard guard(store.lock);
  return &store.surfaces.emplace_back(std::move(surface));
}

Surface* keepRowsApart(int width, int height, Presenter present = {}) {
  checkSize(width, height);
  Surface surface;
  surface.width = width;
  surface.height = height;
  surface.rowsKeptApart = true;
  // One empty vector for each row: the surface starts white without holding a single pixel.
  surface.rows.resize(static_cast<std::size_t>(height));
  surface.present = std::move(present);
  return keep(std::move(surface));
}

void presentIfWindow(const Surface& surface, Drawing drawing) {
  if (surface.present) surface.present(surface, drawing);
}

// Row y of a surface, ready to be drawn on: a white row is made for a row kept apart.
std::uint8_t* writableRow(Surface& surface, int y) {
  if (!surface.rowsKeptApart) return surface.image.bytes.data() + y * surface.image.stride;
  std::vector<std::uint8_t>& row = surface.rows[static_cast<std::size_t>(y)];
  if (row.empty()) row.assign(3 * static_cast<std::size_t>(surface.width), white);
  return row.data();
}

void whitenRow(Surface& surface, int y, int columns) {
  if (surface.rowsKeptApart && columns == surface.width) {
    // Swapping with an empty vector gives the row's memory back, which clear() would not; the row
    // then reads as white again.
    std::vector<std::uint8_t>().swap(surface.rows[static_cast<std::size_t>(y)]);
    return;
  }
  // A null row is white already; going on would make writableRow allocate it for nothing.
  if (rowOf(surface, y) == nullptr) return;
  std::memset(writableRow(surface, y), white, 3 * static_cast<std::size_t>(columns));
}

// Zeroed pages, which cost no memory until drawn on.
MemoryImage makeUndrawnImage(int width, int height) {
  const std::size_t stride = rowStride(width);
  return MemoryImage{width, height, stride, PixelBytes(stride * static_cast<std::size_t>(height))};
}

}  // namespace

MemoryImage makeMemoryImage(int width, int height) {
  MemoryImage image = makeUndrawnImage(width, height);
  fillWhite(image);
  return image;
}

void fillWhite(MemoryImage& image) {
  std::fill(image.bytes.begin(), image.bytes.end(), white);
}

void fillWhite(MemoryImage& image, const Rect& area) {
  // whitenAround may pass strips of no width, and a negative one would become a huge size in
  // memset. A height of zero or less just ends the loop at once. The area is not clipped, so it
  // must lie inside the image.
  if (area.width <= 0) return;
  for (int y = area.y; y < area.y + area.height; ++y)
    std::memset(image.bytes.data() + y * image.stride + 3 * area.x, 255, 3 * area.width);
}

void whitenAround(MemoryImage& image, const Rect& area, const Rect& covered) {
  if (covered.width <= 0 || covered.height <= 0) {
    fillWhite(image, area);
    return;
  }
  const int areaRight = area.x + area.width;
  const int areaBottom = area.y + area.height;
  const int coveredRight = covered.x + covered.width;
  const int coveredBottom = covered.y + covered.height;
  // For an area of 100 × 80 at (0, 0) and 50 × 30 covered at (10, 20), the strips are 100 × 20
  // above, 100 × 30 below from y = 50, 10 × 30 on the left and 40 × 30 on the right from x = 60:
  // 6500 pixels, the 8000 less the 1500 covered.
  fillWhite(image, {area.x, area.y, area.width, covered.y - area.y});
  fillWhite(image, {area.x, coveredBottom, area.width, areaBottom - coveredBottom});
  fillWhite(image, {area.x, covered.y, covered.x - area.x, covered.height});
  fillWhite(image, {coveredRight, covered.y, areaRight - coveredRight, covered.height});
}

// Null means white, but a row that holds bytes may be white too, as copyWhole copies them without
// looking.
const std::uint8_t* rowOf(const Surface& surface, int y) {
  if (!surface.rowsKeptApart) return surface.image.bytes.data() + y * surface.image.stride;
  const std::vector<std::uint8_t>& row = surface.rows[static_cast<std::size_t>(y)];
  return row.empty() ? nullptr : row.data();
}

Surface* createWindowSurface(int width, int height, Presenter present) {
  Surface* surface = keepRowsApart(width, height, std::move(present));
  // The surface is in the store by now, so the presenter gets it at its lasting address.
  presentIfWindow(*surface, Drawing::fill);
  return surface;
}

void releaseAllSurfaces() {
  SurfaceStore& store = surfaceStore();
  const std::lock_guard guard(store.lock);
  store.surfaces.clear();
}

Surface* createPixelSurface(int width, int height) {
  checkSize(width, height);
  Surface surface;
  surface.width = width;
  surface.height = height;
  surface.image = makeUndrawnImage(width, height);  // its content is undefined until drawn
  return keep(std::move(surface));
}

PixelMemory pixelMemory(Surface& surface) {
  // Rows kept apart have no common block or stride to hand out.
  if (surface.rowsKeptApart) throw std::logic_error("only a pixel surface hands out its pixels");
  return {surface.image.bytes.data(), surface.image.stride};
}

Surface* createBackBuffer(Surface&, int width, int height) {
  return keepRowsApart(width, height);
}

void fillWhite(Surface& surface) {
  if (surface.rowsKeptApart) {
    // Only the rows' bytes go; the list keeps its length, as rows are looked up by y.
    for (std::vector<std::uint8_t>& row : surface.rows) std::vector<std::uint8_t>().swap(row);
  } else {
    fillWhite(surface.image);
  }
  presentIfWindow(surface, Drawing::fill);
}

// White source pixels leave the destination as it was. Only the part both sizes share, from the
// top left corner, is copied.
void copyKeyed(Surface& destination, Surface& source) {
  const int rows = std::min(destination.height, source.height);
  const int columns = std::min(destination.width, source.width);
  for (int y = 0; y < rows; ++y) {
    const std::uint8_t* from = rowOf(source, y);
    if (from == nullptr) continue;
    int x = 0;
    while (x < columns && isWhite(from + 3 * x)) ++x;
    // Looking for the first coloured pixel before calling writableRow keeps a white source row
    // from allocating one in the destination.
    if (x == columns) continue;
    std::uint8_t* to = writableRow(destination, y);
    for (; x < columns; ++x)
      if (!isWhite(from + 3 * x)) std::memcpy(to + 3 * x, from + 3 * x, 3);
  }
  presentIfWindow(destination, Drawing::keyedCopy);
}

// Unlike copyKeyed, white is copied as well and so erases what was there. Where the destination is
// larger, the columns and rows beyond the source keep their content.
void copyWhole(Surface& destination, Surface& source) {
  const int rows = std::min(destination.height, source.height);
  const int columns = std::min(destination.width, source.width);
  for (int y = 0; y < rows; ++y) {
    const std::uint8_t* from = rowOf(source, y);
    if (from == nullptr) {
      whitenRow(destination, y, columns);
    } else {
      std::memcpy(writableRow(destination, y), from, 3 * static_cast<std::size_t>(columns));
    }
  }
  // Called once after all rows, so the presenter sees the finished copy.
  presentIfWindow(destination, Drawing::wholeCopy);
}

}  // namespace quorvane::platform
