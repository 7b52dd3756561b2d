#pragma once

// The frames of a window's screen cast, as the capture surface takes them: brought up to date
// with each image where the image's damage says the window changed (all of it when it does not
// say), and laid at the window's place.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "platform/memory_surface.h"
#include "platform/platform.h"

namespace quorvane::gnome {

// Where a frame may differ from an earlier one; unknown (anywhere) when its sender did not say.
using Damage = std::optional<std::vector<platform::Rect>>;

// A window's frame as the cast sent it: blue, green, red and a byte unused, 4 × width bytes
// per row, rows packed.
struct CastFrame {
  std::uint64_t serial = 0;  // counts the cast's frames; 0 for none
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;
  // Where the frame may differ from the one taken from its cast before, in the frame's
  // coordinates.
  Damage damage;
};

// Where a frame may differ from another, over the frames between them: what each of them says,
// unknown when any is; beyond a few rectangles, one that bounds them all.
void addDamage(Damage& since, const Damage& added);
// `damage` clipped to `part` and moved to the part's own coordinates, the empty rectangles
// left out.
std::vector<platform::Rect> damageInPart(std::span<const platform::Rect> damage,
                                         const platform::Rect& part);

// Lays `frame` onto `image` with its top left corner at (`x`, `y`), within `within` of the
// image alone; returns the rectangle of the image it covered.
platform::Rect layFrame(const CastFrame& frame, int x, int y, const platform::Rect& within,
                        platform::MemoryImage& image);

// Brings `frame` up to date with a picture of its size whose rows of blue, green, red and a
// byte unused start at `rows`, `stride` bytes apart, in which only `outdated` (clipped to the
// frame) differs from it: copies only the pixels whose colour differs, and returns where they
// lie: one rectangle per run of changed rows, as wide as the changes in it reach, runs closer
// than a few rows made one (a line of text changes rows with a few unchanged ones between).
// The unused byte of a pixel whose colour stayed is left as it was.
std::vector<platform::Rect> refreshFrame(CastFrame& frame, const std::uint8_t* rows,
                                         std::size_t stride,
                                         std::span<const platform::Rect> outdated);

}  // namespace quorvane::gnome
