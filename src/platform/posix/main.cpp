// Quorvane on Linux: the desktop it serves is chosen at start, by the session it runs in.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/posix/posix_desktop.h"
#include "platform/wayland/wayland_run.h"
#include "platform/x11/x11_run.h"

namespace {

bool isSet(const char* variable) {
  const char* value = std::getenv(variable);
  return value != nullptr && *value != '\0';
}

}  // namespace

int main() {
  using namespace quorvane;
  // Before any thread starts, so that every thread inherits the blocked quit signals.
  const int signals = posix::quitSignalDescriptor();
  const bool waylandSession = isSet("WAYLAND_DISPLAY");
  if (waylandSession) {
    std::string why;
    switch (wayland::openDesktop(why)) {
      case wayland::Opening::served:
        wayland::run(signals);
      case wayland::Opening::refused:
        std::fprintf(stderr, "quorvane: %s\n", why.c_str());
        return 1;
      case wayland::Opening::notServed:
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
  if (waylandSession) {
    std::fputs(
        "quorvane: this Wayland desktop offers no way to see its windows: Quorvane covers only "
        "the windows of X11 programs here\n",
        stderr);
  }
  x11::run(display, signals);
}
