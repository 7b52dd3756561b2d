#pragma once

// Quorvane on KWin's Wayland session, part of the program rather than of the backend's
// library: it starts the core's threads.

#include <string>

#include "platform/posix/posix_desktop.h"

namespace quorvane::wayland {

// Connects to the compositor that WAYLAND_DISPLAY names and sets up what Quorvane needs there:
// the script inside KWin, the overlay. `why` holds one line unless it is served.
posix::Opening openDesktop(std::string& why);

// Quorvane on that desktop: the two worker threads, and the compositor's events on the calling
// thread until a quit signal, read from `signals`, ends the run.
[[noreturn]] void run(int signals);

}  // namespace quorvane::wayland
