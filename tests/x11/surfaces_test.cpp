#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>

#include "platform/platform.h"

namespace quorvane::platform {
namespace {

TEST(Surfaces, RefuseSizesWithoutPixels) {
  EXPECT_THROW(createPixelSurface(0, 10), std::invalid_argument);
  EXPECT_THROW(createPixelSurface(10, -1), std::invalid_argument);
  Surface* surface = createPixelSurface(4, 4);
  EXPECT_THROW(createBackBuffer(*surface, -4, 4), std::invalid_argument);
}

// Surfaces that are not the overlay's never reach for the X server: the tests run without one.
TEST(Surfaces, MemorySurfacesDrawWithoutAServer) {
  constexpr int width = 5;  // rows padded to 16 bytes
  Surface* source = createPixelSurface(width, 2);
  Surface* target = createBackBuffer(*source, width, 2);
  PixelMemory from = pixelMemory(*source);
  PixelMemory to = pixelMemory(*target);
  ASSERT_EQ(from.stride, rowStride(width));
  std::memset(to.data, 7, to.stride * 2);
  from.data[from.stride + 3] = 0;  // one pixel of the second row, not white any more

  copyKeyed(*target, *source, width, 2);
  EXPECT_EQ(to.data[from.stride + 3], 0);
  EXPECT_EQ(to.data[from.stride + 4], 255);
  EXPECT_EQ(to.data[0], 7);  // white in the source leaves the target as it was

  copyWhole(*target, *source, width, 2);
  EXPECT_EQ(to.data[0], 255);
  fillWhite(*target, width, 2);
  EXPECT_EQ(to.data[from.stride + 3], 255);
}

TEST(Clock, CountsMilliseconds) {
  const std::uint32_t before = tickCount();
  pause(30);
  // Unsigned difference: correct across the wrap of the count too.
  EXPECT_GE(static_cast<std::uint32_t>(tickCount() - before), 30u);
}

}  // namespace
}  // namespace quorvane::platform
