#include "platform/x11/x11_geometry.h"

#include <algorithm>

namespace quorvane::x11 {

platform::Rect chooseMonitor(std::span<const XRRMonitorInfo> monitors, int screenWidth,
                             int screenHeight) {
  const auto primary = std::find_if(monitors.begin(), monitors.end(),
                                    [](const XRRMonitorInfo& monitor) { return monitor.primary; });
  const XRRMonitorInfo* chosen = primary != monitors.end() ? &*primary
                                 : monitors.empty()        ? nullptr
                                                           : &monitors.front();
  if (chosen == nullptr || chosen->width <= 0 || chosen->height <= 0)
    return platform::Rect{0, 0, screenWidth, screenHeight};
  return platform::Rect{chosen->x, chosen->y, chosen->width, chosen->height};
}

VisiblePart visiblePart(const platform::Rect& window, const platform::Rect& surface) {
  const platform::Rect common = platform::intersection(window, surface);
  if (platform::empty(common)) return VisiblePart{};
  return VisiblePart{common.x - window.x,  common.y - window.y, common.x - surface.x,
                     common.y - surface.y, common.width,        common.height};
}

}  // namespace quorvane::x11
