// Quorvane on Linux: the desktop it serves is chosen at start, by the session it runs in.

#include <cstdio>
#include <cstdlib>

#include "platform/x11/x11_run.h"

namespace {

bool isSet(const char* variable) {
  const char* value = std::getenv(variable);
  return value != nullptr && *value != '\0';
}

}  // namespace

int main() {
  // No Wayland compositor offers Quorvane a way to see its windows yet: in a Wayland session it
  // serves the windows of X11 programs, through the compositor's X server, and says so.
  const bool waylandSession = isSet("WAYLAND_DISPLAY");
  if (waylandSession && !isSet("DISPLAY")) {
    std::fputs(
        "quorvane: this Wayland desktop offers no way to see its windows, and there is no X "
        "server to fall back on (DISPLAY is not set)\n",
        stderr);
    return 1;
  }
  Display* display = quorvane::x11::openServer();
  if (display == nullptr) return 1;
  if (waylandSession) {
    std::fputs(
        "quorvane: this Wayland desktop offers no way to see its windows: Quorvane covers only "
        "the windows of X11 programs here\n",
        stderr);
  }
  quorvane::x11::run(display);
}
