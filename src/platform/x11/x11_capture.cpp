// The foreground window and its capture, on the watcher thread's connection.
//
// The capture reads the image the window keeps off-screen under Composite redirection, so
// nothing that covers the window (the overlay's pictures included) ever shows in it.
//
// Each capture also starts watching its window, so that the next cycle can learn from the
// server, without reading a pixel, that capturing again would give the same image.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xcomposite.h>
#include <X11/extensions/Xdamage.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <cstddef>

#include "platform/x11/x11_backend.h"

namespace quorvane::x11 {
namespace {

Geometry geometryFrom(const XWindowAttributes& attributes) {
  return {
      attributes.x,    attributes.y, attributes.width, attributes.height, attributes.border_width,
      attributes.depth};
}

// A window manager that follows EWMH names a window of its own on the root, and the same
// window names itself; a stale name left by a manager that has gone fails the second test.
bool ewmhManagerRuns(Display* display, Window root) {
  const Window check = windowProperty(display, root, desktop.atoms.netSupportingWmCheck);
  return check != None &&
         windowProperty(display, check, desktop.atoms.netSupportingWmCheck) == check;
}

Window focusedWindow(Display* display) {
  const Window root = DefaultRootWindow(display);
  if (ewmhManagerRuns(display, root))
    return windowProperty(display, root, desktop.atoms.netActiveWindow);
  Window focus = None;
  int revertTo = 0;
  XGetInputFocus(display, &focus, &revertTo);
  return focus == PointerRoot || focus == root ? None : focus;
}

// The ancestor whose parent is the root: under a reparenting window manager, the frame with
// its decorations.
Window topLevelAncestor(Display* display, Window window) {
  const Window root = DefaultRootWindow(display);
  while (window != None) {
    Window rootOfTree = None;
    Window parent = None;
    Window* children = nullptr;
    unsigned int childCount = 0;
    if (!XQueryTree(display, window, &rootOfTree, &parent, &children, &childCount)) return None;
    if (children != nullptr) XFree(children);
    if (parent == root) return window;
    window = parent;
  }
  return None;
}

bool isViewable(Display* display, Window window) {
  XWindowAttributes attributes;
  return XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable;
}

void attachCaptureMemory(Display* display, std::size_t size) {
  CaptureMemory& captureMemory = thisThread().captureMemory;
  captureMemory.tried = true;
  if (!XShmQueryExtension(display)) return;
  XShmSegmentInfo& segment = captureMemory.segment;
  segment.shmid = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
  if (segment.shmid < 0) return;
  segment.shmaddr = static_cast<char*>(shmat(segment.shmid, nullptr, 0));
  segment.readOnly = False;
  const bool mapped = segment.shmaddr != reinterpret_cast<char*>(-1);
  forgetErrors(display);
  const bool attached = mapped && XShmAttach(display, &segment) && requestsSucceeded(display);
  // Marked for removal now, the segment goes away with the process however it ends.
  shmctl(segment.shmid, IPC_RMID, nullptr);
  if (!attached) {
    if (mapped) shmdt(segment.shmaddr);
    return;
  }
  captureMemory.size = size;
  captureMemory.attached = true;
}

XImage* readThroughSharedMemory(Display* display, Pixmap pixmap, Visual* visual, unsigned int depth,
                                const VisiblePart& part) {
  CaptureMemory& captureMemory = thisThread().captureMemory;
  if (!captureMemory.attached) return nullptr;
  XImage* image = XShmCreateImage(display, visual, depth, ZPixmap, captureMemory.segment.shmaddr,
                                  &captureMemory.segment, part.width, part.height);
  if (image == nullptr) return nullptr;
  const std::size_t needed = static_cast<std::size_t>(image->bytes_per_line) * part.height;
  if (needed <= captureMemory.size &&
      XShmGetImage(display, pixmap, image, part.windowX, part.windowY, AllPlanes))
    return image;
  XDestroyImage(image);  // frees the header only; the segment stays
  return nullptr;
}

XImage* readPixels(Display* display, Pixmap pixmap, Visual* visual, unsigned int depth,
                   const VisiblePart& part) {
  if (XImage* image = readThroughSharedMemory(display, pixmap, visual, depth, part)) return image;
  return XGetImage(display, pixmap, part.windowX, part.windowY,
                   static_cast<unsigned int>(part.width), static_cast<unsigned int>(part.height),
                   AllPlanes, ZPixmap);
}

// Lays the visible part of a window's off-screen image onto the surface; false when the
// server could not give it.
bool layWindowImage(Display* display, Pixmap pixmap, const XWindowAttributes& attributes,
                    platform::MemoryImage& surface) {
  // The pixmap's own size, border included, rather than the attributes read before it was
  // named: the window may have been resized in between.
  const std::optional<Geometry> pixmapGeometry = geometryOf(display, pixmap);
  if (!pixmapGeometry) return false;
  const Rect window{attributes.x, attributes.y, pixmapGeometry->width, pixmapGeometry->height};
  const Rect& monitor = desktop.monitor;
  const VisiblePart part =
      visiblePart(window, Rect{monitor.x, monitor.y, surface.width, surface.height});
  if (part.width == 0) return true;  // entirely off the monitor: the surface stays white
  XImage* image = readPixels(display, pixmap, attributes.visual,
                             static_cast<unsigned int>(pixmapGeometry->depth), part);
  if (image == nullptr) return false;
  const PixelFormat format = pixelFormatOf(*image, *attributes.visual);
  if (isConvertible(format)) {
    layPixels(reinterpret_cast<const std::uint8_t*>(image->data),
              static_cast<std::size_t>(image->bytes_per_line), format, part, surface);
  }
  XDestroyImage(image);
  return true;
}

bool damageAvailable(Display* display) {
  CaptureWatch& captureWatch = thisThread().captureWatch;
  if (!captureWatch.damageQueried) {
    captureWatch.damageQueried = true;
    int errorBase = 0;
    int major = 0;
    int minor = 0;
    // The server refuses Damage requests from a client that has not asked for a version.
    captureWatch.damageAvailable =
        XDamageQueryExtension(display, &captureWatch.damageEventBase, &errorBase) &&
        XDamageQueryVersion(display, &major, &minor);
  }
  return captureWatch.damageAvailable;
}

void startWatching(Display* display, Window window) {
  CaptureWatch& captureWatch = thisThread().captureWatch;
  // Reports once when the damage goes from empty to not empty: one event per capture at most.
  captureWatch.damage = XDamageCreate(display, window, XDamageReportNonEmpty);
  captureWatch.window = window;
}

// The window may be gone, and its damage with it: the errors that follow are the caller's to
// forget.
void stopWatching(Display* display) {
  CaptureWatch& captureWatch = thisThread().captureWatch;
  if (captureWatch.window == None) return;
  XDamageDestroy(display, captureWatch.damage);
  captureWatch.window = None;
  captureWatch.damage = None;
}

bool reportsChange(const XEvent& event) {
  const CaptureWatch& captureWatch = thisThread().captureWatch;
  return event.type == captureWatch.damageEventBase + XDamageNotify &&
         reinterpret_cast<const XDamageNotifyEvent&>(event).damage == captureWatch.damage;
}

// Takes every event this connection has already read (it asks for none but Damage's); true
// when one of them tells of a change to the watched window. Reports of damage objects
// destroyed since are dropped with the rest.
bool takeReportedChanges(Display* display) {
  bool changed = false;
  while (XEventsQueued(display, QueuedAlready) > 0) {
    XEvent event;
    XNextEvent(display, &event);
    changed = reportsChange(event) || changed;
  }
  return changed;
}

// Compares the window's geometry; being unmapped is left to the caller's foregroundWindow,
// and mapping again is damage. One round trip, whose reply comes after every event the server
// sent before it: takeReportedChanges then sees all changes made until now.
bool placedAsCaptured(Display* display, const LastCapture& capture) {
  return geometryOf(display, capture.window) == capture.geometry;
}

}  // namespace
}  // namespace quorvane::x11

namespace quorvane::platform {

WindowHandle foregroundWindow() {
  Display* display = x11::threadDisplay();
  const Window focused = x11::focusedWindow(display);
  if (focused == None) return noWindow;
  const Window frame = x11::topLevelAncestor(display, focused);
  if (frame == None || !x11::isViewable(display, frame)) return noWindow;
  return frame;
}

void captureForegroundWindow(WindowHandle window, Surface& surface) {
  x11::Connection& connection = x11::thisThread();
  connection.lastCapture = {};  // known again only once this capture is complete
  fillWhite(surface.image);
  Display* display = x11::threadDisplay();
  if (window == noWindow) {
    x11::stopWatching(display);
    connection.lastCapture = {&surface, None, {}};
    return;
  }
  if (!connection.captureMemory.tried) {
    x11::attachCaptureMemory(display, static_cast<std::size_t>(surface.image.width) *
                                          static_cast<std::size_t>(surface.image.height) * 4);
  }
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable)
    return;
  const x11::CaptureWatch& watch = connection.captureWatch;
  if (watch.window != window) x11::stopWatching(display);
  x11::forgetErrors(display);
  if (watch.window == None && x11::damageAvailable(display)) x11::startWatching(display, window);
  const Pixmap pixmap = XCompositeNameWindowPixmap(display, window);
  if (!x11::requestsSucceeded(display)) {
    // The window went away or was unmapped since its attributes were read; the next capture
    // starts watching afresh.
    x11::stopWatching(display);
    return;
  }
  // What was reported so far is in the image read below. Emptying the damage before the read
  // lets whatever is drawn during the read show up at the next check.
  x11::takeReportedChanges(display);
  if (watch.damage != None) XDamageSubtract(display, watch.damage, None, None);
  const bool laid = x11::layWindowImage(display, pixmap, attributes, surface.image);
  XFreePixmap(display, pixmap);
  if (laid && x11::requestsSucceeded(display))
    connection.lastCapture = {&surface, window, x11::geometryFrom(attributes)};
}

bool captureWouldRepeat(WindowHandle window, Surface& surface) {
  x11::Connection& connection = x11::thisThread();
  x11::LastCapture& last = connection.lastCapture;
  if (last.surface != &surface || last.window != window) return false;
  if (window == noWindow) return true;  // every capture of no window is all white
  const x11::CaptureWatch& watch = connection.captureWatch;
  if (watch.window != window || watch.damage == None) return false;
  Display* display = x11::threadDisplay();
  const bool unchanged = x11::placedAsCaptured(display, last) && !x11::takeReportedChanges(display);
  // A change seen now is gone from the queue: only a new capture may be trusted again.
  if (!unchanged) last = {};
  return unchanged;
}

}  // namespace quorvane::platform
