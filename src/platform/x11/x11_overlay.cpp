// The overlay window: one override-redirect window over the monitor and one row past its
// bottom edge, with an empty input shape so that every click reaches the window below, and a
// bounding shape made of its non-white pixels so that white is see-through with or without a
// compositor.

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "platform/x11/x11_backend.h"

namespace quorvane::x11 {
namespace {

void nameOverlay(Display* display, Window window) {
  static constexpr char name[] = "Quorvane";
  XStoreName(display, window, name);
  XChangeProperty(display, window, desktop.atoms.netWmName, desktop.atoms.utf8String, 8,
                  PropModeReplace, reinterpret_cast<const unsigned char*>(name), sizeof name - 1);
  XClassHint hint{const_cast<char*>("quorvane"), const_cast<char*>("quorvaneWindow")};
  XSetClassHint(display, window, &hint);
  // Compositors that draw shadows under windows would shade the screen around the pictures.
  const long noShadow = 0;  // Xlib takes format-32 data as longs
  XChangeProperty(display, window, desktop.atoms.comptonShadow, XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&noShadow), 1);
}

void setEmptyShape(Display* display, Window window, int kind) {
  XShapeCombineRectangles(display, window, kind, 0, 0, nullptr, 0, ShapeSet, YXBanded);
}

// The overlay is sent to the server this many rows at a time.
constexpr int bandRows = 64;

bool bandIsWhite(const platform::Surface& surface, int top, int rows) {
  for (int y = top; y < top + rows; ++y)
    if (platform::rowOf(surface, y) != nullptr) return false;
  return true;
}

// Rows [top, top + rows) of the surface in the window's format, into the band image.
void encodeBand(const platform::Surface& surface, int top, int rows, int width,
                OverlayPresenter& presenter) {
  const auto bytesPerLine = static_cast<std::size_t>(presenter.band->bytes_per_line);
  for (int row = 0; row < rows; ++row) {
    std::uint8_t* target = presenter.bandPixels.data() + row * bytesPerLine;
    if (const std::uint8_t* pixels = platform::rowOf(surface, top + row)) {
      encodeRow(pixels, presenter.format, width, target);
    } else {
      std::memcpy(target, presenter.whiteRow.data(), bytesPerLine);
    }
  }
}

// Mutter takes an override-redirect window exactly the size of a monitor for a full-screen
// one, and GNOME Shell then hides its top bar on that monitor (GNOME 50 does). One row more,
// below the monitor, keeps the whole monitor covered and the bar shown; that row is never in
// the bounding shape, so it shows nothing on a monitor below.
platform::Rect overlayPlace(const platform::Rect& monitor) {
  return {monitor.x, monitor.y, monitor.width, monitor.height + 1};
}

// Back in its place, without a border, after another client moved or resized it.
void restorePlace(Display* display, Window overlay, const XConfigureEvent& now) {
  const platform::Rect wanted = overlayPlace(desktop.monitor);
  if (now.x == wanted.x && now.y == wanted.y && now.width == wanted.width &&
      now.height == wanted.height && now.border_width == 0)
    return;
  XWindowChanges place{};
  place.x = wanted.x;
  place.y = wanted.y;
  place.width = wanted.width;
  place.height = wanted.height;
  place.border_width = 0;
  XConfigureWindow(display, overlay, CWX | CWY | CWWidth | CWHeight | CWBorderWidth, &place);
}

// Only windows the window manager stacks push the overlay down for good. Override-redirect
// windows (menus, tooltips, another overlay) come and go on their own; raising over them
// could start a contest without end.
void raiseIfCovered(Display* display, Window overlay) {
  Window root = None;
  Window parent = None;
  Window* children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) return;
  bool covered = false;
  bool above = false;  // bottom to top: past the overlay, every window lies above it
  for (unsigned int i = 0; i < count && !covered; ++i) {
    if (children[i] == overlay) {
      above = true;
      continue;
    }
    XWindowAttributes attributes;
    covered = above && XGetWindowAttributes(display, children[i], &attributes) &&
              attributes.map_state == IsViewable && !attributes.override_redirect;
  }
  if (children != nullptr) XFree(children);
  if (covered) XRaiseWindow(display, overlay);
}

Region regionOf(const XRectangle* rectangles, int count) {
  Region region = XCreateRegion();
  for (int i = 0; i < count; ++i) {
    XRectangle rectangle = rectangles[i];
    XUnionRectWithRegion(&rectangle, region, region);
  }
  return region;
}

// The input shape stays empty, so that every click goes through; the bounding shape is the
// renderer's. The server keeps a shape as a region, banded its own way: what it holds is
// compared with what was set as regions, not as lists of rectangles.
void restoreShape(Display* display, Window overlay, int kind) {
  if (kind == ShapeInput) {
    int count = 0;
    int ordering = 0;
    XRectangle* now = XShapeGetRectangles(display, overlay, ShapeInput, &count, &ordering);
    if (now != nullptr) XFree(now);
    if (count != 0) setEmptyShape(display, overlay, ShapeInput);
    return;
  }
  if (kind != ShapeBounding) return;
  const std::lock_guard guard(desktop.shapeLock);
  int count = 0;
  int ordering = 0;
  XRectangle* now = XShapeGetRectangles(display, overlay, ShapeBounding, &count, &ordering);
  const Region held = regionOf(now, count);
  if (now != nullptr) XFree(now);
  std::vector<XRectangle>& wanted = desktop.overlayShape;
  const Region set = regionOf(wanted.data(), static_cast<int>(wanted.size()));
  if (!XEqualRegion(held, set)) {
    XShapeCombineRectangles(display, overlay, ShapeBounding, 0, 0, wanted.data(),
                            static_cast<int>(wanted.size()), ShapeSet, YXBanded);
  }
  XDestroyRegion(held);
  XDestroyRegion(set);
}

}  // namespace

Window createOverlayWindow(Display* display, const platform::Rect& monitor) {
  const platform::Rect area = overlayPlace(monitor);
  const int screen = DefaultScreen(display);
  const Window root = RootWindow(display, screen);
  // A visual with alpha lets a compositor blend the window; white is then fully transparent.
  XVisualInfo argb{};
  const bool hasArgb = XMatchVisualInfo(display, screen, 32, TrueColor, &argb);
  XSetWindowAttributes attributes{};
  // Left alone by the window manager: a frame around it would catch the clicks.
  attributes.override_redirect = True;
  attributes.border_pixel = 0;
  attributes.background_pixel = hasArgb ? 0 : WhitePixel(display, screen);
  attributes.colormap = hasArgb ? XCreateColormap(display, root, argb.visual, AllocNone)
                                : DefaultColormap(display, screen);
  const Window window = XCreateWindow(
      display, root, area.x, area.y, static_cast<unsigned int>(area.width),
      static_cast<unsigned int>(area.height), 0, hasArgb ? 32 : DefaultDepth(display, screen),
      InputOutput, hasArgb ? argb.visual : DefaultVisual(display, screen),
      CWOverrideRedirect | CWBackPixel | CWBorderPixel | CWColormap, &attributes);
  nameOverlay(display, window);
  // Until the renderer draws, nothing shows; no click is ever caught.
  setEmptyShape(display, window, ShapeBounding);
  setEmptyShape(display, window, ShapeInput);
  // Mapped and restacked top-level windows tell when the overlay has to come back on top;
  // the overlay's own moves, resizes, unmapping and reshaping, when another client did them.
  XSelectInput(display, root, SubstructureNotifyMask);
  XShapeSelectInput(display, window, ShapeNotifyMask);
  XFlush(display);
  desktop.overlay = window;
  return window;
}

void guardOverlay(Display* display, const XEvent& event) {
  const Window overlay = desktop.overlay;
  if (event.type == desktop.extensions.shapeEventBase + ShapeNotify) {
    const auto& shape = reinterpret_cast<const XShapeEvent&>(event);
    if (shape.window == overlay) restoreShape(display, overlay, shape.kind);
    return;
  }
  switch (event.type) {
    case MapNotify:
      if (event.xmap.window == overlay) {
        desktop.overlayShown = true;
      } else if (!event.xmap.override_redirect) {
        raiseIfCovered(display, overlay);
      }
      break;
    case UnmapNotify:
      if (event.xunmap.window == overlay && desktop.overlayShown) XMapRaised(display, overlay);
      break;
    case ConfigureNotify:
      if (event.xconfigure.window == overlay) {
        restorePlace(display, overlay, event.xconfigure);
        raiseIfCovered(display, overlay);
      } else if (!event.xconfigure.override_redirect) {
        raiseIfCovered(display, overlay);
      }
      break;
    default:
      break;
  }
  XFlush(display);
}

OverlayPresenter* makePresenter(Window window) {
  Display* display = threadDisplay();
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(display, window, &attributes))
    throw std::invalid_argument("the overlay window does not exist");
  // Never destroyed, like every surface: the renderer uses it until the process ends.
  auto* presenter = new OverlayPresenter;
  presenter->display = display;
  presenter->window = window;
  presenter->background = XCreatePixmap(
      display, window, static_cast<unsigned int>(attributes.width),
      static_cast<unsigned int>(attributes.height), static_cast<unsigned int>(attributes.depth));
  presenter->context = XCreateGC(display, presenter->background, 0, nullptr);
  presenter->width = attributes.width;
  presenter->height = attributes.height;
  presenter->band = XCreateImage(
      display, attributes.visual, static_cast<unsigned int>(attributes.depth), ZPixmap, 0, nullptr,
      static_cast<unsigned int>(attributes.width), static_cast<unsigned int>(bandRows), 32, 0);
  const auto bytesPerLine = static_cast<std::size_t>(presenter->band->bytes_per_line);
  presenter->bandPixels.resize(bytesPerLine * bandRows);
  presenter->band->data = reinterpret_cast<char*>(presenter->bandPixels.data());
  presenter->format = pixelFormatOf(*presenter->band, *attributes.visual);
  // White in the window's format: a row of it, and the pixel value that fills with it.
  presenter->whiteRow.assign(bytesPerLine, 0);
  if (isConvertible(presenter->format)) {
    const std::vector<std::uint8_t> white(3 * static_cast<std::size_t>(attributes.width), 255);
    encodeRow(white.data(), presenter->format, attributes.width, presenter->whiteRow.data());
  }
  std::memcpy(presenter->bandPixels.data(), presenter->whiteRow.data(), bytesPerLine);
  presenter->whitePixel = XGetPixel(presenter->band, 0, 0);
  // The server repaints exposed parts from the background on its own, so what was drawn
  // stays drawn without the program answering exposures.
  XSetWindowBackgroundPixmap(display, window, presenter->background);
  return presenter;
}

void present(OverlayPresenter& presenter, const platform::Surface& surface) {
  Display* display = presenter.display;
  const int width = std::min(surface.width, presenter.width);
  const int height = std::min(surface.height, presenter.height);
  for (int top = 0; top < height; top += bandRows) {
    const int rows = std::min(bandRows, height - top);
    if (bandIsWhite(surface, top, rows) || !isConvertible(presenter.format)) {
      XSetForeground(display, presenter.context, presenter.whitePixel);
      XFillRectangle(display, presenter.background, presenter.context, 0, top,
                     static_cast<unsigned int>(width), static_cast<unsigned int>(rows));
      continue;
    }
    encodeBand(surface, top, rows, width, presenter);
    XPutImage(display, presenter.background, presenter.context, presenter.band, 0, 0, 0, top,
              static_cast<unsigned int>(width), static_cast<unsigned int>(rows));
  }
  std::vector<XRectangle> shape =
      opaqueRectangles(width, height, [&](int y) { return platform::rowOf(surface, y); });
  {
    // Sent before the main thread may look: it puts back this shape, not an older one.
    const std::lock_guard guard(desktop.shapeLock);
    XShapeCombineRectangles(display, presenter.window, ShapeBounding, 0, 0, shape.data(),
                            static_cast<int>(shape.size()), ShapeSet, YXBanded);
    XFlush(display);
    desktop.overlayShape = std::move(shape);
  }
  XClearWindow(display, presenter.window);
  XFlush(display);
}

void X11WindowSystem::showWindow(platform::WindowHandle window) {
  Display* display = threadDisplay();
  XMapRaised(display, window);
  XFlush(display);
}

}  // namespace quorvane::x11
