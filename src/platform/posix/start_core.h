#pragma once

// Part of the program on Linux, with each backend's start-up: the core's two threads, started
// once the backend has set the shared state.

#include "platform/posix/posix_desktop.h"

namespace quorvane::posix {

// Hands the backend's table over, readies the sound and starts the watcher and the renderer.
void startCore(const DesktopTable& desktop);

}  // namespace quorvane::posix
