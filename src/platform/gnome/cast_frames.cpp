// The frames of a window's screen cast, as the capture surface takes them.
//
// A frame's rows go into the surface's layout as machine words: four pixels as two words when
// laid, eight as three words of the surface's row when compared. Each frame that comes is
// compared with the surface whole, and a pixel at a time would cost several times as much.

#include "platform/gnome/cast_frames.h"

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

const std::uint8_t* rowOf(const CastFrame& frame, int y) {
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

// Whether pixel `at` of a frame's row shows the colour of pixel `at` of a surface's row.
bool samePixel(const std::uint8_t* frameRow, const std::uint8_t* imageRow, int at) {
  const std::uint8_t* bgr = imageRow + 3 * at;
  const std::uint64_t shown = bgr[0] | bgr[1] << 8 | bgr[2] << 16;
  return (load<std::uint32_t>(frameRow + 4 * at) & colour) == shown;
}

// Eight pixels are three words of the surface's row: what differs of them, none when zero.
std::uint64_t eightDiffer(const std::uint8_t* frameRow, const std::uint8_t* imageRow, int at) {
  const std::uint8_t* from = frameRow + 4 * at;
  const std::uint8_t* shown = imageRow + 3 * at;
  const auto a = load<std::uint64_t>(from);
  const auto b = load<std::uint64_t>(from + 8);
  const auto c = load<std::uint64_t>(from + 16);
  const auto d = load<std::uint64_t>(from + 24);
  const std::uint64_t first = (a & colour) | (a >> 32 & colour) << 24 | b << 48;
  const std::uint64_t second =
      (b >> 16 & 0xff) | (b >> 32 & colour) << 8 | (c & colour) << 32 | (c >> 32) << 56;
  const std::uint64_t third = (c >> 40 & 0xffff) | (d & colour) << 16 | (d >> 32 & colour) << 40;
  return (first ^ load<std::uint64_t>(shown)) | (second ^ load<std::uint64_t>(shown + 8)) |
         (third ^ load<std::uint64_t>(shown + 16));
}

// Thirty-two pixels with one branch: most of a row is equal.
bool sameThirtyTwo(const std::uint8_t* frameRow, const std::uint8_t* imageRow, int at) {
  return (eightDiffer(frameRow, imageRow, at) | eightDiffer(frameRow, imageRow, at + 8) |
          eightDiffer(frameRow, imageRow, at + 16) | eightDiffer(frameRow, imageRow, at + 24)) == 0;
}

// The columns of `count` pixels in which a frame's row and a surface's row differ in colour,
// compared thirty-two pixels at a time where they are equal, as most rows are whole.
platform::Columns columnsShownOtherwise(const std::uint8_t* frameRow, const std::uint8_t* imageRow,
                                        int count) {
  int first = 0;
  while (first + 32 <= count && sameThirtyTwo(frameRow, imageRow, first)) first += 32;
  while (first < count && samePixel(frameRow, imageRow, first)) ++first;
  if (first == count) return {};
  int last = count;
  while (last - 32 > first && sameThirtyTwo(frameRow, imageRow, last - 32)) last -= 32;
  while (samePixel(frameRow, imageRow, last - 1)) --last;
  return {first, last};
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

}  // namespace

platform::Rect layFrame(const CastFrame& frame, int x, int y, const platform::Rect& within,
                        platform::MemoryImage& image) {
  const platform::Rect covered = coveredBy(frame, x, y, within, image);
  if (platform::empty(covered)) return {};
  for (int row = covered.y; row < covered.y + covered.height; ++row)
    packRow(frameRowAt(frame, x, y, covered, row), covered.width,
            image.bytes.data() + imageOffset(image, covered, row));
  return covered;
}

std::vector<platform::Rect> changedParts(const CastFrame& frame, int x, int y,
                                         const platform::Rect& within,
                                         const platform::MemoryImage& image) {
  const platform::Rect covered = coveredBy(frame, x, y, within, image);
  if (platform::empty(covered)) return {};
  platform::ChangedRuns runs(rowsBridged);
  for (int row = covered.y; row < covered.y + covered.height; ++row)
    runs.add(covered.x, row,
             columnsShownOtherwise(frameRowAt(frame, x, y, covered, row),
                                   image.bytes.data() + imageOffset(image, covered, row),
                                   covered.width));
  return runs.parts();
}

}  // namespace quorvane::gnome
