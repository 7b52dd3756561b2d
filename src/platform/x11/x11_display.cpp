// Connections to the X server, what happens when a request fails, and what start-up learns
// about the server once.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xcomposite.h>
#include <X11/extensions/Xrandr.h>
#include <X11/extensions/shape.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <span>

#include "platform/x11/x11_backend.h"

namespace quorvane::x11 {

Desktop desktop;

namespace {

// Xlib calls the error handler on the thread that reads the error off the connection, which
// is the only thread using that connection.
thread_local Connection connection;

// A window may vanish between any two requests; its errors are expected and only recorded
// for the caller to look at.
int recordError(Display*, XErrorEvent* error) {
  desktop.failedRequests.fetch_add(1, std::memory_order_relaxed);
  if (connection.errorCode == Success) connection.errorCode = error->error_code;
  return 0;
}

// A thread opening its own connection just as the server goes fails too; one line is enough,
// from whichever thread comes first.
[[noreturn]] void reportLostServer(const char* line) {
  if (!desktop.lostServerReported.exchange(true)) {
    std::fputs(line, stderr);
    _exit(1);
  }
  for (;;) ::pause();  // the thread that reported is ending the process
}

[[noreturn]] int reportBrokenConnection(Display*) {
  reportLostServer("quorvane: lost the connection to the X server\n");
}

}  // namespace

Connection& threadConnection() {
  return connection;
}

Display* openMainDisplay() {
  connection.display = XOpenDisplay(nullptr);
  return connection.display;
}

Display* threadDisplay() {
  if (connection.display == nullptr) {
    connection.display = XOpenDisplay(nullptr);
    if (connection.display == nullptr)
      reportLostServer("quorvane: cannot open another connection to the X server\n");
  }
  return connection.display;
}

void installErrorHandlers() {
  XSetErrorHandler(recordError);
  XSetIOErrorHandler(reportBrokenConnection);
}

void forgetErrors(Display* display) {
  XSync(display, False);
  connection.errorCode = Success;
}

bool requestsSucceeded(Display* display) {
  XSync(display, False);
  const bool succeeded = connection.errorCode == Success;
  connection.errorCode = Success;
  return succeeded;
}

std::optional<Geometry> geometryOf(Display* display, Drawable drawable) {
  Window root = None;
  int x = 0;
  int y = 0;
  unsigned int width = 0;
  unsigned int height = 0;
  unsigned int border = 0;
  unsigned int depth = 0;
  if (!XGetGeometry(display, drawable, &root, &x, &y, &width, &height, &border, &depth))
    return std::nullopt;
  return Geometry{x,
                  y,
                  static_cast<int>(width),
                  static_cast<int>(height),
                  static_cast<int>(border),
                  static_cast<int>(depth)};
}

Window windowProperty(Display* display, Window window, Atom property) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long remaining = 0;
  unsigned char* data = nullptr;
  Window value = None;
  if (XGetWindowProperty(display, window, property, 0, 1, False, XA_WINDOW, &type, &format, &count,
                         &remaining, &data) == Success &&
      type == XA_WINDOW && format == 32 && count == 1) {
    value = *reinterpret_cast<const unsigned long*>(data);  // format 32 comes as longs
  }
  if (data != nullptr) XFree(data);
  return value;
}

Extensions queryExtensions(Display* display) {
  Extensions extensions;
  int eventBase = 0;
  int errorBase = 0;
  int major = 0;
  int minor = 0;
  // Naming a window's pixmap came with Composite 0.2.
  extensions.composite = XCompositeQueryExtension(display, &eventBase, &errorBase) &&
                         XCompositeQueryVersion(display, &major, &minor) &&
                         !(major == 0 && minor < 2);
  extensions.shape = XShapeQueryExtension(display, &extensions.shapeEventBase, &errorBase) &&
                     XShapeQueryVersion(display, &major, &minor) && !(major == 1 && minor < 1);
  // The server refuses Damage requests from a client that has not asked for a version.
  // libXdamage asks on each connection's first Damage call, so the threads' own connections
  // need nothing more.
  extensions.damage = XDamageQueryExtension(display, &extensions.damageEventBase, &errorBase) &&
                      XDamageQueryVersion(display, &major, &minor);
  // Monitors came with RandR 1.5; an older server has the whole screen only.
  extensions.monitors = XRRQueryExtension(display, &eventBase, &errorBase) &&
                        XRRQueryVersion(display, &major, &minor) && (major > 1 || minor >= 5);
  // Whether the server reaches this process's memory is learnt on the first capture.
  extensions.sharedMemory = XShmQueryExtension(display);
  return extensions;
}

const char* missingExtension(const Extensions& extensions) {
  if (!extensions.composite) return "Composite (0.2 or later)";
  if (!extensions.shape) return "SHAPE (1.1 or later)";
  return nullptr;
}

platform::Rect readMonitor(Display* display) {
  const int screen = DefaultScreen(display);
  int count = 0;
  XRRMonitorInfo* monitors = nullptr;
  if (desktop.extensions.monitors)
    monitors = XRRGetMonitors(display, RootWindow(display, screen), True, &count);
  const platform::Rect chosen =
      chooseMonitor(std::span(monitors, monitors ? count : 0), DisplayWidth(display, screen),
                    DisplayHeight(display, screen));
  if (monitors != nullptr) XRRFreeMonitors(monitors);
  return chosen;
}

Atoms internAtoms(Display* display) {
  std::array<char*, 5> names{
      const_cast<char*>("_NET_ACTIVE_WINDOW"), const_cast<char*>("_NET_SUPPORTING_WM_CHECK"),
      const_cast<char*>("_NET_WM_NAME"),       const_cast<char*>("UTF8_STRING"),
      const_cast<char*>("_COMPTON_SHADOW"),
  };
  std::array<Atom, 5> values{};
  XInternAtoms(display, names.data(), static_cast<int>(names.size()), False, values.data());
  return Atoms{values[0], values[1], values[2], values[3], values[4]};
}

void redirectForCapture(Display* display) {
  // Every top-level window, present and future, keeps its own image off-screen, where the
  // capture reads it whatever covers the window. Automatic redirection leaves the drawing on
  // screen to the server (or to a compositor). It lasts as long as this connection: the whole
  // run. Redirecting per capture would hand out an image not yet drawn.
  XCompositeRedirectSubwindows(display, DefaultRootWindow(display), CompositeRedirectAutomatic);
}

}  // namespace quorvane::x11
