// Surfaces in process memory, which the X11 backend and the fake desktop of the cycles' tests
// both draw on.

#include "platform/memory_surface.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <vector>

namespace quorvane::platform {
namespace {

TEST(MemorySurfaces, RefuseSizesWithoutPixels) {
  EXPECT_THROW(createPixelSurface(0, 10), std::invalid_argument);
  EXPECT_THROW(createPixelSurface(10, -1), std::invalid_argument);
  Surface* surface = createPixelSurface(4, 4);
  EXPECT_THROW(createBackBuffer(*surface, -4, 4), std::invalid_argument);
  EXPECT_THROW(createWindowSurface(0, 0, {}), std::invalid_argument);
}

TEST(MemorySurfaces, CopyKeyedAndWholeAndFillOverPaddedRows) {
  constexpr int width = 5;  // rows padded to 16 bytes
  Surface* source = createPixelSurface(width, 2);
  Surface* target = createBackBuffer(*source, width, 2);
  PixelMemory from = pixelMemory(*source);
  PixelMemory to = pixelMemory(*target);
  ASSERT_EQ(from.stride, rowStride(width));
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

TEST(MemorySurfaces, AWindowSurfacePresentsEveryDrawingWithWhatItHolds) {
  std::vector<Drawing> drawings;
  std::vector<std::uint8_t> firstBytes;
  Surface* window = createWindowSurface(4, 3, [&](const MemoryImage& image, Drawing drawing) {
    drawings.push_back(drawing);
    firstBytes.push_back(image.bytes[0]);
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
