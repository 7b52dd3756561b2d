// The window system's part of platform.h on KWin.

#include "platform/wayland/wayland_desktop.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>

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

// The watcher thread's own: its connection for captures, opened on first use, and the last
// capture.
struct Watcher {
  kwin::Bus bus;
  LastCapture last;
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

// Lays the frame's image at its place on the white surface; what lies off the surface is
// dropped. Gives the part of the surface it covered.
platform::Rect layFrame(const kwin::FrameImage& image, const platform::Rect& frame,
                        platform::MemoryImage& surface) {
  const platform::Rect onSurface =
      platform::intersection(frame, {0, 0, surface.width, surface.height});
  if (platform::empty(onSurface)) return {};
  const std::size_t bytes = 3 * static_cast<std::size_t>(onSurface.width);
  for (int y = onSurface.y; y < onSurface.y + onSurface.height; ++y) {
    const std::uint8_t* from = image.bgr.data() +
                               static_cast<std::size_t>(y - frame.y) * image.stride +
                               3 * static_cast<std::size_t>(onSurface.x - frame.x);
    std::memcpy(surface.bytes.data() + static_cast<std::size_t>(y) * surface.stride +
                    3 * static_cast<std::size_t>(onSurface.x),
                from, bytes);
  }
  return onSurface;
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
  LastCapture& last = watcher().last;
  last = {};  // known again only once this capture is complete
  const kwin::ForegroundState state = desktop.foreground->state();
  kwin::FrameImage image;
  std::string error;
  // Another window came to the front since it was asked for, the window went away or KWin did
  // not answer in time: white, and the next cycle captures again.
  if (window == platform::noWindow || handleOf(state.windowId) != window ||
      !kwin::captureWindow(captureBus(), state.windowId, state.frame, state.buffer, captureTimeout,
                           image, error)) {
    platform::fillWhite(surface.image);
    if (window == platform::noWindow) last = {&surface, window, {}, state.damages};
    return;
  }
  const platform::Rect laid = layFrame(image, state.frame, surface.image);
  platform::whitenAround(surface.image, {0, 0, surface.image.width, surface.image.height}, laid);
  last = {&surface, window, state.frame, state.damages};
}

platform::PendingChange pendingChange(platform::WindowHandle window, platform::Surface& surface) {
  const LastCapture& last = watcher().last;
  if (last.surface != &surface || last.window != window) return {};
  if (window == platform::noWindow) return {platform::PendingChange::Extent::nothing, {}};
  const kwin::ForegroundState state = desktop.foreground->state();
  if (handleOf(state.windowId) != window || state.frame != last.frame ||
      state.damages != last.damages)
    return {};
  return {platform::PendingChange::Extent::nothing, {}};
}

void captureParts(platform::WindowHandle window, platform::Surface& surface,
                  std::span<const platform::Rect>) {
  // KWin captures whole windows only; pendingChange never names parts.
  wayland::captureForegroundWindow(window, surface);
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
