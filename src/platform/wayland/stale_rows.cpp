/*
 * Keeps, for each buffer, one range of rows still to redraw and a flag per row for see-through
 * content. A change widens every buffer's range; taking a buffer's range empties it, and the
 * caller then reports the rows it wrote.
 */
#include "platform/wayland/stale_rows.h"

#include <algorithm>
#include <utility>

namespace quorvane::wayland {
namespace {

// The one range of rows that covers both; an empty range adds nothing.
Rows covering(Rows a, Rows b) {
  if (a.count <= 0) return b;
  if (b.count <= 0) return a;
  const int top = std::min(a.top, b.top);
  // {2, 3} and {10, 2} end at rows 5 and 12, so they give {2, 10}.
  const int bottom = std::max(a.top + a.count, b.top + b.count);
  return {top, bottom - top};
}

}  // namespace

Rows clipped(Rows rows, int height) {
  const int top = std::clamp(rows.top, 0, height);
  // Bounded below by `top`, so the count never turns negative: {50, 10} at height 40 gives {40,
  // 0}.
  const int bottom = std::clamp(rows.top + rows.count, top, height);
  return {top, bottom - top};
}

void StaleRows::reset(int height) {
  stale_.fill(Rows{0, height});
  for (std::vector<bool>& rows : clear_) rows.assign(static_cast<std::size_t>(height), true);
}

void StaleRows::frameChanged(Rows rows) {
  for (Rows& stale : stale_) stale = covering(stale, rows);
}

Rows StaleRows::takeFor(std::size_t buffer) {
  return std::exchange(stale_[buffer], Rows{});
}

bool StaleRows::clear(std::size_t buffer, int y) const {
  const std::vector<bool>& rows = clear_[buffer];
  return y >= 0 && static_cast<std::size_t>(y) < rows.size() && rows[static_cast<std::size_t>(y)];
}

void StaleRows::drawn(std::size_t buffer, int y, bool clear) {
  std::vector<bool>& rows = clear_[buffer];
  if (y >= 0 && static_cast<std::size_t>(y) < rows.size())
    rows[static_cast<std::size_t>(y)] = clear;
}

}  // namespace quorvane::wayland
