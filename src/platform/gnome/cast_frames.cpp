// The frames of a window's screen cast, as the capture surface takes them.
//
// A frame's rows are laid in the surface's layout four pixels at a time, as two machine words:
// a pixel at a time would cost several times as much.

#include "platform/gnome/cast_frames.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "platform/changed_rows.h"
#include "platform/rect.h"

namespace quorvane::gnome {
namespace {

static_assert(std::endian::native == std::endian::little,
              "the rows are packed as little-endian words");

// Unchanged rows between two changed ones that still make one rectangle of them.
constexpr int rowsBridged = 8;
// Rectangles of damage kept apart: a frame's damage adds to the next one's, and beyond these
// one rectangle bounds them all, so that what is looked at stays within a few rectangles.
constexpr std::size_t mostDamaged = 16;

const std::uint8_t* rowOf(const CastFrame& frame, int y) {
  return frame.pixels.data() + 4 * static_cast<std::size_t>(frame.width) * y;
}

std::uint8_t* rowOf(CastFrame& frame, int y) {
  return frame.pixels.data() + 4 * static_cast<std::size_t>(frame.width) * y;
}

template <class Word>
Word load(const std::uint8_t* bytes) {
  Word value = 0;
  std::memcpy(&value, bytes, sizeof value);
  return value;
}

constexpr std::uint64_t colour = 0xffffff;

// Four pixels of blue, green, red and a byte unused as the twelve bytes of blue, green and red
// they make: the first eight and the last four.
struct PackedFour {
  std::uint64_t low;
  std::uint32_t high;
};

PackedFour packFour(const std::uint8_t* from) {
  const auto first = load<std::uint64_t>(from);
  const auto second = load<std::uint64_t>(from + 8);
  return {(first & colour) | ((first >> 32 & colour) << 24) | (second << 48),
          static_cast<std::uint32_t>((second >> 16 & 0xff) | (second >> 32 << 8))};
}

// `count` pixels from blue, green, red and a byte unused to blue, green, red.
void packRow(const std::uint8_t* from, int count, std::uint8_t* to) {
  int pixel = 0;
  for (; pixel + 4 <= count; pixel += 4, from += 16, to += 12) {
    const PackedFour packed = packFour(from);
    std::memcpy(to, &packed.low, sizeof packed.low);
    std::memcpy(to + 8, &packed.high, sizeof packed.high);
  }
  for (; pixel < count; ++pixel, from += 4, to += 3) std::memcpy(to, from, 3);
}

// What of the image a frame at (`x`, `y`) covers within `within`.
platform::Rect coveredBy(const CastFrame& frame, int x, int y, const platform::Rect& within,
                         const platform::MemoryImage& image) {
  return platform::intersection(platform::intersection({x, y, frame.width, frame.height}, within),
                                {0, 0, image.width, image.height});
}

const std::uint8_t* frameRowAt(const CastFrame& frame, int x, int y, const platform::Rect& covered,
                               int row) {
  return rowOf(frame, row - y) + 4 * static_cast<std::size_t>(covered.x - x);
}

std::size_t imageOffset(const platform::MemoryImage& image, const platform::Rect& covered,
                        int row) {
  return image.stride * row + 3 * static_cast<std::size_t>(covered.x);
}

// The columns of row `y` that `damage` covers, left to right, those that touch or overlap made
// one: a pixel is compared once.
std::vector<platform::Columns> damagedColumns(std::span<const platform::Rect> damage, int y) {
  std::vector<platform::Columns> columns;
  for (const platform::Rect& part : damage)
    if (y >= part.y && y < part.y + part.height) columns.push_back({part.x, part.x + part.width});
  std::sort(columns.begin(), columns.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<platform::Columns> merged;
  for (const platform::Columns& next : columns) {
    if (!merged.empty() && next.first <= merged.back().last)
      merged.back().last = std::max(merged.back().last, next.last);
    else
      merged.push_back(next);
  }
  return merged;
}

// Calls `each` with every row of the damage (clipped to a frame of `width` × `height`) from
// the top down, and the columns of it that the damage covers.
template <class Each>
void forEachDamagedSpan(std::span<const platform::Rect> damage, int width, int height,
                        const Each& each) {
  const std::vector<platform::Rect> within = damageInPart(damage, {0, 0, width, height});
  int top = height;
  int bottom = 0;
  for (const platform::Rect& part : within) {
    top = std::min(top, part.y);
    bottom = std::max(bottom, part.y + part.height);
  }
  for (int y = top; y < bottom; ++y)
    for (const platform::Columns& columns : damagedColumns(within, y)) each(y, columns);
}

}  // namespace

void addDamage(Damage& since, const Damage& added) {
  if (!since || !added) {
    since.reset();
    return;
  }
  since->insert(since->end(), added->begin(), added->end());
  if (since->size() <= mostDamaged) return;
  platform::Rect all = since->front();
  for (const platform::Rect& part : *since) all = platform::boundingBox(all, part);
  *since = {all};
}

std::vector<platform::Rect> damageInPart(std::span<const platform::Rect> damage,
                                         const platform::Rect& part) {
  std::vector<platform::Rect> within;
  for (const platform::Rect& rectangle : damage) {
    const platform::Rect clipped = platform::intersection(rectangle, part);
    if (!platform::empty(clipped))
      within.push_back({clipped.x - part.x, clipped.y - part.y, clipped.width, clipped.height});
  }
  return within;
}

platform::Rect layFrame(const CastFrame& frame, int x, int y, const platform::Rect& within,
                        platform::MemoryImage& image) {
  const platform::Rect covered = coveredBy(frame, x, y, within, image);
  if (platform::empty(covered)) return {};
  for (int row = covered.y; row < covered.y + covered.height; ++row)
    packRow(frameRowAt(frame, x, y, covered, row), covered.width,
            image.bytes.data() + imageOffset(image, covered, row));
  return covered;
}

std::vector<platform::Rect> refreshFrame(CastFrame& frame, const std::uint8_t* rows,
                                         std::size_t stride,
                                         std::span<const platform::Rect> outdated) {
  platform::ChangedRuns runs(rowsBridged);
  forEachDamagedSpan(outdated, frame.width, frame.height, [&](int y, platform::Columns columns) {
    const std::uint8_t* from = rows + y * stride + 4 * std::size_t(columns.first);
    std::uint8_t* to = rowOf(frame, y) + 4 * std::size_t(columns.first);
    const platform::Columns changed = platform::differingColumns(
        to, from, columns.last - columns.first, platform::PixelLayout::bgrx);
    if (changed.empty()) return;
    std::memcpy(to + 4 * std::size_t(changed.first), from + 4 * std::size_t(changed.first),
                4 * std::size_t(changed.last - changed.first));
    runs.add(columns.first, y, changed);
  });
  return runs.parts();
}

}  // namespace quorvane::gnome
