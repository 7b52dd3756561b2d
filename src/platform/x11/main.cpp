// Quorvane on X11: start-up, the two worker threads, and the overlay window's events on the
// main thread until a signal ends the run.

#include <X11/Xlib.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "platform/x11/x11_backend.h"
#include "render/render_cycle.h"
#include "track/shared_state.h"
#include "track/watch_cycle.h"

namespace quorvane::x11 {
namespace {

// A write to a server that has gone would raise SIGPIPE and end the process without a word;
// ignored, the write fails and the lost connection is reported like any other.
void ignoreBrokenPipes() {
  signal(SIGPIPE, SIG_IGN);
}

// SIGINT and SIGTERM, blocked in every thread (the workers inherit the mask) and read from a
// descriptor the main loop polls next to the X connection.
int signalDescriptor() {
  sigset_t quitSignals;
  sigemptyset(&quitSignals);
  sigaddset(&quitSignals, SIGINT);
  sigaddset(&quitSignals, SIGTERM);
  if (pthread_sigmask(SIG_BLOCK, &quitSignals, nullptr) != 0)
    fail("cannot block SIGINT and SIGTERM");
  const int descriptor = signalfd(-1, &quitSignals, SFD_CLOEXEC);
  if (descriptor < 0) fail("cannot receive SIGINT and SIGTERM");
  return descriptor;
}

[[noreturn]] void serveOverlay(Display* display, int signals) {
  pollfd watched[2] = {{ConnectionNumber(display), POLLIN, 0}, {signals, POLLIN, 0}};
  for (;;) {
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      guardOverlay(display, event);
    }
    if (poll(watched, 2, -1) < 0 && errno != EINTR) fail("cannot wait for events");
    if (watched[1].revents & POLLIN) endProcess(0);
  }
}

}  // namespace
}  // namespace quorvane::x11

int main() {
  using namespace quorvane;
  // Before any other Xlib call; each thread then has a connection of its own.
  XInitThreads();
  // Before the display is opened: opening it makes requests, and a server that dies during
  // them would otherwise meet Xlib's own handler, which says it its own way.
  x11::installErrorHandlers();
  Display* display = x11::openMainDisplay();
  if (display == nullptr) {
    const char* name = std::getenv("DISPLAY");
    if (name == nullptr || *name == '\0')
      std::fputs("quorvane: cannot open the X display: DISPLAY is not set\n", stderr);
    else
      std::fprintf(
          stderr, "quorvane: cannot open the X display \"%s\"; set DISPLAY to a running X server\n",
          name);
    return 1;
  }
  x11::ignoreBrokenPipes();
  x11::Desktop& desktop = x11::desktop;
  desktop.extensions = x11::queryExtensions(display);
  if (const char* extension = x11::missingExtension(desktop.extensions)) {
    std::fprintf(stderr, "quorvane: the X server lacks the %s extension\n", extension);
    return 1;
  }
  desktop.monitor = x11::readMonitor(display);
  screenWidth = desktop.monitor.width;
  screenHeight = desktop.monitor.height;
  desktop.atoms = x11::internAtoms(display);
  x11::redirectForCapture(display);
  overlayWindow = x11::createOverlayWindow(display, desktop.monitor);
  const int signals = x11::signalDescriptor();
  x11::prepareSound();
  keepImageWorkOnItsThread();
  std::thread(x11::runWorker, watchLoop).detach();
  std::thread(x11::runWorker, renderLoop).detach();
  x11::serveOverlay(display, signals);
}
