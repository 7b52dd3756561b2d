// The capture of the foreground window, on the watcher thread's connection; which window is in
// front is x11_foreground.cpp's to find.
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
#include <cstring>
#include <span>

#include "platform/x11/x11_backend.h"
#include "platform/x11/x11_foreground.h"

namespace quorvane::x11 {
namespace {

Geometry geometryFrom(const XWindowAttributes& attributes) {
  return {
      attributes.x,    attributes.y, attributes.width, attributes.height, attributes.border_width,
      attributes.depth};
}

void attachCaptureMemory(Display* display, std::size_t size) {
  CaptureMemory& captureMemory = threadConnection().captureMemory;
  captureMemory.tried = true;
  if (!desktop.extensions.sharedMemory) return;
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
  CaptureMemory& captureMemory = threadConnection().captureMemory;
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

// Whitens what of `area` the window's part leaves uncovered; where the window covers the area,
// as it mostly does, nothing.
void whitenAround(platform::MemoryImage& image, const platform::Rect& area,
                  const VisiblePart& part) {
  platform::whitenAround(image, area, {part.surfaceX, part.surfaceY, part.width, part.height});
}

// Reads the window's off-screen image within `area` of the surface and lays it there, white
// where the window does not reach; false when the server could not give it.
bool layPart(Display* display, Pixmap pixmap, Visual* visual, int depth, const platform::Rect& area,
             const VisiblePart& part, platform::MemoryImage& surface) {
  whitenAround(surface, area, part);
  if (part.width == 0) return true;  // off the surface: it stays white
  XImage* image = readPixels(display, pixmap, visual, static_cast<unsigned int>(depth), part);
  if (image == nullptr) return false;
  const PixelFormat format = pixelFormatOf(*image, *visual);
  if (isConvertible(format)) {
    layPixels(reinterpret_cast<const std::uint8_t*>(image->data),
              static_cast<std::size_t>(image->bytes_per_line), format, part, surface);
  } else {
    fillWhite(surface, {part.surfaceX, part.surfaceY, part.width, part.height});
  }
  XDestroyImage(image);
  return true;
}

// Where the window's image lies on the surface: at the window's position on the root, border
// included, relative to the monitor's corner.
platform::Rect windowOnRoot(const Geometry& window, const Geometry& pixmap) {
  return {window.x, window.y, pixmap.width, pixmap.height};
}

// The part of the window's image that lands inside `area` of the surface.
VisiblePart partWithin(const platform::Rect& window, const platform::Rect& area) {
  const platform::Rect& monitor = desktop.monitor;
  VisiblePart part = visiblePart(
      window, platform::Rect{monitor.x + area.x, monitor.y + area.y, area.width, area.height});
  part.surfaceX += area.x;
  part.surfaceY += area.y;
  return part;
}

// Lays the parts of a window's off-screen image that fall inside `areas` onto the surface;
// false when the server could not give them.
bool layWindowImage(Display* display, Pixmap pixmap, const LastCapture& capture,
                    std::span<const platform::Rect> areas, platform::MemoryImage& surface) {
  // The pixmap's own size, border included, rather than the window's read before it was
  // named: the window may have been resized in between.
  const std::optional<Geometry> pixmapGeometry = geometryOf(display, pixmap);
  if (!pixmapGeometry) return false;
  const platform::Rect window = windowOnRoot(capture.geometry, *pixmapGeometry);
  for (const platform::Rect& area : areas) {
    if (!layPart(display, pixmap, capture.visual, pixmapGeometry->depth, area,
                 partWithin(window, area), surface))
      return false;
  }
  return true;
}

void startWatching(Display* display, Window window) {
  CaptureWatch& captureWatch = threadConnection().captureWatch;
  // Its moves and resizes; the foreground watch asks for the same on the same window.
  XSelectInput(display, window, StructureNotifyMask);
  // Reports once when the damage goes from empty to not empty: one event per capture at most.
  captureWatch.damage = XDamageCreate(display, window, XDamageReportNonEmpty);
  captureWatch.window = window;
}

// The window may be gone, and its damage with it: the errors that follow are the caller's to
// forget.
void stopWatching(Display* display) {
  CaptureWatch& captureWatch = threadConnection().captureWatch;
  if (captureWatch.window == None) return;
  XDamageDestroy(display, captureWatch.damage);
  captureWatch.window = None;
  captureWatch.damage = None;
}

// Takes every event that has reached this connection, without waiting for any, and notes what
// they tell: drawing on the watched window, its moves and resizes, and a change of the window in
// front. Events of windows watched before are dropped with the rest.
void takeEvents(Display* display) {
  Connection& connection = threadConnection();
  CaptureWatch& capture = connection.captureWatch;
  ForegroundWatch& foreground = connection.foregroundWatch;
  while (XEventsQueued(display, QueuedAfterFlush) > 0) {
    XEvent event;
    XNextEvent(display, &event);
    const Window window = event.xany.window;
    if (event.type == desktop.extensions.damageEventBase + XDamageNotify) {
      capture.drawn |= reinterpret_cast<const XDamageNotifyEvent&>(event).damage == capture.damage;
      continue;
    }
    noteForegroundEvent(event, foreground);
    switch (event.type) {
      case ConfigureNotify: {
        // A restack alone changes nothing the capture reads.
        const XConfigureEvent& configure = event.xconfigure;
        const Geometry& captured = connection.lastCapture.geometry;
        capture.reshaped |=
            window == capture.window &&
            (configure.x != captured.x || configure.y != captured.y ||
             configure.width != captured.width || configure.height != captured.height ||
             configure.border_width != captured.border);
        break;
      }
      case UnmapNotify:
      case DestroyNotify:
      case ReparentNotify:
      case MapNotify:
        capture.reshaped |= window == capture.window;
        break;
      default:
        break;
    }
  }
}

// Many small rectangles cost a request each; beyond this many, their bounding box is read.
constexpr int mostPartsRead = 16;

// The damage the window reported since the last capture, taken from the server, as rectangles
// of the surface; clipped to it.
std::vector<platform::Rect> takeDamage(Display* display, const LastCapture& capture,
                                       platform::Rect surfaceArea) {
  const CaptureWatch& watch = threadConnection().captureWatch;
  const XserverRegion parts = XFixesCreateRegion(display, nullptr, 0);
  XDamageSubtract(display, watch.damage, None, parts);
  int count = 0;
  XRectangle* rectangles = XFixesFetchRegion(display, parts, &count);
  XFixesDestroyRegion(display, parts);
  std::vector<platform::Rect> areas;
  const platform::Rect& monitor = desktop.monitor;
  // Damage is in the window's own coordinates, inside its border.
  const int originX = capture.geometry.x + capture.geometry.border - monitor.x;
  const int originY = capture.geometry.y + capture.geometry.border - monitor.y;
  for (int i = 0; i < count; ++i) {
    const XRectangle& r = rectangles[i];
    const platform::Rect area = platform::intersection(
        surfaceArea, platform::Rect{originX + r.x, originY + r.y, r.width, r.height});
    if (!platform::empty(area)) areas.push_back(area);
  }
  if (rectangles != nullptr) XFree(rectangles);
  if (static_cast<int>(areas.size()) > mostPartsRead) {
    platform::Rect box;
    for (const platform::Rect& area : areas) box = platform::boundingBox(box, area);
    areas = {box};
  }
  return areas;
}

// Starts a capture of `window` into `surface`: watches the window for damage and names its
// off-screen image. None when the window cannot be captured now; `capture` then says so.
Pixmap startCapture(Display* display, platform::WindowHandle window, platform::Surface& surface,
                    LastCapture& capture) {
  Connection& connection = threadConnection();
  if (!connection.captureMemory.tried) {
    attachCaptureMemory(display, static_cast<std::size_t>(surface.image.width) *
                                     static_cast<std::size_t>(surface.image.height) * 4);
  }
  // Moves and resizes from here on are news to the next capture; those before, this one sees.
  takeEvents(display);
  connection.captureWatch.reshaped = false;
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(display, window, &attributes) || attributes.map_state != IsViewable)
    return None;
  const CaptureWatch& watch = connection.captureWatch;
  if (watch.window != window) stopWatching(display);
  forgetErrors(display);
  if (watch.window == None && desktop.extensions.damage) startWatching(display, window);
  const Pixmap pixmap = XCompositeNameWindowPixmap(display, window);
  if (!requestsSucceeded(display)) {
    // The window went away or was unmapped since its attributes were read; the next capture
    // starts watching afresh.
    stopWatching(display);
    return None;
  }
  capture = {&surface, window, geometryFrom(attributes), attributes.visual};
  return pixmap;
}

platform::Rect wholeSurface(const platform::Surface& surface) {
  return {0, 0, surface.image.width, surface.image.height};
}

}  // namespace

X11WindowSystem& windowSystem() {
  static X11WindowSystem windows;
  return windows;
}

platform::WindowHandle X11WindowSystem::foregroundWindow() {
  Display* display = threadDisplay();
  ForegroundWatch& watch = threadConnection().foregroundWatch;
  takeEvents(display);
  if (watch.known) return watch.frame;
  return findForegroundWindow(display, watch);
}

void X11WindowSystem::captureForegroundWindow(platform::WindowHandle window,
                                              platform::Surface& surface) {
  Connection& connection = threadConnection();
  connection.lastCapture = {};  // known again only once this capture is complete
  Display* display = threadDisplay();
  if (window == platform::noWindow) {
    fillWhite(surface.image);
    stopWatching(display);
    connection.lastCapture = {&surface, None, {}, nullptr};
    return;
  }
  LastCapture capture;
  const Pixmap pixmap = startCapture(display, window, surface, capture);
  if (pixmap == None) {
    fillWhite(surface.image);
    return;
  }
  // What was reported so far is in the image read below. Emptying the damage before the read
  // lets whatever is drawn during the read show up at the next check.
  takeEvents(display);
  connection.captureWatch.drawn = false;
  if (connection.captureWatch.damage != None)
    XDamageSubtract(display, connection.captureWatch.damage, None, None);
  const platform::Rect whole = wholeSurface(surface);
  // Laying the image whitens what the window leaves uncovered.
  const bool laid = layWindowImage(display, pixmap, capture, std::span(&whole, 1), surface.image);
  XFreePixmap(display, pixmap);
  if (!laid) {
    fillWhite(surface.image);  // the window went away meanwhile
    return;
  }
  if (requestsSucceeded(display)) connection.lastCapture = capture;
}

platform::PendingChange X11WindowSystem::pendingChange(platform::WindowHandle window,
                                                       platform::Surface& surface) {
  Connection& connection = threadConnection();
  LastCapture& last = connection.lastCapture;
  if (last.surface != &surface || last.window != window) return {};
  if (window == platform::noWindow)
    return {platform::PendingChange::Extent::nothing, {}};  // white again
  const CaptureWatch& watch = connection.captureWatch;
  if (watch.window != window || watch.damage == None) return {};
  Display* display = threadDisplay();
  takeEvents(display);
  if (connection.captureWatch.reshaped) {
    last = {};
    return {};
  }
  // Damage reports come once the damage is no longer empty: without one, nothing was drawn.
  if (!connection.captureWatch.drawn) return {platform::PendingChange::Extent::nothing, {}};
  connection.captureWatch.drawn = false;
  forgetErrors(display);
  std::vector<platform::Rect> damaged = takeDamage(display, last, wholeSurface(surface));
  // The damage taken is gone from the server: until the capture that reads it is complete,
  // nothing is known.
  const LastCapture known = last;
  last = {};
  if (!requestsSucceeded(display)) return {};
  connection.pendingCapture = known;
  if (damaged.empty()) {
    last = known;
    return {platform::PendingChange::Extent::nothing, {}};
  }
  return {platform::PendingChange::Extent::rectangles, std::move(damaged)};
}

void X11WindowSystem::captureParts(platform::WindowHandle window, platform::Surface& surface,
                                   std::span<const platform::Rect> rectangles) {
  Connection& connection = threadConnection();
  const LastCapture capture = connection.pendingCapture;
  connection.pendingCapture = {};
  connection.lastCapture = {};
  if (capture.surface != &surface || capture.window != window || window == platform::noWindow) {
    captureForegroundWindow(window, surface);
    return;
  }
  Display* display = threadDisplay();
  forgetErrors(display);
  const Pixmap pixmap = XCompositeNameWindowPixmap(display, window);
  bool laid = requestsSucceeded(display);
  if (laid) {
    // Damage drawn from here on shows up at the next check.
    laid = layWindowImage(display, pixmap, capture, rectangles, surface.image);
    XFreePixmap(display, pixmap);
    laid = requestsSucceeded(display) && laid;
  }
  if (!laid) {
    // The window went away meanwhile: its parts are white, and the next capture starts afresh.
    for (const platform::Rect& area : rectangles) fillWhite(surface.image, area);
    return;
  }
  connection.lastCapture = capture;
}

}  // namespace quorvane::x11
