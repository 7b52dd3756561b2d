#pragma once

// Which rows each of the overlay's buffers has to redraw before it is shown again, and which of
// them hold nothing but see-through pixels. Apart from Wayland so that it is tested on its own:
// a compositor that copies only the rows a commit damages, as KWin does, never shows a buffer's
// stale rows, so no screenshot would tell.

#include <array>
#include <cstddef>
#include <vector>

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

  // Buffers just made, of `height` rows: each has every row to draw, and each row is clear, as
  // new shared memory reads as zeros, the see-through pixel.
  void reset(int height);
  // The frame changed in `rows`: no buffer holds them as they are now.
  void frameChanged(Rows rows);
  // The rows `buffer` has to redraw to hold the whole frame; it has none left afterwards. One
  // range covers them all, with the rows between that did not change.
  Rows takeFor(std::size_t buffer);

  // Whether row `y` of `buffer` is known to hold nothing but see-through pixels. A clear row
  // that is to stay clear need not be written: the pages of a buffer the compositor reads only
  // in part then stay unmade, which for a frame with no picture is most of the buffer.
  bool clear(std::size_t buffer, int y) const;
  // Row `y` of `buffer` was drawn, wholly see-through (`clear`) or not.
  void drawn(std::size_t buffer, int y, bool clear);

 private:
  std::array<Rows, buffers> stale_{};
  std::array<std::vector<bool>, buffers> clear_{};
};

}  // namespace quorvane::wayland
