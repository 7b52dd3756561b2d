// The window system's part of platform.h on KWin.

#include "platform/wayland/wayland_desktop.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "platform/memory_surface.h"
#include "platform/rect.h"
#include "platform/wayland/kwin_capture.h"

namespace quorvane::wayland {

Desktop desktop;

namespace {

// KWin answers a window capture in a fraction of this even in software; a capture it never
// answers (it has been seen to hold one back until something else is captured) leaves the
// watcher waiting no longer.
constexpr std::chrono::milliseconds captureTimeout{2000};

// What the watcher thread knows of the last capture into a surface: which window, where its
// frame lay and how much damage KWin had reported by then. The same window, frame and count
// later: the window still shows what that capture found.
struct LastCapture {
  const platform::Surface* surface = nullptr;  // nullptr: nothing is known
  platform::WindowHandle window = platform::noWindow;
  platform::Rect frame;
  std::uint64_t damages = 0;
};

// A capture taken to learn where the window changed, waiting to be laid onto the surface
// there.
struct StagedCapture {
  LastCapture capture;  // what the surface will show once it is laid
  std::optional<kwin::FrameRows> rows;
};

// The watcher thread's own: its connection for captures, opened on first use, the memory
// KWin's pixels arrive in, and the last capture.
struct Watcher {
  kwin::Bus bus;
  std::vector<std::uint8_t> pixels;
  LastCapture last;
  StagedCapture staged;
};

Watcher& watcher() {
  thread_local Watcher state;
  return state;
}

sd_bus* captureBus() {
  Watcher& state = watcher();
  if (!state.bus) {
    std::string error;
    state.bus = kwin::openSessionBus(error);
    if (!state.bus) posix::fail(error);
  }
  return state.bus.get();
}

// The frame's rows of a capture of the foreground window, if it is still `window`; nullopt
// when another window came to the front since it was asked for, the window went away or KWin
// did not answer in time.
std::optional<kwin::FrameRows> captureIfForeground(platform::WindowHandle window,
                                                   const kwin::ForegroundState& state) {
  if (window == platform::noWindow || handleOf(state.windowId) != window) return std::nullopt;
  std::string error;
  return kwin::captureWindow(captureBus(), state.windowId, state.frame, state.buffer,
                             captureTimeout, watcher().pixels, error);
}

}  // namespace

platform::WindowHandle handleOf(const std::string& windowId) {
  if (windowId.empty()) return platform::noWindow;
  // KWin's ids are UUIDs; a hash of one stands for it, never 0.
  return static_cast<platform::WindowHandle>(std::hash<std::string>{}(windowId)) | 1;
}

platform::WindowHandle foregroundWindow() {
  return handleOf(desktop.foreground->state().windowId);
}

void captureForegroundWindow(platform::WindowHandle window, platform::Surface& surface) {
  Watcher& state = watcher();
  state.last = {};  // known again only once this capture is complete
  state.staged = {};
  const kwin::ForegroundState foreground = desktop.foreground->state();
  const platform::Rect whole{0, 0, surface.image.width, surface.image.height};
  const std::optional<kwin::FrameRows> rows = captureIfForeground(window, foreground);
  if (!rows) {
    // White, and the next cycle captures again; with no window, white is the capture.
    platform::fillWhite(surface.image);
    if (window == platform::noWindow) state.last = {&surface, window, {}, foreground.damages};
    return;
  }
  const platform::Rect laid = kwin::layFrame(*rows, foreground.frame, whole, surface.image);
  platform::whitenAround(surface.image, whole, laid);
  state.last = {&surface, window, foreground.frame, foreground.damages};
}

// KWin tells scripts that a window was damaged, not where: a damaged window is captured here
// and compared with the surface, so that the core reads, and its detector redoes, only what
// changed, as with a desktop that names the damaged parts.
platform::PendingChange pendingChange(platform::WindowHandle window, platform::Surface& surface) {
  Watcher& state = watcher();
  state.staged = {};
  const LastCapture& last = state.last;
  if (last.surface != &surface || last.window != window) return {};
  if (window == platform::noWindow) return {platform::PendingChange::Extent::nothing, {}};
  const kwin::ForegroundState foreground = desktop.foreground->state();
  if (handleOf(foreground.windowId) != window || foreground.frame != last.frame) return {};
  if (foreground.damages == last.damages) return {platform::PendingChange::Extent::nothing, {}};
  std::optional<kwin::FrameRows> rows = captureIfForeground(window, foreground);
  if (!rows) return {};
  std::vector<platform::Rect> changed =
      kwin::changedParts(*rows, foreground.frame, surface.image);
  const LastCapture staged{&surface, window, foreground.frame, foreground.damages};
  if (changed.empty()) {
    state.last = staged;
    return {platform::PendingChange::Extent::nothing, {}};
  }
  state.staged = {staged, std::move(rows)};
  return {platform::PendingChange::Extent::rectangles, std::move(changed)};
}

void captureParts(platform::WindowHandle window, platform::Surface& surface,
                  std::span<const platform::Rect> rectangles) {
  Watcher& state = watcher();
  StagedCapture staged = std::exchange(state.staged, {});
  if (!staged.rows || staged.capture.surface != &surface || staged.capture.window != window) {
    // Not the capture pendingChange took: the surface keeps its pixels, and the next cycle
    // captures the whole window.
    state.last = {};
    return;
  }
  for (const platform::Rect& rectangle : rectangles)
    kwin::layFrame(*staged.rows, staged.capture.frame, rectangle, surface.image);
  state.last = staged.capture;
}

platform::Surface* windowSurface(platform::WindowHandle) {
  Overlay* overlay = desktop.overlay;
  const Size size = overlaySize(*overlay);
  return platform::createWindowSurface(
      size.width, size.height, [overlay](const platform::Surface& surface, platform::Drawing) {
        std::string error;
        if (!present(*overlay, surface, Rows{0, surface.height}, error)) reportLost(error);
      });
}

void showWindow(platform::WindowHandle) {
  // The overlay shows with its first frame, which its surface presents when it is made.
}

void reportLost(const std::string& why) {
  if (!desktop.lostReported.exchange(true)) posix::fail(why);
  for (;;) ::pause();  // the thread that reported is ending the process
}

}  // namespace quorvane::wayland
