// Quorvane on Linux: the desktop it serves is chosen at start, by the session it runs in.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/gnome/gnome_start.h"
#include "platform/kwin/kwin_start.h"
#include "platform/linux/start_core.h"
#include "platform/posix/posix_desktop.h"
#include "platform/x11/x11_start.h"

namespace {

using quorvane::posix::Backend;

// In the order they are tried: the Wayland desktops Quorvane serves natively, each recognised
// by its own start-up; then the X server, in a Wayland session the compositor's, which shows
// the windows of X11 programs alone there.
constexpr Backend backends[] = {
    {.waylandOnly = true, .open = quorvane::kwin::openSession},
    {.waylandOnly = true, .open = quorvane::gnome::openSession},
    {.waylandOnly = false, .open = quorvane::x11::openSession},
};

bool isSet(const char* variable) {
  const char* value = std::getenv(variable);
  return value != nullptr && *value != '\0';
}

void say(const std::string& line) {
  std::fprintf(stderr, "quorvane: %s\n", line.c_str());
}

}  // namespace

int main() {
  using namespace quorvane;
  // Before any thread starts, so that every thread inherits the blocked quit signals.
  const int signals = posix::quitSignalDescriptor();
  const bool waylandSession = isSet("WAYLAND_DISPLAY");
  bool advised = false;
  for (const Backend& backend : backends) {
    if (backend.waylandOnly && (!waylandSession || advised)) continue;
    const bool onlyX11Programs = waylandSession && !backend.waylandOnly;
    if (onlyX11Programs && !isSet("DISPLAY")) {
      say("this Wayland desktop offers no way to see its windows, and there is no X server to "
          "fall back on (DISPLAY is not set)");
      return 1;
    }
    posix::Session session;
    std::string why;
    switch (backend.open(session, why)) {
      case posix::Opening::served:
        if (onlyX11Programs && !advised)
          say("this Wayland desktop offers no way to see its windows: Quorvane covers only the "
              "windows of X11 programs here");
        program::runCore(session, signals);
      case posix::Opening::refused:
        say(why);
        return 1;
      case posix::Opening::fallBack:
        say(why);
        advised = true;
        break;
      case posix::Opening::notServed:
        break;
    }
  }
  return 1;  // the X server's backend serves or refuses
}
