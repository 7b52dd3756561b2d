// Quorvane on Linux: the desktop it serves is chosen at start, by the session it runs in.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/gnome/gnome_run.h"
#include "platform/posix/posix_desktop.h"
#include "platform/wayland/wayland_run.h"
#include "platform/x11/x11_run.h"

namespace {

bool isSet(const char* variable) {
  const char* value = std::getenv(variable);
  return value != nullptr && *value != '\0';
}

struct WaylandBackend {
  quorvane::posix::Opening (*open)(std::string& why);
  [[noreturn]] void (*run)(int signals);
};

// The Wayland desktops Quorvane serves natively, each recognised by its own start-up.
constexpr WaylandBackend waylandBackends[] = {
    {quorvane::wayland::openDesktop, quorvane::wayland::run},
    {quorvane::gnome::openDesktop, quorvane::gnome::run},
};

}  // namespace

int main() {
  using namespace quorvane;
  // Before any thread starts, so that every thread inherits the blocked quit signals.
  const int signals = posix::quitSignalDescriptor();
  const bool waylandSession = isSet("WAYLAND_DISPLAY");
  bool advised = false;
  for (const WaylandBackend& backend : waylandBackends) {
    if (!waylandSession || advised) break;
    std::string why;
    switch (backend.open(why)) {
      case posix::Opening::served:
        backend.run(signals);
      case posix::Opening::refused:
        std::fprintf(stderr, "quorvane: %s\n", why.c_str());
        return 1;
      case posix::Opening::fallBack:
        std::fprintf(stderr, "quorvane: %s\n", why.c_str());
        advised = true;
        break;
      case posix::Opening::notServed:
        break;
    }
  }
  // Elsewhere the X server serves, in a Wayland session the compositor's: it shows the windows
  // of X11 programs alone.
  if (waylandSession && !isSet("DISPLAY")) {
    std::fputs(
        "quorvane: this Wayland desktop offers no way to see its windows, and there is no X "
        "server to fall back on (DISPLAY is not set)\n",
        stderr);
    return 1;
  }
  Display* display = x11::openServer();
  if (display == nullptr) return 1;
  if (waylandSession && !advised) {
    std::fputs(
        "quorvane: this Wayland desktop offers no way to see its windows: Quorvane covers only "
        "the windows of X11 programs here\n",
        stderr);
  }
  x11::run(display, signals);
}
