#pragma once

// 24-bit surfaces held in process memory, for backends whose drawing happens in memory
// before it reaches the window system.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/platform.h"

namespace quorvane::platform {

struct MemoryImage {
  int width = 0;
  int height = 0;
  std::size_t stride = 0;
  std::vector<std::uint8_t> bytes;  // starts white
};

MemoryImage makeMemoryImage(int width, int height);
void fillWhite(MemoryImage& image);
void copyKeyed(MemoryImage& destination, const MemoryImage& source, int width, int height);
void copyWhole(MemoryImage& destination, const MemoryImage& source, int width, int height);

}  // namespace quorvane::platform
