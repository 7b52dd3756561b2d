#pragma once

// The Wayland desktop as GNOME Shell offers it: the focused window and the overlay through
// Quorvane's extension inside the shell, the window's own pixels through the shell's
// screen-cast service. What the backend knows for the whole run lives in one Desktop, made by
// start-up before the worker threads start.

#include <atomic>
#include <memory>
#include <span>
#include <string>

#include "platform/gnome/shell_link.h"
#include "platform/platform.h"
#include "platform/posix/posix_desktop.h"

namespace quorvane::gnome {

struct Desktop {
  std::unique_ptr<ShellLink> link;
  // The connection breaks for every thread at once when the shell goes; only the first to
  // notice says so.
  std::atomic<bool> lostReported{false};
};

extern Desktop desktop;

platform::WindowHandle foregroundWindow();
void captureForegroundWindow(platform::WindowHandle window, platform::Surface& surface);
platform::PendingChange pendingChange(platform::WindowHandle window, platform::Surface& surface);
void captureParts(platform::WindowHandle window, platform::Surface& surface,
                  std::span<const platform::Rect> rectangles);
platform::Surface* windowSurface(platform::WindowHandle window);
void showWindow(platform::WindowHandle window);

inline constexpr posix::DesktopTable desktopTable{
    .foregroundWindow = foregroundWindow,
    .captureForegroundWindow = captureForegroundWindow,
    .pendingChange = pendingChange,
    .captureParts = captureParts,
    .windowSurface = windowSurface,
    .showWindow = showWindow,
};

// One line, "quorvane: " and `why`, from whichever thread first finds the shell gone, then
// exit code 1.
[[noreturn]] void reportLost(const std::string& why);

}  // namespace quorvane::gnome
