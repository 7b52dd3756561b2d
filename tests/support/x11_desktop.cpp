/*
 * Reads and changes an X desktop through plain Xlib calls on a display the caller opened. Window
 * lookups go through properties on the root or through its list of children, and what Xlib
 * allocates for them is freed here. Colours pass through the visual's channel masks in both
 * directions: to pixels when an image becomes a window's background, and back to blue-green-red
 * when the screen is read. No state is kept between calls.
 */
#include "support/x11_desktop.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <bit>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace quorvane::test {
namespace {

// One colour component of a true-colour pixel, scaled to 8 bits whatever its width.
std::uint8_t component(unsigned long pixel, unsigned long mask) {
  // A visual without colour masks would otherwise lead to a division by zero below.
  if (mask == 0) return 0;
  const int shift = std::countr_zero(mask);
  const unsigned long maximum = mask >> shift;
  // Adding half the divisor rounds to the nearest value. With mask 0xf800 the shift is 11 and the
  // maximum 31, so level 16 gives (16 * 255 + 15) / 31 = 132.
  return static_cast<std::uint8_t>((((pixel & mask) >> shift) * 255 + maximum / 2) / maximum);
}

unsigned long componentBits(std::uint8_t value, unsigned long mask) {
  if (mask == 0) return 0;
  const int shift = std::countr_zero(mask);
  const unsigned long maximum = mask >> shift;
  // The reverse of component(): 132 under mask 0xf800 gives (132 * 31 + 127) / 255 = 16, shifted
  // to 0x8000.
  return ((value * maximum + 127) / 255) << shift;
}

}  // namespace

std::vector<Window> windowsIn(Display* display, Window owner, const char* property, long limit) {
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<Window> windows;
  // The length is counted in 32-bit units, so `limit` is a number of windows. A property of
  // another type comes back with no items, which leaves the list empty.
  if (XGetWindowProperty(display, owner, XInternAtom(display, property, False), 0, limit, False,
                         XA_WINDOW, &type, &format, &count, &after, &data) == Success &&
      data != nullptr && format == 32) {
    // Xlib hands 32-bit items over as longs.
    const auto* items = reinterpret_cast<const unsigned long*>(data);
    windows.assign(items, items + count);
  }
  // Xlib may allocate data even when there are no items, so it is freed whether or not it was
  // used.
  if (data != nullptr) XFree(data);
  return windows;
}

Window windowIn(Display* display, Window owner, const char* property) {
  const std::vector<Window> windows = windowsIn(display, owner, property, 1);
  return windows.empty() ? None : windows.front();
}

Window activeWindow(Display* display) {
  return windowIn(display, DefaultRootWindow(display), "_NET_ACTIVE_WINDOW");
}

void requestActivation(Display* display, Window window) {
  XEvent request{};
  request.xclient.type = ClientMessage;
  request.xclient.window = window;
  request.xclient.message_type = XInternAtom(display, "_NET_ACTIVE_WINDOW", False);
  request.xclient.format = 32;
  request.xclient.data.l[0] = 2;  // from a pager
  request.xclient.data.l[1] = CurrentTime;
  // Sent to the root with the substructure masks, because that is where a window manager listens;
  // `window` only names the subject of the message.
  XSendEvent(display, DefaultRootWindow(display), False,
             SubstructureRedirectMask | SubstructureNotifyMask, &request);
}

// With the usual 24-bit masks, blue 0, green 128 and red 255 make 0xff8000.
unsigned long pixelOf(const Visual& visual, const cv::Vec3b& bgr) {
  return componentBits(bgr[2], visual.red_mask) | componentBits(bgr[1], visual.green_mask) |
         componentBits(bgr[0], visual.blue_mask);
}

cv::Vec3b colourOf(const Visual& visual, unsigned long pixel) {
  return {component(pixel, visual.blue_mask), component(pixel, visual.green_mask),
          component(pixel, visual.red_mask)};
}

void setBackgroundImage(Display* display, Window window, const cv::Mat& image) {
  const int screen = DefaultScreen(display);
  Visual* visual = DefaultVisual(display, screen);
  const int depth = DefaultDepth(display, screen);
  XImage* content =
      XCreateImage(display, visual, depth, ZPixmap, 0, nullptr, image.cols, image.rows, 32, 0);
  // Allocated only now because Xlib works out bytes_per_line, padding included, in XCreateImage.
  // It has to be malloc, since XDestroyImage frees the data along with the image.
  content->data = static_cast<char*>(std::malloc(static_cast<std::size_t>(content->bytes_per_line) *
                                                 static_cast<std::size_t>(image.rows)));
  for (int y = 0; y < image.rows; ++y) {
    for (int x = 0; x < image.cols; ++x)
      XPutPixel(content, x, y, pixelOf(*visual, image.at<cv::Vec3b>(y, x)));
  }
  const Pixmap background = XCreatePixmap(display, window, image.cols, image.rows, depth);
  const GC gc = XCreateGC(display, background, 0, nullptr);
  XPutImage(display, background, gc, content, 0, 0, 0, 0, image.cols, image.rows);
  XFreeGC(display, gc);
  XDestroyImage(content);
  // A window that is already mapped keeps its old contents until it is cleared or exposed, so
  // callers set the background before mapping or clear afterwards.
  XSetWindowBackgroundPixmap(display, window, background);
  XFreePixmap(display, background);
}

cv::Rect screenArea(Display* display) {
  XWindowAttributes attributes;
  XGetWindowAttributes(display, DefaultRootWindow(display), &attributes);
  return {0, 0, attributes.width, attributes.height};
}

cv::Mat screenshot(Display* display, cv::Rect area) {
  // Read from the root window, whose visual is the screen's default one.
  XImage* image = XGetImage(display, DefaultRootWindow(display), area.x, area.y, area.width,
                            area.height, AllPlanes, ZPixmap);
  // Reached after a failed request only if the installed error handler returns; Xlib's default one
  // ends the process.
  if (image == nullptr) return {};
  const Visual& visual = *DefaultVisual(display, DefaultScreen(display));
  cv::Mat shot(area.size(), CV_8UC3);
  for (int y = 0; y < shot.rows; ++y) {
    auto* row = shot.ptr<cv::Vec3b>(y);
    for (int x = 0; x < shot.cols; ++x) row[x] = colourOf(visual, XGetPixel(image, x, y));
  }
  XDestroyImage(image);
  return shot;
}

// Looks only at direct children of the root, so a window that a window manager has put inside a
// frame is not found. The children come in stacking order, so of several matches the lowest wins.
Window topLevelOfClass(Display* display, const char* resourceClass) {
  Window root = None;
  Window parent = None;
  Window* children = nullptr;
  unsigned int count = 0;
  if (!XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count))
    return None;
  Window found = None;
  for (unsigned int i = 0; i < count && found == None; ++i) {
    XClassHint hint{};
    if (!XGetClassHint(display, children[i], &hint)) continue;
    if (hint.res_class != nullptr && std::string_view(hint.res_class) == resourceClass)
      found = children[i];
    // Both strings are the caller's to free, including on the pass that finds the match; the loop
    // condition ends the search only after that.
    if (hint.res_name != nullptr) XFree(hint.res_name);
    if (hint.res_class != nullptr) XFree(hint.res_class);
  }
  if (children != nullptr) XFree(children);
  return found;
}

cv::Point screenOrigin(Display* display, Window window) {
  int x = 0, y = 0;
  Window child;
  // Translates the window's own (0, 0), so frames and nested parents are accounted for. Xlib
  // requires somewhere to put the child, though it is not used.
  XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &child);
  return {x, y};
}

}  // namespace quorvane::test
