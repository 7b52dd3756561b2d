#include "platform/linux/start_core.h"

#include <thread>

#include "render/render_cycle.h"
#include "track/shared_state.h"
#include "track/watch_cycle.h"

namespace quorvane::program {

void runCore(const posix::Session& session, int signals) {
  screenWidth = session.screenWidth;
  screenHeight = session.screenHeight;
  overlayWindow = session.overlayWindow;
  posix::useWindowSystem(*session.windows);
  posix::prepareSound();
  keepImageWorkOnItsThread();
  std::thread(posix::runWorker, watchLoop).detach();
  std::thread(posix::runWorker, renderLoop).detach();
  session.serve(signals);
  posix::endProcess(0);  // a session's service ends the process itself; this is never reached
}

}  // namespace quorvane::program
