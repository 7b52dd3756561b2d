// Quorvane on KWin's Wayland session: start-up, the two worker threads, and the compositor's
// events on the main thread until a signal ends the run.

#include "platform/wayland/wayland_run.h"

#include <poll.h>
#include <wayland-client.h>

#include <cerrno>
#include <cstring>

#include "platform/posix/start_core.h"
#include "platform/wayland/kwin_bus.h"
#include "platform/wayland/kwin_capture.h"
#include "platform/wayland/wayland_desktop.h"
#include "platform/wayland/wayland_screens.h"
#include "track/shared_state.h"

namespace quorvane::wayland {
namespace {

// KWin owns this name on the session bus: a Wayland session without it is another compositor.
bool kwinOnTheBus(sd_bus* bus) {
  return !kwin::nameOwner(bus, kwin::kwinService).empty();
}

// The screens as the main thread follows them, through a registry of its own on the
// connection's default queue: Plasma's display settings may make another screen primary, and
// a screen may go away, while Quorvane runs.
struct ScreenWatch {
  wl_registry* registry = nullptr;
  Screens screens;
};

// Never destroyed: the process ends while the main thread serves, the other threads still
// running, and the connection goes with it.
ScreenWatch& screenWatch() {
  static ScreenWatch& watch = *new ScreenWatch;
  return watch;
}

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
  const Screen* primary = screenWatch().screens.primary();
  desktop.primaryScreen.store(primary != nullptr ? primary->global : 0);
  desktop.origin.store(primary != nullptr ? primary->position : Position{});
}

// Moves the overlay to the screen that became primary, with what it shows, before the captures
// are laid relative to that screen; a window that keeps its place on its screen changes
// nothing the watcher would see.
void followPrimaryScreen() {
  const Screen* primary = screenWatch().screens.primary();
  const std::uint32_t screen = primary != nullptr ? primary->global : 0;
  if (screen != desktop.primaryScreen.load()) {
    std::string error;
    const std::lock_guard lock(desktop.overlayLock);
    if (!placeOnScreen(*desktop.overlay, screen, error)) reportLost(error);
  }
  publishPrimaryScreen();
}

// Binds the screens and learns their names, places and order.
bool watchScreens(std::string& why) {
  ScreenWatch& watch = screenWatch();
  watch.registry = wl_display_get_registry(desktop.display);
  wl_registry_add_listener(watch.registry, &screenRegistryListener, &watch.screens);
  if (wl_display_roundtrip(desktop.display) < 0 || wl_display_roundtrip(desktop.display) < 0) {
    why = "lost the connection to the Wayland compositor";
    return false;
  }
  publishPrimaryScreen();
  return true;
}

// Waits for the compositor's events and for the quit signals; reads and dispatches the events
// of the connection's default queue (the overlay's own queue is its drawing thread's).
[[noreturn]] void serve(int signals) {
  wl_display* display = desktop.display;
  pollfd watched[2] = {{wl_display_get_fd(display), POLLIN, 0}, {signals, POLLIN, 0}};
  for (;;) {
    while (wl_display_prepare_read(display) != 0) wl_display_dispatch_pending(display);
    if (wl_display_flush(display) < 0 && errno != EAGAIN) {
      wl_display_cancel_read(display);
      reportLost("lost the connection to the Wayland compositor");
    }
    if (poll(watched, 2, -1) < 0 && errno != EINTR) {
      wl_display_cancel_read(display);
      posix::fail("cannot wait for events");
    }
    if (watched[0].revents & POLLIN) {
      if (wl_display_read_events(display) < 0)
        reportLost("lost the connection to the Wayland compositor");
    } else {
      wl_display_cancel_read(display);
    }
    if (watched[0].revents & (POLLERR | POLLHUP))
      reportLost("lost the connection to the Wayland compositor");
    if (wl_display_dispatch_pending(display) < 0)
      reportLost("lost the connection to the Wayland compositor");
    followPrimaryScreen();
    if (watched[1].revents & POLLIN) {
      desktop.foreground->stop();  // unloads the script from KWin
      posix::endProcess(0);
    }
  }
}

}  // namespace

posix::Opening openDesktop(std::string& why) {
  desktop.display = wl_display_connect(nullptr);
  if (desktop.display == nullptr) {
    why = "cannot connect to the Wayland compositor";
    return posix::Opening::notServed;
  }
  kwin::Bus bus = kwin::openSessionBus(why);
  if (!bus || !kwinOnTheBus(bus.get())) {
    wl_display_disconnect(desktop.display);
    desktop.display = nullptr;
    why = "this Wayland desktop is not KWin's";
    return posix::Opening::notServed;
  }
  // Asked before anything is loaded into KWin, so that a refusal leaves nothing behind.
  if (!kwin::capturesAllowed(bus.get(), why)) return posix::Opening::refused;
  desktop.foreground = kwin::ForegroundWatch::start(why);
  if (!desktop.foreground) return posix::Opening::notServed;
  desktop.overlay = createOverlay(desktop.display, why);
  if (desktop.overlay == nullptr || !watchScreens(why)) {
    destroyOverlay(desktop.overlay);
    desktop.overlay = nullptr;
    desktop.foreground->stop();
    desktop.foreground.reset();
    return posix::Opening::notServed;
  }
  return posix::Opening::served;
}

void run(int signals) {
  const Size screen = overlaySize(*desktop.overlay);
  screenWidth = screen.width;
  screenHeight = screen.height;
  // A layer surface is never activated, so no window KWin reports is the overlay; an even
  // number is no window's handle.
  overlayWindow = 2;
  posix::startCore(desktopTable);
  serve(signals);
}

}  // namespace quorvane::wayland
