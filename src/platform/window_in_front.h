#pragma once

// The window in front as a compositor reports it to a Wayland backend, which cannot ask for it:
// where it lies, and a count that tells a later read whether anything of it changed.

#include <cstdint>

#include "platform/platform.h"

namespace quorvane::platform {

struct WindowInFront {
  // In the compositor's logical coordinates: the window's frame, decoration included, and what
  // its client draws into, larger than the frame when the client draws a shadow of its own.
  Rect frame;
  Rect buffer;
  // Counts the reports that changed any of what the compositor reports of the window.
  std::uint64_t changes = 0;
  bool operator==(const WindowInFront&) const = default;
};

}  // namespace quorvane::platform
