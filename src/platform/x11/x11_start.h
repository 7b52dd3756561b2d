#pragma once

// Quorvane on an X server: the backend's start-up, and the overlay's events on the main thread.

#include <string>

#include "platform/posix/posix_desktop.h"

namespace quorvane::x11 {

// Opens the X server that DISPLAY names and makes the hidden overlay: served when the server
// can be reached and offers what Quorvane needs, refused with one line in `why` otherwise.
posix::Opening openSession(posix::Session& session, std::string& why);

}  // namespace quorvane::x11
