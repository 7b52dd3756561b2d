#include "track/frame_difference.h"

#include <algorithm>
#include <cstring>

namespace quorvane {
namespace {

// Frames are compared in cells this many pixels wide, which a change marks as a whole before
// its rectangle is tightened to the pixels that differ.
constexpr int cellWidth = 64;

struct Run {
  int left;
  int right;  // one past the last column
  int top;
  int bottom;  // one past the last row
};

bool rowDiffers(const FramePair& frames, int y, int left, int right) {
  return std::memcmp(frames.previousPixel(left, y), frames.currentPixel(left, y),
                     3 * static_cast<std::size_t>(right - left)) != 0;
}

// The first and the last byte at which two rows differ; false when none does.
bool differingBytes(const std::uint8_t* a, const std::uint8_t* b, std::size_t length,
                    std::size_t& first, std::size_t& last) {
  std::size_t i = 0;
  while (i + 8 <= length && std::memcmp(a + i, b + i, 8) == 0) i += 8;
  while (i < length && a[i] == b[i]) ++i;
  if (i == length) return false;
  first = i;
  std::size_t j = length;
  while (j >= i + 8 && std::memcmp(a + j - 8, b + j - 8, 8) == 0) j -= 8;
  while (a[j - 1] == b[j - 1]) --j;
  last = j - 1;
  return true;
}

// The bounding box of the run's differing pixels.
cv::Rect tightened(const FramePair& frames, const Run& run) {
  const std::size_t length = 3 * static_cast<std::size_t>(run.right - run.left);
  std::size_t first = length;
  std::size_t last = 0;
  int top = run.bottom;
  int bottom = run.top - 1;
  for (int y = run.top; y < run.bottom; ++y) {
    std::size_t rowFirst = 0;
    std::size_t rowLast = 0;
    if (!differingBytes(frames.previousPixel(run.left, y), frames.currentPixel(run.left, y), length,
                        rowFirst, rowLast))
      continue;
    first = std::min(first, rowFirst);
    last = std::max(last, rowLast);
    top = std::min(top, y);
    bottom = std::max(bottom, y);
  }
  const int left = run.left + static_cast<int>(first / 3);
  const int right = run.left + static_cast<int>(last / 3);
  return cv::Rect(left, top, right - left + 1, bottom - top + 1);
}

}  // namespace

std::uint32_t countDifferingBytes(const std::uint8_t* a, const std::uint8_t* b,
                                  std::size_t length) {
  std::uint32_t differing = 0;
  for (std::size_t i = 0; i < length; ++i) differing += a[i] != b[i];
  return differing;
}

bool FramePair::rowEquals(int y, int from, int left, int right) const {
  // The previous row comes from `kept` over the remembered columns and from `current` on either
  // side of them: compared in up to three pieces, each from one place.
  const int keptLeft = std::clamp(remembered.x, left, right);
  const int keptRight = std::clamp(remembered.x + remembered.width, left, right);
  auto equalOver = [&](int x0, int x1) {
    return x1 <= x0 || std::memcmp(currentPixel(x0, y), previousPixel(x0, from),
                                   3 * static_cast<std::size_t>(x1 - x0)) == 0;
  };
  return equalOver(left, keptLeft) && equalOver(keptLeft, keptRight) && equalOver(keptRight, right);
}

std::vector<cv::Rect> differingAreas(const FramePair& frames, const cv::Rect& area) {
  // Runs of differing rows, cell by cell; neighbouring cells whose runs cover the same rows
  // join, as a change spanning several cells does.
  std::vector<Run> runs;
  for (int left = area.x; left < area.x + area.width; left += cellWidth) {
    const int right = std::min(area.x + area.width, left + cellWidth);
    int y = area.y;
    while (y < area.y + area.height) {
      if (!rowDiffers(frames, y, left, right)) {
        ++y;
        continue;
      }
      const int top = y;
      while (y < area.y + area.height && rowDiffers(frames, y, left, right)) ++y;
      const auto joining = std::find_if(runs.begin(), runs.end(), [&](const Run& run) {
        return run.right == left && run.top == top && run.bottom == y;
      });
      if (joining != runs.end()) {
        joining->right = right;
      } else {
        runs.push_back({left, right, top, y});
      }
    }
  }
  std::vector<cv::Rect> areas;
  for (const Run& run : runs) areas.push_back(tightened(frames, run));
  return areas;
}

bool differsByMoreThan(const FramePair& frames, const std::vector<cv::Rect>& areas,
                       std::uint32_t limit) {
  std::uint32_t differing = 0;
  for (const cv::Rect& area : areas) {
    for (int y = area.y; y < area.y + area.height; ++y) {
      differing +=
          countDifferingBytes(frames.previousPixel(area.x, y), frames.currentPixel(area.x, y),
                              3 * static_cast<std::size_t>(area.width));
      if (differing > limit) return true;
    }
  }
  return false;
}

}  // namespace quorvane
