// The X11 backend's capture and its repeat check, called the way the watcher calls them, on a
// real X server without a window manager.

#include <stdlib.h>

#include <functional>
#include <thread>

// Google Test and OpenCV before Xlib, whose macros (None, Bool, Status) clash with them.
#include <gtest/gtest.h>

#include "desktop_session.h"
#include "platform/x11/x11_backend.h"

namespace quorvane::e2e {
namespace {

using platform::captureForegroundWindow;
using platform::captureWouldRepeat;
using platform::noWindow;

const cv::Size screen{640, 480};

// A top-level window holding a child window the way a frame holds its client; both have a
// background of None, so that nothing but the test's own drawing paints them.
struct TestWindow {
  Window top = None;
  Window child = None;
};

void fill(Display* display, Window window, unsigned long colour) {
  const GC gc = XCreateGC(display, window, 0, nullptr);
  XSetForeground(display, gc, colour);
  XFillRectangle(display, window, gc, 0, 0, 1000, 1000);
  XFreeGC(display, gc);
  XSync(display, False);
}

class CaptureRepeat : public testing::Test {
 protected:
  CaptureRepeat() {
    // What start-up does for the watcher: its connection finds this server, failed requests are
    // recorded for the capture to look at, every top-level window keeps its image off-screen.
    setenv("DISPLAY", desktop.displayName().c_str(), 1);
    x11::installErrorHandlers();
    x11::redirectForCapture(desktop.x());
    x11::desktop.monitor = x11::Rect{0, 0, screen.width, screen.height};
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
};

TEST_F(CaptureRepeat, RepeatsUntilTheWindowChanges) {
  const Change changes[] = {
      {"drawing into it", [](Display* d, const TestWindow& w) { fill(d, w.top, 0x204060); }},
      {"drawing into its child", [](Display* d, const TestWindow& w) { fill(d, w.child, 0x10); }},
      {"moving it",
       [](Display* d, const TestWindow& w) {
         XMoveWindow(d, w.top, 300, 200);
         XSync(d, False);
       }},
      {"resizing it",
       [](Display* d, const TestWindow& w) {
         XResizeWindow(d, w.top, 210, 150);
         XSync(d, False);
       }},
      // Nothing paints a window whose background is None, yet it gets a fresh image.
      {"unmapping and mapping it again",
       [](Display* d, const TestWindow& w) {
         XUnmapWindow(d, w.top);
         XMapWindow(d, w.top);
         XSync(d, False);
       }},
  };
  onWatcherThread([&] {
    platform::Surface* surface = platform::createPixelSurface(screen.width, screen.height);
    for (const Change& change : changes) {
      SCOPED_TRACE(change.what);
      const TestWindow window = openWindow({40, 30});
      captureForegroundWindow(window.top, *surface);
      EXPECT_TRUE(captureWouldRepeat(window.top, *surface));
      EXPECT_TRUE(captureWouldRepeat(window.top, *surface));

      change.make(desktop.x(), window);
      EXPECT_FALSE(captureWouldRepeat(window.top, *surface));
      EXPECT_FALSE(captureWouldRepeat(window.top, *surface)) << "the change was forgotten";

      captureForegroundWindow(window.top, *surface);
      EXPECT_TRUE(captureWouldRepeat(window.top, *surface)) << "a new capture is not trusted";
      XDestroyWindow(desktop.x(), window.top);
    }
  });
}

TEST_F(CaptureRepeat, RepeatsOnlyTheLastCaptureIntoTheSameSurface) {
  onWatcherThread([&] {
    platform::Surface* surface = platform::createPixelSurface(screen.width, screen.height);
    platform::Surface* other = platform::createPixelSurface(screen.width, screen.height);
    const TestWindow first = openWindow({40, 30});
    const TestWindow second = openWindow({300, 200});
    EXPECT_FALSE(captureWouldRepeat(first.top, *surface)) << "before any capture";

    captureForegroundWindow(first.top, *surface);
    EXPECT_FALSE(captureWouldRepeat(second.top, *surface));
    EXPECT_FALSE(captureWouldRepeat(noWindow, *surface));
    EXPECT_FALSE(captureWouldRepeat(first.top, *other));
    EXPECT_TRUE(captureWouldRepeat(first.top, *surface));

    captureForegroundWindow(noWindow, *surface);
    EXPECT_TRUE(captureWouldRepeat(noWindow, *surface)) << "white again";
    EXPECT_FALSE(captureWouldRepeat(first.top, *surface));

    captureForegroundWindow(second.top, *surface);
    XDestroyWindow(desktop.x(), second.top);
    XSync(desktop.x(), False);
    EXPECT_FALSE(captureWouldRepeat(second.top, *surface)) << "the window is gone";
    // The errors of letting go of the vanished window spoil no later capture.
    captureForegroundWindow(first.top, *surface);
    EXPECT_TRUE(captureWouldRepeat(first.top, *surface));
  });
}

}  // namespace
}  // namespace quorvane::e2e
