#pragma once

// What a capturing backend's watcher keeps of its captures into a surface, so that
// pendingChange can tell what capturing again would change: the last capture the surface
// holds, and a capture pendingChange took to learn where the window changed, waiting for
// captureParts to lay it.

#include <optional>
#include <utility>
#include <vector>

#include "platform/memory_surface.h"
#include "platform/platform.h"

namespace quorvane::platform {

// The surface holds the last capture of `window`, taken while the backend saw it lie `where`;
// the same window seen the same way later still shows what that capture found.
template <class Where>
struct CaptureRecord {
  const Surface* surface = nullptr;  // nullptr: nothing is known
  WindowHandle window = noWindow;
  Where where{};

  bool holds(const Surface& captured, WindowHandle shown) const {
    return surface == &captured && window == shown;
  }
};

inline PendingChange nothingPending() {
  return {PendingChange::Extent::nothing, {}};
}

// Nothing, when `rectangles` is empty.
inline PendingChange pendingIn(std::vector<Rect> rectangles) {
  if (rectangles.empty()) return nothingPending();
  return {PendingChange::Extent::rectangles, std::move(rectangles)};
}

// What pendingChange can tell from the record alone: anything, when the surface holds no known
// capture of `window`; nothing, when it holds the capture of no window, white as it stays.
// nullopt when the backend has to look at the window.
template <class Where>
std::optional<PendingChange> pendingFromRecord(const CaptureRecord<Where>& last,
                                               const Surface& surface, WindowHandle window) {
  if (!last.holds(surface, window)) return PendingChange{};
  if (window == noWindow) return nothingPending();
  return std::nullopt;
}

// A capture that got no pixels of `window`: the surface white, which with no window is the
// capture itself, and otherwise is known to nobody, so that the next cycle captures again.
template <class Where>
void captureWhite(CaptureRecord<Where>& last, Surface& surface, WindowHandle window) {
  fillWhite(surface.image);
  last = window == noWindow ? CaptureRecord<Where>{&surface, noWindow, {}} : CaptureRecord<Where>{};
}

// A capture pendingChange took, waiting for captureParts to lay its changed parts: the record
// the surface holds once they are laid.
template <class Where>
class PendingCapture {
 public:
  void expect(const CaptureRecord<Where>& afterwards) { afterwards_ = afterwards; }
  void drop() { afterwards_.reset(); }
  bool expected() const { return afterwards_.has_value(); }

  // The record once the parts are laid, when the capture waits for this surface and window;
  // nullopt for any other, or when none waits. Nothing waits afterwards.
  std::optional<CaptureRecord<Where>> take(const Surface& surface, WindowHandle window) {
    std::optional<CaptureRecord<Where>> afterwards = std::exchange(afterwards_, std::nullopt);
    if (!afterwards || !afterwards->holds(surface, window)) return std::nullopt;
    return afterwards;
  }

 private:
  std::optional<CaptureRecord<Where>> afterwards_;
};

}  // namespace quorvane::platform
