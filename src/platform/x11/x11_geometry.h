#pragma once

// Where things lie on the screen: which monitor the overlay covers, and which part of a
// window lands on the capture surface. Plain arithmetic, no server involved.

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <span>

#include "platform/rect.h"

namespace quorvane::x11 {

// A drawable's position in its parent, its size without the border, its border's width and
// its depth, as the server gives them.
struct Geometry {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  int border = 0;
  int depth = 0;
  bool operator==(const Geometry&) const = default;
};

// The primary monitor; where none is marked primary (Xvfb marks none), the first one; where
// there is no monitor at all, the whole screen. In root-window coordinates, as is every
// rectangle here.
platform::Rect chooseMonitor(std::span<const XRRMonitorInfo> monitors, int screenWidth,
                             int screenHeight);

// The part of a window that falls on a surface whose top-left pixel sits at `surface.x`,
// `surface.y` of the root: where it starts inside the window and on the surface, and its size.
// width and height are 0 when nothing of the window lands on the surface.
struct VisiblePart {
  int windowX = 0;
  int windowY = 0;
  int surfaceX = 0;
  int surfaceY = 0;
  int width = 0;
  int height = 0;
};

VisiblePart visiblePart(const platform::Rect& window, const platform::Rect& surface);

}  // namespace quorvane::x11
