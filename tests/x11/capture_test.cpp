// The X11 backend's capture and its repeat check, called the way the watcher calls them, on a
// real X server without a window manager.

#include <stdlib.h>

#include <functional>
#include <opencv2/core.hpp>
#include <thread>

// Google Test and OpenCV before Xlib, whose macros (None, Bool, Status) clash with them.
#include <gtest/gtest.h>

#include "desktop_session.h"
#include "platform/x11/x11_backend.h"

namespace quorvane::e2e {
namespace {

using platform::captureForegroundWindow;
using platform::captureParts;
using platform::noWindow;
using platform::pendingChange;
using Extent = platform::PendingChange::Extent;

Extent pendingExtent(platform::WindowHandle window, platform::Surface& surface) {
  return pendingChange(window, surface).extent;
}

const cv::Size screen{640, 480};

// A top-level window holding a child window the way a frame holds its client; both have a
// background of None, so that nothing but the test's own drawing paints them.
struct TestWindow {
  Window top = None;
  Window child = None;
};

void fill(Display* display, Window window, unsigned long colour,
          cv::Rect area = {0, 0, 1000, 1000}) {
  const GC gc = XCreateGC(display, window, 0, nullptr);
  XSetForeground(display, gc, colour);
  XFillRectangle(display, window, gc, area.x, area.y, static_cast<unsigned int>(area.width),
                 static_cast<unsigned int>(area.height));
  XFreeGC(display, gc);
  XSync(display, False);
}

cv::Mat pixelsOf(platform::Surface& surface) {
  const platform::PixelMemory pixels = platform::pixelMemory(surface);
  return cv::Mat(screen.height, screen.width, CV_8UC3, pixels.data, pixels.stride).clone();
}

class CaptureRepeat : public testing::Test {
 protected:
  CaptureRepeat() {
    // What start-up does for the watcher: its connection finds this server, failed requests are
    // recorded for the capture to look at, the server's extensions are known, every top-level
    // window keeps its image off-screen, the platform functions go to the X11 backend.
    setenv("DISPLAY", desktop.displayName().c_str(), 1);
    x11::installErrorHandlers();
    x11::desktop.extensions = x11::queryExtensions(desktop.x());
    x11::redirectForCapture(desktop.x());
    x11::desktop.monitor = platform::Rect{0, 0, screen.width, screen.height};
    posix::useWindowSystem(x11::windowSystem());
  }

  // The backend opens one connection per thread, on first use: a thread of this test's own
  // gets one to this test's server.
  static void onWatcherThread(const std::function<void()>& steps) { std::thread(steps).join(); }

  TestWindow openWindow(cv::Point at) {
    Display* display = desktop.x();
    XSetWindowAttributes attributes{};
    attributes.background_pixmap = None;
    TestWindow window;
    window.top =
        XCreateWindow(display, DefaultRootWindow(display), at.x, at.y, 200, 150, 0, CopyFromParent,
                      InputOutput, CopyFromParent, CWBackPixmap, &attributes);
    window.child = XCreateWindow(display, window.top, 20, 20, 80, 60, 0, CopyFromParent,
                                 InputOutput, CopyFromParent, CWBackPixmap, &attributes);
    XMapWindow(display, window.child);
    XMapWindow(display, window.top);
    fill(display, window.top, 0xffffff);
    fill(display, window.child, 0x808080);
    return window;
  }

  DesktopSession desktop{{.screen = screen, .windowManager = false}};
};

struct Change {
  const char* what;
  std::function<void(Display*, const TestWindow&)> make;
  Extent reported;
  cv::Rect within;  // on the surface, where the reported rectangles must lie
};

// The desktop tells what a capture would change: nothing while the window rests, where it was
// drawn on, and anything when it moved or was resized. Capturing the parts it told gives what
// a whole capture gives.
TEST_F(CaptureRepeat, TellsWhatChangedUntilCaptured) {
  const Change changes[] = {
      {"drawing into it",
       [](Display* d, const TestWindow& w) {
         fill(d, w.top, 0x204060, {100, 90, 30, 20});
       },
       Extent::rectangles, cv::Rect(140, 120, 30, 20)},
      {"drawing into its child",
       [](Display* d, const TestWindow& w) {
         fill(d, w.child, 0x10, {5, 6, 7, 8});
       },
       Extent::rectangles, cv::Rect(65, 56, 7, 8)},
      {"moving it",
       [](Display* d, const TestWindow& w) {
         XMoveWindow(d, w.top, 300, 200);
         XSync(d, False);
       },
       Extent::anything,
       {}},
      {"resizing it",
       [](Display* d, const TestWindow& w) {
         XResizeWindow(d, w.top, 210, 150);
         XSync(d, False);
       },
       Extent::anything,
       {}},
      // Nothing paints a window whose background is None, yet it gets a fresh image.
      {"unmapping and mapping it again",
       [](Display* d, const TestWindow& w) {
         XUnmapWindow(d, w.top);
         XMapWindow(d, w.top);
         XSync(d, False);
       },
       Extent::anything,
       {}},
      {"raising it over another window",
       [](Display* d, const TestWindow& w) {
         XRaiseWindow(d, w.top);
         XSync(d, False);
       },
       Extent::nothing,
       {}},
  };
  onWatcherThread([&] {
    platform::Surface* surface = platform::createPixelSurface(screen.width, screen.height);
    platform::Surface* whole = platform::createPixelSurface(screen.width, screen.height);
    for (const Change& change : changes) {
      SCOPED_TRACE(change.what);
      const TestWindow window = openWindow({40, 30});
      captureForegroundWindow(window.top, *surface);
      EXPECT_EQ(pendingExtent(window.top, *surface), Extent::nothing);
      EXPECT_EQ(pendingExtent(window.top, *surface), Extent::nothing);

      change.make(desktop.x(), window);
      const platform::PendingChange pending = pendingChange(window.top, *surface);
      ASSERT_EQ(pending.extent, change.reported);
      if (pending.extent == Extent::rectangles) {
        ASSERT_FALSE(pending.rectangles.empty());
        for (const platform::Rect& r : pending.rectangles) {
          const cv::Rect rect(r.x, r.y, r.width, r.height);
          EXPECT_EQ(rect & change.within, rect) << "told " << rect << ", drawn " << change.within;
        }
        captureParts(window.top, *surface, pending.rectangles);
        EXPECT_EQ(pendingExtent(window.top, *surface), Extent::nothing)
            << "the parts captured are known";
        const cv::Mat parts = pixelsOf(*surface);
        captureForegroundWindow(window.top, *whole);
        const cv::Mat differing = parts != pixelsOf(*whole);
        EXPECT_EQ(cv::countNonZero(differing.reshape(1)), 0) << "the parts make the whole capture";
      } else if (pending.extent == Extent::anything) {
        EXPECT_EQ(pendingExtent(window.top, *surface), Extent::anything)
            << "the change was forgotten";
        captureForegroundWindow(window.top, *surface);
        EXPECT_EQ(pendingExtent(window.top, *surface), Extent::nothing)
            << "a new capture is not trusted";
      }
      XDestroyWindow(desktop.x(), window.top);
    }
  });
}

TEST_F(CaptureRepeat, KnowsOnlyTheLastCaptureIntoTheSameSurface) {
  onWatcherThread([&] {
    platform::Surface* surface = platform::createPixelSurface(screen.width, screen.height);
    platform::Surface* other = platform::createPixelSurface(screen.width, screen.height);
    const TestWindow first = openWindow({40, 30});
    const TestWindow second = openWindow({300, 200});
    EXPECT_EQ(pendingExtent(first.top, *surface), Extent::anything) << "before any capture";

    captureForegroundWindow(first.top, *surface);
    EXPECT_EQ(pendingExtent(second.top, *surface), Extent::anything);
    EXPECT_EQ(pendingExtent(noWindow, *surface), Extent::anything);
    EXPECT_EQ(pendingExtent(first.top, *other), Extent::anything);
    EXPECT_EQ(pendingExtent(first.top, *surface), Extent::nothing);

    captureForegroundWindow(noWindow, *surface);
    EXPECT_EQ(pendingExtent(noWindow, *surface), Extent::nothing) << "white again";
    EXPECT_EQ(pendingExtent(first.top, *surface), Extent::anything);

    captureForegroundWindow(second.top, *surface);
    XDestroyWindow(desktop.x(), second.top);
    XSync(desktop.x(), False);
    EXPECT_EQ(pendingExtent(second.top, *surface), Extent::anything) << "the window is gone";
    // The errors of letting go of the vanished window spoil no later capture.
    captureForegroundWindow(first.top, *surface);
    EXPECT_EQ(pendingExtent(first.top, *surface), Extent::nothing);
  });
}

}  // namespace
}  // namespace quorvane::e2e
