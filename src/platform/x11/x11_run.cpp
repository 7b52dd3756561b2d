// Quorvane on X11: start-up, the two worker threads, and the overlay window's events on the
// main thread until a signal ends the run.

#include "platform/x11/x11_run.h"

#include <X11/Xlib.h>
#include <poll.h>
#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "platform/posix/start_core.h"
#include "platform/x11/x11_backend.h"
#include "track/shared_state.h"

namespace quorvane::x11 {
namespace {

// A write to a server that has gone would raise SIGPIPE and end the process without a word;
// ignored, the write fails and the lost connection is reported like any other.
void ignoreBrokenPipes() {
  signal(SIGPIPE, SIG_IGN);
}

void reportUnreachableServer() {
  const char* name = std::getenv("DISPLAY");
  if (name == nullptr || *name == '\0')
    std::fputs("quorvane: cannot open the X display: DISPLAY is not set\n", stderr);
  else
    std::fprintf(stderr,
                 "quorvane: cannot open the X display \"%s\"; set DISPLAY to a running X server\n",
                 name);
}

[[noreturn]] void serveOverlay(Display* display, int signals) {
  pollfd watched[2] = {{ConnectionNumber(display), POLLIN, 0}, {signals, POLLIN, 0}};
  for (;;) {
    while (XPending(display) > 0) {
      XEvent event;
      XNextEvent(display, &event);
      guardOverlay(display, event);
    }
    if (poll(watched, 2, -1) < 0 && errno != EINTR) posix::fail("cannot wait for events");
    if (watched[1].revents & POLLIN) posix::endProcess(0);
  }
}

}  // namespace

Display* openServer() {
  // Before any other Xlib call; each thread then has a connection of its own.
  XInitThreads();
  // Before the display is opened: opening it makes requests, and a server that dies during
  // them would otherwise meet Xlib's own handler, which says it its own way.
  installErrorHandlers();
  Display* display = openMainDisplay();
  if (display == nullptr) {
    reportUnreachableServer();
    return nullptr;
  }
  ignoreBrokenPipes();
  desktop.extensions = queryExtensions(display);
  if (const char* extension = missingExtension(desktop.extensions)) {
    std::fprintf(stderr, "quorvane: the X server lacks the %s extension\n", extension);
    return nullptr;
  }
  return display;
}

void run(Display* display, int signals) {
  desktop.monitor = readMonitor(display);
  screenWidth = desktop.monitor.width;
  screenHeight = desktop.monitor.height;
  desktop.atoms = internAtoms(display);
  redirectForCapture(display);
  overlayWindow = createOverlayWindow(display, desktop.monitor);
  posix::startCore(desktopTable);
  serveOverlay(display, signals);
}

}  // namespace quorvane::x11
