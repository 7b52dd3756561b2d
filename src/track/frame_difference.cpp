#include "track/frame_difference.h"

namespace quorvane {

std::uint32_t countDifferingBytes(const std::uint8_t* a, const std::uint8_t* b,
                                  std::size_t length) {
  std::uint32_t differing = 0;
  for (std::size_t i = 0; i < length; ++i) differing += a[i] != b[i];
  return differing;
}

}  // namespace quorvane
