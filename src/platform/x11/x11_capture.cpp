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
#include "track/shared_state.h"

namespace quorvane::x11 {
namespace {

// Shared memory the server writes captures into, made on the first capture and kept; a
// server that cannot reach it (another host, another IPC namespace) gets plain requests.
struct CaptureMemory {
  XShmSegmentInfo segment{};
  std::size_t size = 0;
  bool tried = false;
  bool attached = false;
};

thread_local CaptureMemory captureMemory;

// Where a window lies on the root (the frame is the root's child) and its size, border
// included: what decides where its image lands on the surface.
struct Placement {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  int border = 0;
  bool operator==(const Placement&) const = default;
};

Placement placementOf(const XWindowAttributes& attributes) {
  return {attributes.x, attributes.y, attributes.width, attributes.height, attributes.border_width};
}

// The window the last capture read, watched on this thread's connection for what changes its
// image. Damage reports anything drawn into it or its inferiors, and also the fresh image it
// gets when it is mapped again or resized, even where nothing paints it.
struct CaptureWatch {
  bool damageQueried = false;
  bool damageAvailable = false;
  int damageEventBase = 0;
  Window window = None;
  Damage damage = None;
};

thread_local CaptureWatch captureWatch;

// What the surface holds from this thread's last capture into it.
struct LastCapture {
  const platform::Surface* surface = nullptr;  // nullptr: nothing is known
  Window window = None;
  Placement placement;
};

thread_local LastCapture lastCapture;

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

// A window manager that follows EWMH names a window of its own on the root, and the same
// window names itself; a stale name left by a manager that has gone fails the second test.
bool ewmhManagerRuns(Display* display, Window root) {
  const Window check = windowProperty(display, root, atoms.netSupportingWmCheck);
  return check != None && windowProperty(display, check, atoms.netSupportingWmCheck) == check;
}

Window focusedWindow(Display* display) {
  const Window root = DefaultRootWindow(display);
  if (ewmhManagerRuns(display, root)) return windowProperty(display, root, atoms.netActiveWindow);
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
  Window root = None;
  int x = 0;
  int y = 0;
  unsigned int width = 0;
  unsigned int height = 0;
  unsigned int border = 0;
  unsigned int depth = 0;
  if (!XGetGeometry(display, pixmap, &root, &x, &y, &width, &height, &border, &depth)) return false;
  const Rect window{attributes.x, attributes.y, static_cast<int>(width), static_cast<int>(height)};
  const VisiblePart part =
      visiblePart(window, Rect{monitor.x, monitor.y, surface.width, surface.height});
  if (part.width == 0) return true;  // entirely off the monitor: the surface stays white
  XImage* image = readPixels(display, pixmap, attributes.visual, depth, part);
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
  // Reports once when the damage goes from empty to not empty: one event per capture at most.
  captureWatch.damage = XDamageCreate(display, window, XDamageReportNonEmpty);
  captureWatch.window = window;
}

// The window may be gone, and its damage with it: the errors that follow are the caller's to
// forget.
void stopWatching(Display* display) {
  if (captureWatch.window == None) return;
  XDamageDestroy(display, captureWatch.damage);
  captureWatch.window = None;
  captureWatch.damage = None;
}

bool reportsChange(const XEvent& event) {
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
  Window root = None;
  int x = 0;
  int y = 0;
  unsigned int width = 0;
  unsigned int height = 0;
  unsigned int border = 0;
  unsigned int depth = 0;
  return XGetGeometry(display, capture.window, &root, &x, &y, &width, &height, &border, &depth) &&
         Placement{x, y, static_cast<int>(width), static_cast<int>(height),
                   static_cast<int>(border)} == capture.placement;
}

}  // namespace
}  // namespace quorvane::x11

namespace quorvane::platform {

WindowHandle foregroundWindow() {
  Display* display = x11::threadDisplay();
  const Window focused = x11::focusedWindow(display);
  if (focused == None || focused == overlayWindow) return noWindow;
  const Window frame = x11::topLevelAncestor(display, focused);
  if (frame == None || frame == overlayWindow || !x11::isViewable(display, frame)) return noWindow;
  return frame;
}

void captureForegroundWindow(WindowHandle window, Surface& surface) {
  x11::lastCapture = {};  // known again only once this capture is complete
  fillWhite(surface.image);
  Display* display = x11::threadDisplay();
  if (window == noWindow) {
    x11::stopWatching(display);
    x11::lastCapture = {&surface, None, {}};
    return;
  }
  if (!x11::captureMemory.tried) {
    x11::attachCaptureMemory(display, static_cast<std::size_t>(surface.image.width) *
                                          static_cast<std::size_t>(surface.image.height) * 4);
  }
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable)
    return;
  if (x11::captureWatch.window != window) x11::stopWatching(display);
  x11::forgetErrors(display);
  if (x11::captureWatch.window == None && x11::damageAvailable(display))
    x11::startWatching(display, window);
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
  if (x11::captureWatch.damage != None)
    XDamageSubtract(display, x11::captureWatch.damage, None, None);
  const bool laid = x11::layWindowImage(display, pixmap, attributes, surface.image);
  XFreePixmap(display, pixmap);
  if (laid && x11::requestsSucceeded(display))
    x11::lastCapture = {&surface, window, x11::placementOf(attributes)};
}

bool captureWouldRepeat(WindowHandle window, Surface& surface) {
  x11::LastCapture& last = x11::lastCapture;
  if (last.surface != &surface || last.window != window) return false;
  if (window == noWindow) return true;  // every capture of no window is all white
  if (x11::captureWatch.window != window || x11::captureWatch.damage == None) return false;
  Display* display = x11::threadDisplay();
  const bool unchanged = x11::placedAsCaptured(display, last) && !x11::takeReportedChanges(display);
  // A change seen now is gone from the queue: only a new capture may be trusted again.
  if (!unchanged) last = {};
  return unchanged;
}

}  // namespace quorvane::platform
