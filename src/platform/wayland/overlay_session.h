#pragma once

// The overlay of a backend on a Wayland compositor with the layer shell, as the backend keeps
// it for the whole run: drawn by the renderer thread through its window surface, laid by the
// main thread on the primary screen whenever another becomes primary or that one goes, and
// the main thread's service of the connection. Made by start-up before the worker threads
// start.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "platform/platform.h"
#include "platform/wayland/wayland_overlay.h"

struct wl_display;

namespace quorvane::wayland {

struct OverlaySession {
  wl_display* display = nullptr;
  // Drawn by the renderer thread, moved by the main thread when another screen becomes
  // primary; used while `overlayLock` is held.
  Overlay* overlay = nullptr;
  std::mutex overlayLock;
  // The primary screen, as the main thread follows it: its wl_output's global, where the
  // overlay is to lie, and its top left corner in the compositor's space, which captures lay
  // windows relative to, as the overlay shows them.
  std::atomic<std::uint32_t> primaryScreen{0};
  std::atomic<Position> origin{};
  static_assert(std::atomic<Position>::is_always_lock_free);
};

extern OverlaySession overlaySession;

// Connects to the compositor that WAYLAND_DISPLAY names; false, with `why`, when none answers.
bool connectToCompositor(std::string& why);
void disconnectFromCompositor();

// Makes the overlay on the primary screen, as the compositor's `order` names it (none: the
// screen at the origin), and learns the screens; false, with one line in `why`, when the
// compositor lacks what the overlay needs or the connection fails, having made nothing.
bool openOverlay(std::string& why, ScreenOrderSource order);

// The overlay's size: the primary screen's.
Size overlayScreenSize();

// The renderer's surface, presented to the overlay whenever it is drawn.
platform::Surface* overlaySurface();

// Reads and dispatches the connection's default queue on the calling thread (the overlay's
// own queue is the renderer's), following the primary screen, until a quit signal, readable
// from `signals`: then `beforeQuit` runs and the process ends with status 0.
[[noreturn]] void serveUntilQuit(int signals, void (*beforeQuit)());

}  // namespace quorvane::wayland
