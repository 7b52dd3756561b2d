#pragma once

// The Wayland desktop as KWin offers it: the overlay through the layer shell, the active window
// and its frame from a script inside KWin, its image through KWin's ScreenShot2. What the
// backend knows for the whole run lives in one Desktop, made by start-up before the worker
// threads start.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>

#include "platform/platform.h"
#include "platform/posix/posix_desktop.h"
#include "platform/wayland/kwin_foreground.h"
#include "platform/wayland/wayland_overlay.h"

struct wl_display;

namespace quorvane::wayland {

struct Desktop {
  wl_display* display = nullptr;
  // Drawn by the renderer thread, moved by the main thread when another screen becomes primary;
  // used while `overlayLock` is held.
  Overlay* overlay = nullptr;
  std::mutex overlayLock;
  // The primary screen, as the main thread follows it: its wl_output's global, where the
  // overlay is to lie, and its top left corner in KWin's space, which captures lay windows
  // relative to, as the overlay shows them.
  std::atomic<std::uint32_t> primaryScreen{0};
  std::atomic<Position> origin{};
  static_assert(std::atomic<Position>::is_always_lock_free);
  std::unique_ptr<kwin::ForegroundWatch> foreground;
  // The connection breaks for every thread at once when KWin goes; only the first to notice
  // says so.
  std::atomic<bool> lostReported{false};
};

extern Desktop desktop;

// The window system's part of platform.h on KWin.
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

// The handle of the window KWin knows by `windowId`; noWindow for none.
platform::WindowHandle handleOf(const std::string& windowId);

// One line, "quorvane: " and `why`, from whichever thread first finds the compositor gone,
// then exit code 1.
[[noreturn]] void reportLost(const std::string& why);

}  // namespace quorvane::wayland
