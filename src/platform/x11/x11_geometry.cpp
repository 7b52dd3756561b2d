#include "platform/x11/x11_geometry.h"

#include <algorithm>

namespace quorvane::x11 {

Rect chooseMonitor(std::span<const XRRMonitorInfo> monitors, int screenWidth, int screenHeight) {
  const auto primary = std::find_if(monitors.begin(), monitors.end(),
                                    [](const XRRMonitorInfo& monitor) { return monitor.primary; });
  const XRRMonitorInfo* chosen = primary != monitors.end() ? &*primary
                                 : monitors.empty()        ? nullptr
                                                           : &monitors.front();
  if (chosen == nullptr || chosen->width <= 0 || chosen->height <= 0)
    return Rect{0, 0, screenWidth, screenHeight};
  return Rect{chosen->x, chosen->y, chosen->width, chosen->height};
}

VisiblePart visiblePart(const Rect& window, const Rect& surface) {
  const int left = std::max(window.x, surface.x);
  const int top = std::max(window.y, surface.y);
  const int right = std::min(window.x + window.width, surface.x + surface.width);
  const int bottom = std::min(window.y + window.height, surface.y + surface.height);
  if (right <= left || bottom <= top) return VisiblePart{};
  return VisiblePart{left - window.x, top - window.y, left - surface.x,
                     top - surface.y, right - left,   bottom - top};
}

}  // namespace quorvane::x11
