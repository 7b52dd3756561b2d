// Surfaces in process memory, which the X11 backend and the fake desktop of the cycles' tests
// both draw on.

#include "platform/memory_surface.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <vector>

namespace quorvane::platform {
namespace {

// Pixel x of row y of any surface: white where the surface keeps no row.
std::vector<std::uint8_t> pixelAt(const Surface& surface, int x, int y) {
  const std::uint8_t* row = rowOf(surface, y);
  if (row == nullptr) return {255, 255, 255};
  return {row[3 * x], row[3 * x + 1], row[3 * x + 2]};
}

TEST(MemorySurfaces, RefuseSizesWithoutPixels) {
  EXPECT_THROW(createPixelSurface(0, 10), std::invalid_argument);
  EXPECT_THROW(createPixelSurface(10, -1), std::invalid_argument);
  Surface* surface = createPixelSurface(4, 4);
  EXPECT_THROW(createBackBuffer(*surface, -4, 4), std::invalid_argument);
  EXPECT_THROW(createWindowSurface(0, 0, {}), std::invalid_argument);
  EXPECT_THROW(pixelMemory(*createBackBuffer(*surface, 4, 4)), std::logic_error)
      << "a back buffer hands out no pixels";
}

TEST(MemorySurfaces, CopyKeyedAndWholeAndFillOverPaddedRows) {
  constexpr int width = 5;  // rows padded to 16 bytes
  Surface* source = createPixelSurface(width, 2);
  Surface* target = createPixelSurface(width, 2);
  PixelMemory from = pixelMemory(*source);
  PixelMemory to = pixelMemory(*target);
  ASSERT_EQ(from.stride, rowStride(width));
  fillWhite(*source);  // a new surface's pixels are undefined until drawn
  std::memset(to.data, 7, to.stride * 2);
  from.data[from.stride + 3] = 0;  // one pixel of the second row, not white any more

  copyKeyed(*target, *source);
  EXPECT_EQ(to.data[from.stride + 3], 0);
  EXPECT_EQ(to.data[from.stride + 4], 255);
  EXPECT_EQ(to.data[0], 7);  // white in the source leaves the target as it was

  copyWhole(*target, *source);
  EXPECT_EQ(to.data[0], 255);
  fillWhite(*target);
  EXPECT_EQ(to.data[from.stride + 3], 255);
}

// A copy between surfaces of different sizes touches only what both have: nothing beyond
// either surface's rows, and the padding of the destination's rows stays as it was.
TEST(MemorySurfaces, CopiesCoverOnlyThePartBothSurfacesHave) {
  Surface* small = createPixelSurface(3, 2);
  Surface* large = createPixelSurface(6, 4);
  std::memset(pixelMemory(*small).data, 0, pixelMemory(*small).stride * 2);
  std::memset(pixelMemory(*large).data, 9, pixelMemory(*large).stride * 4);

  copyWhole(*large, *small);
  const PixelMemory target = pixelMemory(*large);
  for (int row = 0; row < 4; ++row) {
    for (int byte = 0; byte < 18; ++byte) {
      const bool copied = row < 2 && byte < 9;
      EXPECT_EQ(target.data[row * target.stride + byte], copied ? 0 : 9)
          << "row " << row << " byte " << byte;
    }
  }
  // The other way round the small surface takes the large one's top-left corner only.
  copyKeyed(*small, *large);
  EXPECT_EQ(pixelMemory(*small).data[0], 0);  // that part of the large one is black
  fillWhite(*large);
  copyWhole(*small, *large);
  EXPECT_EQ(pixelMemory(*small).data[pixelMemory(*small).stride + 8], 255);
}

// A back buffer keeps the rows that hold colour: the rows a picture covers, no others, and
// none once it is white again; copies from and to it give what a block of pixels would.
TEST(MemorySurfaces, ABackBufferKeepsOnlyTheRowsThatHoldColour) {
  Surface* picture = createPixelSurface(8, 6);
  Surface* buffer = createBackBuffer(*picture, 8, 6);
  fillWhite(*picture);
  const PixelMemory pixels = pixelMemory(*picture);
  pixels.data[2 * pixels.stride + 3] = 40;   // pixel 1 of row 2
  pixels.data[4 * pixels.stride + 21] = 50;  // pixel 7 of row 4

  copyKeyed(*buffer, *picture);
  for (int y = 0; y < 6; ++y)
    EXPECT_EQ(rowOf(*buffer, y) != nullptr, y == 2 || y == 4) << "row " << y;
  EXPECT_EQ(pixelAt(*buffer, 1, 2), (std::vector<std::uint8_t>{40, 255, 255}));
  EXPECT_EQ(pixelAt(*buffer, 7, 4), (std::vector<std::uint8_t>{50, 255, 255}));
  EXPECT_EQ(pixelAt(*buffer, 0, 2), (std::vector<std::uint8_t>{255, 255, 255}));

  Surface* copy = createBackBuffer(*picture, 8, 6);
  copyKeyed(*copy, *picture);
  fillWhite(*picture);
  copyWhole(*copy, *buffer);
  EXPECT_EQ(pixelAt(*copy, 1, 2), (std::vector<std::uint8_t>{40, 255, 255}));
  copyWhole(*picture, *copy);
  EXPECT_EQ(pixelMemory(*picture).data[2 * pixels.stride + 3], 40);

  fillWhite(*buffer);
  for (int y = 0; y < 6; ++y) EXPECT_EQ(rowOf(*buffer, y), nullptr) << "row " << y;
  copyWhole(*copy, *buffer);
  for (int y = 0; y < 6; ++y) EXPECT_EQ(rowOf(*copy, y), nullptr) << "row " << y;
}

TEST(MemorySurfaces, AWindowSurfacePresentsEveryDrawingWithWhatItHolds) {
  std::vector<Drawing> drawings;
  std::vector<std::uint8_t> firstBytes;
  Surface* window = createWindowSurface(4, 3, [&](const Surface& surface, Drawing drawing) {
    drawings.push_back(drawing);
    const std::uint8_t* row = rowOf(surface, 0);
    firstBytes.push_back(row == nullptr ? 255 : row[0]);
  });
  Surface* picture = createPixelSurface(4, 3);
  pixelMemory(*picture).data[0] = 1;

  copyKeyed(*window, *picture);
  copyWhole(*window, *picture);
  fillWhite(*window);
  copyKeyed(*picture, *window);  // drawing onto another surface presents nothing

  EXPECT_EQ(drawings, (std::vector<Drawing>{Drawing::fill, Drawing::keyedCopy, Drawing::wholeCopy,
                                            Drawing::fill}))
      << "made white, then each drawing onto the window";
  EXPECT_EQ(firstBytes, (std::vector<std::uint8_t>{255, 1, 1, 255}));
}

}  // namespace
}  // namespace quorvane::platform
