// The window system's part of platform.h, through the backend chosen at start.

#include "platform/posix/posix_desktop.h"

namespace quorvane::posix {
namespace {

// Written once by start-up before the worker threads start, read-only afterwards.
WindowSystem* chosen = nullptr;

}  // namespace

void useWindowSystem(WindowSystem& windows) {
  chosen = &windows;
}

}  // namespace quorvane::posix

namespace quorvane::platform {

using posix::chosen;

WindowHandle foregroundWindow() {
  return chosen->foregroundWindow();
}

void captureForegroundWindow(WindowHandle window, Surface& surface) {
  chosen->captureForegroundWindow(window, surface);
}

PendingChange pendingChange(WindowHandle window, Surface& surface) {
  return chosen->pendingChange(window, surface);
}

void captureParts(WindowHandle window, Surface& surface, std::span<const Rect> rectangles) {
  chosen->captureParts(window, surface, rectangles);
}

Surface* windowSurface(WindowHandle window) {
  return chosen->windowSurface(window);
}

void showWindow(WindowHandle window) {
  chosen->showWindow(window);
}

}  // namespace quorvane::platform
