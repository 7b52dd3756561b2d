#pragma once

// What the tests on X servers and their churn tool do on an X desktop beside running it: read
// the properties that name windows, ask the window manager for the active window, turn colours
// into pixels of a true-colour visual and back, show an image in a window and read back what
// the screen shows. Written against Xlib directly, apart from Quorvane's own X11 backend, so
// that the tests judge the backend rather than share its mistakes.

#include <opencv2/core/mat.hpp>
#include <vector>
// After OpenCV: Xlib's macros would clash with it.
#include <X11/Xlib.h>

namespace quorvane::test {

// The windows a property of type WINDOW on `owner` lists, at most `limit` of them; none when
// it is not set or holds something else.
std::vector<Window> windowsIn(Display* display, Window owner, const char* property, long limit);
// The window such a property names, or None.
Window windowIn(Display* display, Window owner, const char* property);

// The window the window manager calls active (_NET_ACTIVE_WINDOW on the root), or None.
Window activeWindow(Display* display);
// Asks the window manager to make `window` active, as a pager does, which it obeys without
// focus-stealing checks. The request is queued, not flushed.
void requestActivation(Display* display, Window window);

// An 8-bit blue-green-red colour as a pixel of a true-colour visual of any depth, and back;
// each component is rounded to the nearest level its mask holds.
unsigned long pixelOf(const Visual& visual, const cv::Vec3b& bgr);
cv::Vec3b colourOf(const Visual& visual, unsigned long pixel);

// Lays `image` (8-bit blue-green-red, the window's size) as the window's background, drawn in
// the screen's default visual. The server keeps what it needs: no pixmap is left behind.
void setBackgroundImage(Display* display, Window window, const cv::Mat& image);

// The root window's area, which is the whole screen.
cv::Rect screenArea(Display* display);
// What the screen shows in `area`, overlays included, as 8-bit blue-green-red; empty when the
// server cannot read it (the area reaches past the screen).
cv::Mat screenshot(Display* display, cv::Rect area);

// The first child of the root whose WM_CLASS class is `resourceClass`, or None: how another
// client finds an override-redirect window such as Quorvane's overlay.
Window topLevelOfClass(Display* display, const char* resourceClass);

// Where a window's top-left inside pixel lies on the screen.
cv::Point screenOrigin(Display* display, Window window);

}  // namespace quorvane::test
