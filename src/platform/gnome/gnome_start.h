#pragma once

// Quorvane on GNOME Shell's Wayland session: the backend's start-up, and the session bus on the
// main thread.

#include <string>

#include "platform/posix/posix_desktop.h"

namespace quorvane::gnome {

// Finds GNOME Shell on the session bus and attaches to Quorvane's extension inside it. `why`
// holds one line unless it is served: with fallBack, what keeps the extension from running, as
// the shell tells it, and what the user can do.
posix::Opening openSession(posix::Session& session, std::string& why);

}  // namespace quorvane::gnome
