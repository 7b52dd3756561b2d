// Any X client may move, resize, unmap, lower or reshape an override-redirect window such as
// Quorvane's overlay. Quorvane puts it back, and the next picture lands on its triangle.

#include <chrono>
#include <functional>
#include <random>
#include <string>
#include <thread>

// Google Test and OpenCV before Xlib, whose macros (None, Bool, Status) clash with them.
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "desktop_session.h"
#include "support/screen_checks.h"
// After the above: Xlib's headers.
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>

namespace quorvane::e2e {
namespace {

const cv::Size screen{1280, 800};
const cv::Size imageSize{760, 400};
// Two triangles that share no pixel: the window shows one, then the other, so that every
// round needs a new picture.
const Corners leftTriangle{{190, 40}, {30, 360}, {350, 360}};
const Corners rightTriangle{{570, 40}, {410, 360}, {730, 360}};

// Over the whole monitor, mapped, under no window that the window manager stacks, and letting every
// click through; an empty string when so, else what is wrong.
std::string whatIsWrongWith(Display* display, Window overlay) {
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(display, overlay, &attributes)) return "gone";
  if (attributes.x > 0 || attributes.y > 0 || attributes.x + attributes.width < screen.width ||
      attributes.y + attributes.height < screen.height || attributes.border_width != 0)
    return "not over the monitor";
  if (attributes.map_state != IsViewable) return "not mapped";
  int count = 0;
  int ordering = 0;
  XRectangle* input = XShapeGetRectangles(display, overlay, ShapeInput, &count, &ordering);
  if (input != nullptr) XFree(input);
  if (count != 0) return "catches clicks";
  Window root = None;
  Window parent = None;
  Window* children = nullptr;
  unsigned int childCount = 0;
  XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &childCount);
  std::string wrong;
  bool above = false;
  for (unsigned int i = 0; i < childCount; ++i) {
    if (children[i] == overlay) {
      above = true;
      continue;
    }
    XWindowAttributes other;
    if (above && XGetWindowAttributes(display, children[i], &other) &&
        other.map_state == IsViewable && !other.override_redirect)
      wrong = "under a managed window";
  }
  if (children != nullptr) XFree(children);
  return wrong;
}

struct Disturbance {
  const char* what;
  std::function<void(Display*, Window)> make;
};

const Disturbance disturbances[] = {
    {"moved", [](Display* d, Window w) { XMoveWindow(d, w, 200, 150); }},
    {"resized", [](Display* d, Window w) { XResizeWindow(d, w, 300, 200); }},
    {"moved and resized off the screen",
     [](Display* d, Window w) { XMoveResizeWindow(d, w, -500, 900, 100, 100); }},
    {"given a border", [](Display* d, Window w) { XSetWindowBorderWidth(d, w, 7); }},
    {"unmapped", [](Display* d, Window w) { XUnmapWindow(d, w); }},
    {"lowered", [](Display* d, Window w) { XLowerWindow(d, w); }},
    {"reshaped to a corner",
     [](Display* d, Window w) {
       XRectangle corner{0, 0, 50, 50};
       XShapeCombineRectangles(d, w, ShapeBounding, 0, 0, &corner, 1, ShapeSet, Unsorted);
     }},
    {"made to catch clicks",
     [](Display* d, Window w) {
       XRectangle all{0, 0, static_cast<unsigned short>(screen.width),
                      static_cast<unsigned short>(screen.height)};
       XShapeCombineRectangles(d, w, ShapeInput, 0, 0, &all, 1, ShapeSet, Unsorted);
     }},
};

class OverlayGuard : public testing::Test {
 protected:
  void SetUp() override {
    window = desktop.openWindow("triangles", imageWith({leftTriangle}, imageSize), {100, 100});
    desktop.activate(window);
    origin = screenOrigin(desktop.x(), window);
    quorvane = desktop.run({QUORVANE_PROGRAM}, {"SDL_AUDIODRIVER=dummy"});
    ASSERT_TRUE(showsExactly(leftTriangle, 30s)) << "no picture to begin with";
    overlay = test::topLevelOfClass(desktop.x(), "quorvaneWindow");
    ASSERT_NE(overlay, None);
  }

  void TearDown() override { EXPECT_EQ(desktop.stop(quorvane, SIGTERM), 0); }

  // A picture on the triangle, and picture ink nowhere else.
  bool showsExactly(const Corners& triangle, std::chrono::milliseconds limit) {
    const Corners onScreen = shifted(triangle, origin);
    return desktop.waitForScreen(
        [&](const cv::Mat& s) { return covered(s, onScreen) && strayInk(s, {onScreen}) == 0; },
        limit);
  }

  bool putBack(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!whatIsWrongWith(desktop.x(), overlay).empty()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(50ms);
    }
    return true;
  }

  // The window shows the other triangle, which must get a picture of its own, exactly on it.
  void showOtherTriangle() {
    shown = shown == &leftTriangle ? &rightTriangle : &leftTriangle;
    desktop.setBackground(window, imageWith({*shown}, imageSize));
  }

  DesktopSession desktop{{.screen = screen}};
  Window window = None;
  Window overlay = None;
  cv::Point origin;
  Child quorvane;
  const Corners* shown = &leftTriangle;
};

TEST_F(OverlayGuard, PutsItselfBackAfterEachChangeOfAnotherClient) {
  for (const Disturbance& disturbance : disturbances) {
    SCOPED_TRACE(disturbance.what);
    disturbance.make(desktop.x(), overlay);
    XSync(desktop.x(), False);
    EXPECT_TRUE(putBack(5s)) << whatIsWrongWith(desktop.x(), overlay);
    EXPECT_TRUE(showsExactly(*shown, 10s)) << "the picture there is not shown as it was";
    showOtherTriangle();
    EXPECT_TRUE(showsExactly(*shown, 15s)) << "the next picture did not land on its triangle";
  }
}

TEST_F(OverlayGuard, PutsItselfBackAfterManyChangesAtSpeed) {
  std::mt19937 random(5);
  for (int i = 0; i < 200; ++i) {
    const Disturbance& disturbance = disturbances[random() % std::size(disturbances)];
    disturbance.make(desktop.x(), overlay);
    if (i % 20 == 0) XSync(desktop.x(), False);
  }
  XSync(desktop.x(), False);
  EXPECT_TRUE(putBack(10s)) << whatIsWrongWith(desktop.x(), overlay);
  showOtherTriangle();
  EXPECT_TRUE(showsExactly(*shown, 15s)) << "the next picture did not land on its triangle";
}

}  // namespace
}  // namespace quorvane::e2e
