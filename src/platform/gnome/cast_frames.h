#pragma once

// The frames of a window's screen cast, as the capture surface takes them: laid at the
// window's place, and compared with the frame before, since a cast says when a window changed
// but not where.

#include <cstdint>
#include <vector>

#include "platform/memory_surface.h"
#include "platform/platform.h"

namespace quorvane::gnome {

// A window's frame as the cast sent it: blue, green, red and a byte unused, 4 × width bytes
// per row, rows packed.
struct CastFrame {
  std::uint64_t serial = 0;  // counts the cast's frames; 0 for none
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;
};

// Lays `frame` onto `image` with its top left corner at (`x`, `y`), within `within` of the
// image alone; returns the rectangle of the image it covered.
platform::Rect layFrame(const CastFrame& frame, int x, int y, const platform::Rect& within,
                        platform::MemoryImage& image);

// Where `after` differs from `before`, a frame of the same size: one rectangle per run of
// changed rows, as wide as the changes in it reach, in the frames' coordinates. Runs closer
// than a few rows are one rectangle: a line of text changes rows with a few unchanged ones
// between.
std::vector<platform::Rect> changedParts(const CastFrame& before, const CastFrame& after);

}  // namespace quorvane::gnome
