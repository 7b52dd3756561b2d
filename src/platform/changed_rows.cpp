// Rows compared as machine words where they are equal, which most of a capture's rows and most
// of each changed row are, and byte by byte only about the bytes that differ.

#include "platform/changed_rows.h"

#include <cstddef>
#include <cstring>

#include "platform/rect.h"

namespace quorvane::platform {
namespace {

std::uint64_t word(const std::uint8_t* bytes) {
  std::uint64_t value = 0;
  std::memcpy(&value, bytes, sizeof value);
  return value;
}

// The first byte at or after `from` at which the rows differ; `length` when none does.
std::size_t firstDifferingByte(const std::uint8_t* a, const std::uint8_t* b, std::size_t from,
                               std::size_t length) {
  std::size_t i = from;
  while (i + 8 <= length && word(a + i) == word(b + i)) i += 8;
  while (i < length && a[i] == b[i]) ++i;
  return i;
}

// One past the last byte before `to` at which the rows differ; 0 when none does.
std::size_t lastDifferingByte(const std::uint8_t* a, const std::uint8_t* b, std::size_t to) {
  std::size_t j = to;
  while (j >= 8 && word(a + j - 8) == word(b + j - 8)) j -= 8;
  while (j > 0 && a[j - 1] == b[j - 1]) --j;
  return j;
}

// Only a pixel's first three bytes are its colour: a difference in the fourth alone is passed.
bool isColourByte(std::size_t byte, std::size_t pixelBytes) {
  return byte % pixelBytes < 3;
}

}  // namespace

Columns differingColumns(const std::uint8_t* a, const std::uint8_t* b, int count,
                         PixelLayout layout) {
  const std::size_t pixelBytes = static_cast<std::size_t>(layout);
  const std::size_t length = pixelBytes * static_cast<std::size_t>(count > 0 ? count : 0);
  if (length == 0 || a == b || std::memcmp(a, b, length) == 0) return {};
  std::size_t first = firstDifferingByte(a, b, 0, length);
  while (first < length && !isColourByte(first, pixelBytes))
    first = firstDifferingByte(a, b, first + 1, length);
  if (first == length) return {};
  std::size_t last = lastDifferingByte(a, b, length);
  while (!isColourByte(last - 1, pixelBytes)) last = lastDifferingByte(a, b, last - 1);
  return {static_cast<int>(first / pixelBytes), static_cast<int>((last - 1) / pixelBytes + 1)};
}

void ChangedRuns::add(int x, int y, Columns columns) {
  if (columns.empty()) return;
  const Rect changed{x + columns.first, y, columns.last - columns.first, 1};
  if (!parts_.empty() && y - lastChanged_ - 1 <= rowsBridged_) {
    parts_.back() = boundingBox(parts_.back(), changed);
  } else {
    parts_.push_back(changed);
  }
  lastChanged_ = y;
}

}  // namespace quorvane::platform
