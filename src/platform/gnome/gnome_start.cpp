// Quorvane on GNOME Shell's Wayland session: start-up, and the session bus on the main thread
// until a signal ends the run.

#include "platform/gnome/gnome_start.h"

#include <optional>

#include "platform/dbus/session_bus.h"
#include "platform/gnome/extension_state.h"
#include "platform/gnome/gnome_desktop.h"

namespace quorvane::gnome {
namespace {

// Attached by start-up; never destroyed, as the process ends while the threads use it.
ShellLink* link = nullptr;

// GNOME Shell's version, as it tells it on the bus; empty when it is not on the bus.
std::string shellVersion(sd_bus* bus) {
  dbus::BusError error;
  char* version = nullptr;
  if (sd_bus_get_property_string(bus, "org.gnome.Shell", "/org/gnome/Shell", "org.gnome.Shell",
                                 "ShellVersion", &error.error, &version) < 0)
    return {};
  std::string text = version;
  free(version);
  return text;
}

// Why the extension made for this shell does not answer, as the shell tells it.
std::string whyNotRunning(sd_bus* bus, const std::string& version) {
  const char* uuid = extensionFor(version);
  std::string error;
  const std::optional<ExtensionInfo> info = readExtensionInfo(bus, uuid, error);
  return info ? describeExtension(*info, uuid, version) : describeUnknownExtension(uuid, error);
}

[[noreturn]] void serve(int signals) {
  std::string why;
  if (link->serveUntil(signals, why)) posix::endProcess(0);
  posix::reportLost(why);
}

// The session the extension attached Quorvane to.
posix::Session attachedSession() {
  const Foreground foreground = link->foreground();
  return {
      .windows = &windowSystem(*link),
      .screenWidth = foreground.screen.width,
      .screenHeight = foreground.screen.height,
      // The overlay is no window of the shell's: no window the extension reports is it, and an
      // even number is no window's id the watcher would see here.
      .overlayWindow = 2,
      .serve = serve,
  };
}

}  // namespace

posix::Opening openSession(posix::Session& session, std::string& why) {
  dbus::Bus bus = dbus::openSessionBus(why);
  const std::string version = bus ? shellVersion(bus.get()) : std::string();
  if (version.empty()) {
    why = "this Wayland desktop is not GNOME Shell";
    return posix::Opening::notServed;
  }
  Attachment outcome = Attachment::failed;
  link = ShellLink::attach(outcome, why).release();
  switch (outcome) {
    case Attachment::attached:
      session = attachedSession();
      return posix::Opening::served;
    case Attachment::notEnabled:
      why = whyNotRunning(bus.get(), version);
      return posix::Opening::fallBack;
    case Attachment::notThisProgram:
      why += ": Quorvane covers only the windows of X11 programs here";
      return posix::Opening::fallBack;
    case Attachment::busy:
    case Attachment::failed:
      break;
  }
  return posix::Opening::refused;
}

}  // namespace quorvane::gnome
