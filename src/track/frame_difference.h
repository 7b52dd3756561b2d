#pragma once

#include <cstddef>
#include <cstdint>
#include <opencv2/core/mat.hpp>
#include <vector>

namespace quorvane {

// Positions in [0, length) at which a and b hold different bytes.
std::uint32_t countDifferingBytes(const std::uint8_t* a, const std::uint8_t* b, std::size_t length);

// The pixel bytes of a frame, or of a part of one whose top-left pixel is `origin`: 3 bytes a
// pixel, rows `stride` bytes apart.
struct FrameBytes {
  const std::uint8_t* data;
  std::size_t stride;
  cv::Point origin{0, 0};
  const std::uint8_t* pixel(int x, int y) const {
    return data + (y - origin.y) * stride + 3 * (x - origin.x);
  }
};

// Rectangles, apart from one another, that together hold every pixel inside `area` at which
// `current` differs from `previous`; none when no pixel there differs.
std::vector<cv::Rect> differingAreas(FrameBytes previous, FrameBytes current, const cv::Rect& area);

// Whether more than `limit` bytes differ between the two frames inside `areas`; the count
// stops as soon as it passes the limit.
bool differsByMoreThan(FrameBytes previous, FrameBytes current, const std::vector<cv::Rect>& areas,
                       std::uint32_t limit);

}  // namespace quorvane
