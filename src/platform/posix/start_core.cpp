/*
 * Finishes the set-up on the calling thread, then detaches both loops.
 */
#include "platform/posix/start_core.h"

#include <thread>

#include "render/render_cycle.h"
#include "track/shared_state.h"
#include "track/watch_cycle.h"

namespace quorvane::posix {

void startCore(const DesktopTable& desktop) {
  useDesktop(desktop);
  prepareSound();
  keepImageWorkOnItsThread();
  // Threads inherit the signal mask: block SIGINT and SIGTERM before this.
  std::thread(runWorker, watchLoop).detach();
  std::thread(runWorker, renderLoop).detach();
}

}  // namespace quorvane::posix
