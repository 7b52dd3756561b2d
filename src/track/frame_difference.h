#pragma once

#include <cstddef>
#include <cstdint>
#include <opencv2/core/mat.hpp>
#include <vector>

namespace quorvane {

// The number of positions in [0, length) at which a and b hold different bytes.
std::uint32_t countDifferingBytes(const std::uint8_t* a, const std::uint8_t* b, std::size_t length);

// Pixel bytes from a top-left pixel on: 3 bytes a pixel, rows `stride` bytes apart.
struct FrameBytes {
  const std::uint8_t* data;
  std::size_t stride;
  const std::uint8_t* pixel(int x, int y) const { return data + y * stride + 3 * x; }
};

// Two consecutive captures into one surface, the current one and the one before. The current
// one is the surface itself. The previous one can differ from it only inside `remembered`,
// whose previous bytes `kept` holds, from the area's top-left pixel on; elsewhere the surface
// still holds them.
struct FramePair {
  FrameBytes current;
  FrameBytes kept;
  cv::Rect remembered;

  const std::uint8_t* currentPixel(int x, int y) const { return current.pixel(x, y); }
  // The previous capture's bytes of pixel (x, y), and of the row's pixels after it as far as
  // they come from the same place: the remembered area's edge, or the row's end.
  const std::uint8_t* previousPixel(int x, int y) const {
    if (!remembered.contains({x, y})) return current.pixel(x, y);
    return kept.pixel(x - remembered.x, y - remembered.y);
  }
  // True when the columns [left, right) of the current row y equal those of the previous
  // capture's row `from`.
  bool rowEquals(int y, int from, int left, int right) const;
};

// Rectangles, apart from one another, that together hold every pixel inside `area` at which
// the current capture differs from the previous one; none when no pixel there differs. `area`
// lies inside the remembered area.
std::vector<cv::Rect> differingAreas(const FramePair& frames, const cv::Rect& area);

// Whether more than `limit` bytes differ between the two captures inside `areas`, which lie
// inside the remembered area; the count stops as soon as it passes the limit.
bool differsByMoreThan(const FramePair& frames, const std::vector<cv::Rect>& areas,
                       std::uint32_t limit);

}  // namespace quorvane
