#pragma once

// Quorvane on GNOME Shell's Wayland session, part of the program rather than of the backend's
// library: it starts the core's threads.

#include <string>

#include "platform/posix/posix_desktop.h"

namespace quorvane::gnome {

// Finds GNOME Shell on the session bus and attaches to Quorvane's extension inside it. `why`
// holds one line unless it is served: with fallBack, how to enable the extension.
posix::Opening openDesktop(std::string& why);

// Quorvane on that desktop: the two worker threads, and the session bus on the calling thread
// until a quit signal, read from `signals`, ends the run.
[[noreturn]] void run(int signals);

}  // namespace quorvane::gnome
