#pragma once

// Quorvane on X11, part of the program rather than of the backend's library: it starts the
// core's threads.

#include <X11/Xlib.h>

namespace quorvane::x11 {

// The X server that DISPLAY names, if it can be reached and offers what Quorvane needs;
// otherwise nullptr, having said why in one line on stderr.
Display* openServer();

// Quorvane on that server: start-up, the two worker threads, and the overlay's events on the
// calling thread until a quit signal, read from `signals`, ends the run.
[[noreturn]] void run(Display* display, int signals);

}  // namespace quorvane::x11
