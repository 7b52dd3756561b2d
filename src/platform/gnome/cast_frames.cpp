// The frames of a window's screen cast, as the capture surface takes them.

#include "platform/gnome/cast_frames.h"

#include <algorithm>
#include <cstring>

#include "platform/rect.h"

namespace quorvane::gnome {
namespace {

// Unchanged rows between two changed ones that still make one rectangle of them.
constexpr int rowsBridged = 8;

const std::uint8_t* rowOf(const CastFrame& frame, int y) {
  return frame.pixels.data() + 4 * static_cast<std::size_t>(frame.width) * y;
}

// The first and last columns where two rows differ; first > last when they do not.
std::pair<int, int> differingColumns(const std::uint8_t* a, const std::uint8_t* b, int width) {
  // Blue, green and red; the fourth byte means nothing.
  auto differs = [a, b](int x) { return std::memcmp(a + 4 * x, b + 4 * x, 3) != 0; };
  int first = 0;
  while (first < width && !differs(first)) ++first;
  if (first == width) return {1, 0};
  int last = width - 1;
  while (!differs(last)) --last;
  return {first, last};
}

}  // namespace

platform::Rect layFrame(const CastFrame& frame, int x, int y, const platform::Rect& within,
                        platform::MemoryImage& image) {
  const platform::Rect covered =
      platform::intersection(platform::intersection({x, y, frame.width, frame.height}, within),
                             {0, 0, image.width, image.height});
  if (platform::empty(covered)) return {};
  for (int row = covered.y; row < covered.y + covered.height; ++row) {
    const std::uint8_t* from = rowOf(frame, row - y) + 4 * static_cast<std::size_t>(covered.x - x);
    std::uint8_t* to =
        image.bytes.data() + image.stride * row + 3 * static_cast<std::size_t>(covered.x);
    for (int column = 0; column < covered.width; ++column, from += 4, to += 3) {
      to[0] = from[0];
      to[1] = from[1];
      to[2] = from[2];
    }
  }
  return covered;
}

std::vector<platform::Rect> changedParts(const CastFrame& before, const CastFrame& after) {
  std::vector<platform::Rect> parts;
  const std::size_t rowBytes = 4 * static_cast<std::size_t>(after.width);
  platform::Rect run;
  int lastChanged = -1;
  for (int y = 0; y < after.height; ++y) {
    const std::uint8_t* a = rowOf(before, y);
    const std::uint8_t* b = rowOf(after, y);
    if (std::memcmp(a, b, rowBytes) == 0) continue;
    const auto [first, last] = differingColumns(a, b, after.width);
    if (first > last) continue;  // the unused byte alone differs
    const platform::Rect changed{first, y, last - first + 1, 1};
    if (lastChanged >= 0 && y - lastChanged <= rowsBridged + 1) {
      run = platform::boundingBox(run, changed);
    } else {
      if (!platform::empty(run)) parts.push_back(run);
      run = changed;
    }
    lastChanged = y;
  }
  if (!platform::empty(run)) parts.push_back(run);
  return parts;
}

}  // namespace quorvane::gnome
