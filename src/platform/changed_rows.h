#pragma once

// Where two images differ, told row by row, for the backends that compare what they capture or
// present themselves: the columns in which two rows differ, and the rectangles that the changed
// rows make as they come from the top down.

#include <cstdint>
#include <vector>

#include "platform/platform.h"

namespace quorvane::platform {

// How a row's pixels lie in memory: blue, green, red, and in `bgrx` a fourth byte that
// carries no colour and is never compared.
enum class PixelLayout { bgr = 3, bgrx = 4 };

// Columns [first, last) of a row.
struct Columns {
  int first = 0;
  int last = 0;
  bool empty() const { return last <= first; }
  bool operator==(const Columns&) const = default;
};

// The columns from the first to the last pixel at which rows `a` and `b` of `count` pixels
// differ in colour; empty when they show the same.
Columns differingColumns(const std::uint8_t* a, const std::uint8_t* b, int count,
                         PixelLayout layout = PixelLayout::bgr);

// The changed rows of a comparison, as they come from the top down, made into one rectangle
// per run of changed rows, as wide as the changes in it reach. Runs with no more than
// `rowsBridged` unchanged rows between them are one rectangle: a line of text changes rows with
// a few unchanged ones between.
class ChangedRuns {
 public:
  explicit ChangedRuns(int rowsBridged = 0) : rowsBridged_(rowsBridged) {}

  // Row `y`, below every row added before, changed in `columns`, offset by `x`.
  void add(int x, int y, Columns columns);
  // Compares row `y` of two images, `count` pixels from column `x` on, and adds what differs.
  void compare(int x, int y, const std::uint8_t* a, const std::uint8_t* b, int count,
               PixelLayout layout = PixelLayout::bgr) {
    add(x, y, differingColumns(a, b, count, layout));
  }
  const std::vector<Rect>& parts() const { return parts_; }

 private:
  int rowsBridged_;
  int lastChanged_ = 0;
  std::vector<Rect> parts_;
};

}  // namespace quorvane::platform
