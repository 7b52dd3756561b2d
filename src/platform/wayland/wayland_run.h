#pragma once

// Quorvane on KWin's Wayland session, part of the program rather than of the backend's
// library: it starts the core's threads.

#include <string>

namespace quorvane::wayland {

enum class Opening {
  served,     // the desktop offers all Quorvane needs, and it is set up
  notServed,  // this compositor is not one Quorvane serves natively
  refused,    // it is, but refuses Quorvane something the user can grant: `why` says what
};

// Connects to the compositor that WAYLAND_DISPLAY names and sets up what Quorvane needs there:
// the script inside KWin, the overlay. `why` holds one line unless it is served.
Opening openDesktop(std::string& why);

// Quorvane on that desktop: the two worker threads, and the compositor's events on the calling
// thread until a quit signal, read from `signals`, ends the run.
[[noreturn]] void run(int signals);

}  // namespace quorvane::wayland
