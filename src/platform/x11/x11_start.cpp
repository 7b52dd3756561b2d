// Quorvane on X11: start-up, and the overlay window's events on the main thread until a signal
// ends the run.

#include "platform/x11/x11_start.h"

#include <X11/Xlib.h>
#include <poll.h>
#include <signal.h>

#include <cerrno>
#include <cstdlib>

#include "platform/x11/x11_backend.h"

namespace quorvane::x11 {
namespace {

// A write to a server that has gone would raise SIGPIPE and end the process without a word;
// ignored, the write fails and the lost connection is reported like any other.
void ignoreBrokenPipes() {
  signal(SIGPIPE, SIG_IGN);
}

std::string unreachableServer() {
  const char* name = std::getenv("DISPLAY");
  if (name == nullptr || *name == '\0') return "cannot open the X display: DISPLAY is not set";
  return std::string("cannot open the X display \"") + name +
         "\"; set DISPLAY to a running X server";
}

// The overlay's events on the main connection, which start-up opened on this thread.
[[noreturn]] void serveOverlay(int signals) {
  Display* display = threadConnection().display;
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

posix::Opening openSession(posix::Session& session, std::string& why) {
  // Before any other Xlib call; each thread then has a connection of its own.
  XInitThreads();
  // Before the display is opened: opening it makes requests, and a server that dies during
  // them would otherwise meet Xlib's own handler, which says it its own way.
  installErrorHandlers();
  Display* display = openMainDisplay();
  if (display == nullptr) {
    why = unreachableServer();
    return posix::Opening::refused;
  }
  ignoreBrokenPipes();
  desktop.extensions = queryExtensions(display);
  if (const char* extension = missingExtension(desktop.extensions)) {
    why = std::string("the X server lacks the ") + extension + " extension";
    return posix::Opening::refused;
  }
  desktop.monitor = readMonitor(display);
  desktop.atoms = internAtoms(display);
  redirectForCapture(display);
  session = {
      .windows = &windowSystem(),
      .screenWidth = desktop.monitor.width,
      .screenHeight = desktop.monitor.height,
      .overlayWindow = createOverlayWindow(display, desktop.monitor),
      .serve = serveOverlay,
  };
  return posix::Opening::served;
}

}  // namespace quorvane::x11
