#include "platform/wayland/wayland_pixels.h"

#include <algorithm>

#include "platform/memory_surface.h"

namespace quorvane::wayland {

void encodeRow(const std::uint8_t* bgr, int width, std::uint32_t* argb) {
  if (bgr == nullptr) {
    std::fill_n(argb, width, seeThrough);
    return;
  }
  for (int x = 0; x < width; ++x, bgr += 3) {
    argb[x] = platform::isWhite(bgr) ? seeThrough
                                     : 0xff000000u | std::uint32_t{bgr[2]} << 16 |
                                           std::uint32_t{bgr[1]} << 8 | std::uint32_t{bgr[0]};
  }
}

bool decodeRow(const std::uint32_t* argb, int width, std::uint8_t* bgr) {
  if (std::all_of(argb, argb + width, [](std::uint32_t pixel) { return pixel == seeThrough; }))
    return false;
  for (int x = 0; x < width; ++x, bgr += 3) {
    const std::uint32_t pixel = argb[x] == seeThrough ? 0xffffffffu : argb[x];
    bgr[0] = static_cast<std::uint8_t>(pixel);
    bgr[1] = static_cast<std::uint8_t>(pixel >> 8);
    bgr[2] = static_cast<std::uint8_t>(pixel >> 16);
  }
  return true;
}

}  // namespace quorvane::wayland
