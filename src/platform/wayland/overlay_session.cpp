// The overlay of a layer-shell compositor's backend, and the main thread's service of its
// connection.

#include "platform/wayland/overlay_session.h"

#include <poll.h>
#include <wayland-client.h>

#include <cerrno>

#include "platform/memory_surface.h"
#include "platform/posix/posix_desktop.h"
#include "platform/wayland/wayland_screens.h"

namespace quorvane::wayland {

OverlaySession overlaySession;

namespace {

constexpr const char* connectionLost = "lost the connection to the Wayland compositor";

// The screens as the main thread follows them, through a registry of its own on the
// connection's default queue: the compositor's display settings may make another screen
// primary, and a screen may go away, while Quorvane runs.
struct ScreenWatch {
  explicit ScreenWatch(ScreenOrderSource order) : screens(order) {}
  wl_registry* registry = nullptr;
  Screens screens;
};

// Made once the overlay is; never destroyed: the process ends while the main thread serves,
// the other threads still running, and the connection goes with it.
ScreenWatch* screenWatch = nullptr;

void onGlobal(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
              std::uint32_t version) {
  static_cast<Screens*>(data)->offer(registry, name, interface, version);
}

void onGlobalRemoved(void* data, wl_registry*, std::uint32_t name) {
  static_cast<Screens*>(data)->remove(name);
}

const wl_registry_listener screenRegistryListener{onGlobal, onGlobalRemoved};

// Tells the other threads which screen is primary now and where it lies.
void publishPrimaryScreen() {
  const Screen* primary = screenWatch->screens.primary();
  overlaySession.primaryScreen.store(primary != nullptr ? primary->global : 0);
  overlaySession.origin.store(primary != nullptr ? primary->position : Position{});
}

// Moves the overlay to the screen that became primary, with what it shows, before the captures
// are laid relative to that screen; a window that keeps its place on its screen changes
// nothing the watcher would see.
void followPrimaryScreen() {
  const Screen* primary = screenWatch->screens.primary();
  const std::uint32_t screen = primary != nullptr ? primary->global : 0;
  if (screen != overlaySession.primaryScreen.load()) {
    std::string error;
    const std::lock_guard lock(overlaySession.overlayLock);
    if (!placeOnScreen(*overlaySession.overlay, screen, error)) posix::reportLost(error);
  }
  publishPrimaryScreen();
}

// Binds the screens and learns their names, places and order.
bool watchScreens(ScreenOrderSource order, std::string& why) {
  screenWatch = new ScreenWatch(order);
  wl_display* display = overlaySession.display;
  screenWatch->registry = wl_display_get_registry(display);
  wl_registry_add_listener(screenWatch->registry, &screenRegistryListener, &screenWatch->screens);
  if (wl_display_roundtrip(display) < 0 || wl_display_roundtrip(display) < 0) {
    why = connectionLost;
    return false;
  }
  publishPrimaryScreen();
  return true;
}

// Waits for the compositor's events or a quit signal, and reads the events that came.
// True when a quit signal came.
bool awaitEvents(wl_display* display, pollfd (&watched)[2]) {
  while (wl_display_prepare_read(display) != 0) wl_display_dispatch_pending(display);
  if (wl_display_flush(display) < 0 && errno != EAGAIN) {
    wl_display_cancel_read(display);
    posix::reportLost(connectionLost);
  }
  if (poll(watched, 2, -1) < 0 && errno != EINTR) {
    wl_display_cancel_read(display);
    posix::fail("cannot wait for events");
  }
  if (watched[0].revents & POLLIN) {
    if (wl_display_read_events(display) < 0) posix::reportLost(connectionLost);
  } else {
    wl_display_cancel_read(display);
  }
  if (watched[0].revents & (POLLERR | POLLHUP)) posix::reportLost(connectionLost);
  return (watched[1].revents & POLLIN) != 0;
}

}  // namespace

bool connectToCompositor(std::string& why) {
  overlaySession.display = wl_display_connect(nullptr);
  if (overlaySession.display != nullptr) return true;
  why = "cannot connect to the Wayland compositor";
  return false;
}

void disconnectFromCompositor() {
  wl_display_disconnect(overlaySession.display);
  overlaySession.display = nullptr;
}

bool openOverlay(std::string& why, ScreenOrderSource order) {
  overlaySession.overlay = createOverlay(overlaySession.display, why, order);
  if (overlaySession.overlay != nullptr && watchScreens(order, why)) return true;
  destroyOverlay(overlaySession.overlay);
  overlaySession.overlay = nullptr;
  return false;
}

Size overlayScreenSize() {
  const std::lock_guard lock(overlaySession.overlayLock);
  return overlaySize(*overlaySession.overlay);
}

platform::Surface* overlaySurface() {
  Overlay* overlay = overlaySession.overlay;
  const Size size = overlayScreenSize();
  return platform::createWindowSurface(
      size.width, size.height, [overlay](const platform::Surface& surface, platform::Drawing) {
        std::string error;
        const std::lock_guard lock(overlaySession.overlayLock);
        if (!placeOnScreen(*overlay, overlaySession.primaryScreen.load(), error) ||
            !present(*overlay, surface, Rows{0, surface.height}, error))
          posix::reportLost(error);
      });
}

void serveUntilQuit(int signals, void (*beforeQuit)()) {
  wl_display* display = overlaySession.display;
  pollfd watched[2] = {{wl_display_get_fd(display), POLLIN, 0}, {signals, POLLIN, 0}};
  for (;;) {
    const bool quit = awaitEvents(display, watched);
    if (wl_display_dispatch_pending(display) < 0) posix::reportLost(connectionLost);
    followPrimaryScreen();
    if (quit) {
      beforeQuit();
      posix::endProcess(0);
    }
  }
}

}  // namespace quorvane::wayland
