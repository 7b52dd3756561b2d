// The foreground window and its capture, on the watcher thread's connection.
//
// The capture reads the image the window keeps off-screen under Composite redirection, so
// nothing that covers the window (the overlay's pictures included) ever shows in it.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xcomposite.h>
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

// Lays the visible part of a window's off-screen image onto the surface.
void layWindowImage(Display* display, Pixmap pixmap, const XWindowAttributes& attributes,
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
  if (!XGetGeometry(display, pixmap, &root, &x, &y, &width, &height, &border, &depth)) return;
  const Rect window{attributes.x, attributes.y, static_cast<int>(width), static_cast<int>(height)};
  const VisiblePart part =
      visiblePart(window, Rect{monitor.x, monitor.y, surface.width, surface.height});
  if (part.width == 0) return;
  XImage* image = readPixels(display, pixmap, attributes.visual, depth, part);
  if (image == nullptr) return;
  const PixelFormat format = pixelFormatOf(*image, *attributes.visual);
  if (isConvertible(format)) {
    layPixels(reinterpret_cast<const std::uint8_t*>(image->data),
              static_cast<std::size_t>(image->bytes_per_line), format, part, surface);
  }
  XDestroyImage(image);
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
  fillWhite(surface.image);
  if (window == noWindow) return;
  Display* display = x11::threadDisplay();
  if (!x11::captureMemory.tried) {
    x11::attachCaptureMemory(display, static_cast<std::size_t>(surface.image.width) *
                                          static_cast<std::size_t>(surface.image.height) * 4);
  }
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable)
    return;
  x11::forgetErrors(display);
  const Pixmap pixmap = XCompositeNameWindowPixmap(display, window);
  if (!x11::requestsSucceeded(display))
    return;  // the window went away or was unmapped since its attributes were read
  x11::layWindowImage(display, pixmap, attributes, surface.image);
  XFreePixmap(display, pixmap);
}

bool captureWouldRepeat(WindowHandle, Surface&) {
  return false;
}

}  // namespace quorvane::platform
