#pragma once

// Which rows each of the overlay's buffers has to redraw before it is shown again. Apart from
// Wayland so that it is tested on its own: a compositor that copies only the rows a commit
// damages, as KWin does, never shows a buffer's stale rows, so no screenshot would tell.

#include <array>
#include <cstddef>

namespace quorvane::wayland {

// Rows [top, top + count) of a frame.
struct Rows {
  int top = 0;
  int count = 0;
  bool operator==(const Rows&) const = default;
};

// The part of `rows` within [0, height).
Rows clipped(Rows rows, int height);

class StaleRows {
 public:
  static constexpr std::size_t buffers = 2;

  // Buffers just made, of `height` rows: each has every row to draw.
  void reset(int height);
  // The frame changed in `rows`: no buffer holds them as they are now.
  void frameChanged(Rows rows);
  // The rows `buffer` has to redraw to hold the whole frame; it has none left afterwards. One
  // range covers them all, with the rows between that did not change.
  Rows takeFor(std::size_t buffer);

 private:
  std::array<Rows, buffers> stale_{};
};

}  // namespace quorvane::wayland
