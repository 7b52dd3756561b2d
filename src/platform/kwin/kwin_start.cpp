// Quorvane on KWin's Wayland session: start-up, and the compositor's events on the main thread
// until a signal ends the run.

#include "platform/kwin/kwin_start.h"

#include <memory>

#include "platform/kwin/kwin_capture.h"
#include "platform/kwin/kwin_desktop.h"
#include "platform/kwin/kwin_service.h"
#include "platform/kwin/output_order.h"
#include "platform/wayland/overlay_session.h"

namespace quorvane::kwin {
namespace {

// Started by start-up; never destroyed, as the process ends while the threads use it.
std::unique_ptr<ForegroundWatch> foreground;

// KWin owns this name on the session bus: a Wayland session without it is another compositor.
bool kwinOnTheBus(sd_bus* bus) {
  return !dbus::nameOwner(bus, kwinService).empty();
}

void unloadScript() {
  foreground->stop();
}

[[noreturn]] void serve(int signals) {
  wayland::serveUntilQuit(signals, unloadScript);
}

}  // namespace

posix::Opening openSession(posix::Session& session, std::string& why) {
  if (!wayland::connectToCompositor(why)) return posix::Opening::notServed;
  dbus::Bus bus = dbus::openSessionBus(why);
  if (!bus || !kwinOnTheBus(bus.get())) {
    wayland::disconnectFromCompositor();
    why = "this Wayland desktop is not KWin's";
    return posix::Opening::notServed;
  }
  // Asked before anything is loaded into KWin, so that a refusal leaves nothing behind.
  if (!capturesAllowed(bus.get(), why)) return posix::Opening::refused;
  foreground = ForegroundWatch::start(why);
  if (!foreground) return posix::Opening::notServed;
  if (!wayland::openOverlay(why, plasmaOutputOrder)) {
    foreground->stop();
    foreground.reset();
    return posix::Opening::notServed;
  }
  const wayland::Size screen = wayland::overlayScreenSize();
  session = {
      .windows = &windowSystem(*foreground),
      .screenWidth = screen.width,
      .screenHeight = screen.height,
      // A layer surface is never activated, so no window KWin reports is the overlay; an even
      // number is no window's handle.
      .overlayWindow = 2,
      .serve = serve,
  };
  return posix::Opening::served;
}

}  // namespace quorvane::kwin
