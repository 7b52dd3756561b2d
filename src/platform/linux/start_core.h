#pragma once

// The program on Linux: the core's two threads, started on the session a backend opened.

#include "platform/posix/posix_desktop.h"

namespace quorvane::program {

// Sets what the core knows of the session, hands its window system over, readies the sound,
// starts the watcher and the renderer, and serves the session on the calling thread.
[[noreturn]] void runCore(const posix::Session& session, int signals);

}  // namespace quorvane::program
