#pragma once

// The overlay's frames on their way into GNOME Shell. The shell redraws what it is handed, and
// taking a whole screen costs it tens of milliseconds in software, so each present hands it the
// smallest rectangle that changed, as premultiplied BGRA: exactly white is see-through
// (all zeros), every other colour opaque.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/memory_surface.h"
#include "platform/platform.h"

namespace quorvane::gnome {

// What the shell shows of the overlay, kept as the frame's rows are (none for a white row), to
// find what the next frame changes.
class ShownFrame {
 public:
  // The shell shows nothing yet: every pixel see-through, as white is.
  explicit ShownFrame(int width = 0, int height = 0);

  // The smallest rectangle holding every pixel of `frame` that differs from what is shown; an
  // empty one when none does. A frame of another size differs wholly.
  platform::Rect changedArea(const platform::Surface& frame) const;
  // The shell shows `frame` within `area` now.
  void take(const platform::Surface& frame, const platform::Rect& area);

 private:
  // Rows the frame or the shell hold none of are white; both white is the very same row.
  const std::uint8_t* shownRow(int y) const;
  const std::uint8_t* rowOrWhite(const platform::Surface& frame, int y) const;

  int width_;
  int height_;
  std::vector<std::vector<std::uint8_t>> rows_;
  std::vector<std::uint8_t> white_;  // one row
};

// `area` of `frame` as premultiplied BGRA, rows packed, into `out` (4 bytes per pixel).
void writePremultiplied(const platform::Surface& frame, const platform::Rect& area,
                        std::uint8_t* out);

// The same into a new memory file, sealed against any change, for the shell to read: its
// descriptor, or -1 with one line in `error`. The caller closes it.
int premultipliedFile(const platform::Surface& frame, const platform::Rect& area,
                      std::string& error);

}  // namespace quorvane::gnome
