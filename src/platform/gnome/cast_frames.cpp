// The frames of a window's screen cast, as the capture surface takes them.

#include "platform/gnome/cast_frames.h"

#include <algorithm>
#include <cstring>

#include "platform/changed_rows.h"
#include "platform/rect.h"

namespace quorvane::gnome {
namespace {

// Unchanged rows between two changed ones that still make one rectangle of them.
constexpr int rowsBridged = 8;

const std::uint8_t* rowOf(const CastFrame& frame, int y) {
  return frame.pixels.data() + 4 * static_cast<std::size_t>(frame.width) * y;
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
  platform::ChangedRuns runs(rowsBridged);
  for (int y = 0; y < after.height; ++y)
    runs.compare(0, y, rowOf(before, y), rowOf(after, y), after.width, platform::PixelLayout::bgrx);
  return runs.parts();
}

}  // namespace quorvane::gnome
