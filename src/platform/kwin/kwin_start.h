#pragma once

// Quorvane on KWin's Wayland session: the backend's start-up, and the main thread's service of
// the compositor's connection.

#include <string>

#include "platform/posix/posix_desktop.h"

namespace quorvane::kwin {

// Served when the session is KWin's and KWin lets Quorvane capture windows: the script loaded
// into KWin, the overlay made. Refused, with one line in `why`, when KWin refuses captures;
// not served when the session is not KWin's or any of it fails.
posix::Opening openSession(posix::Session& session, std::string& why);

}  // namespace quorvane::kwin
