/*
 * Drives the watcher's cycle against a fake desktop and checks what it does to the shared triangle
 * lists and flags. A cycle captures the foreground image, detects triangles and compares both with
 * the previous cycle. Triangles that have gone leave the shown and pending lists at once, while a
 * new detection is stored and its new triangles queued only when the screen held steady. The lists
 * live outside the fixture, so tests seed them directly between cycles to set up a situation.
 */
#include "track/watch_cycle.h"

#include <gtest/gtest.h>

#include <chrono>
#include <opencv2/imgproc.hpp>
#include <thread>

#include "platform/fake/fake_platform.h"
#include "support/fresh_desktop.h"
#include "support/screens.h"
#include "track/shared_state.h"

namespace quorvane {
namespace {

using test::blankScreen;
using test::detected;

// A width that is not a multiple of 4, so surface rows carry padding bytes.
constexpr int width = 203;
constexpr int height = 150;

const std::vector<cv::Point> leftCorners{{50, 10}, {10, 90}, {90, 90}};
const std::vector<cv::Point> rightCorners{{150, 60}, {110, 140}, {190, 140}};

// Each shape is filled separately in black with smoothed edges, so an empty list gives a plain
// blank screen.
cv::Mat screenWith(const std::vector<std::vector<cv::Point>>& shapes) {
  cv::Mat screen = blankScreen(width, height);
  for (const auto& corners : shapes) {
    cv::fillConvexPoly(screen, corners, test::black, cv::LINE_AA);
  }
  return screen;
}

// `count` bytes of a steady screen nudged by one level: no new edge, but a difference the
// stability test counts. They sit at the right end of rows, next to the row padding.
cv::Mat nudged(const cv::Mat& screen, int count) {
  cv::Mat copy = screen.clone();
  constexpr int perRow = 30;
  // Past 30 * 150 = 4500 bytes the row index would run off the image.
  EXPECT_LE(count, perRow * height);
  for (int i = 0; i < count; ++i) {
    const int row = i / perRow;
    // Counts back from the last pixel byte, 608, to 579, which is columns 193 to 202. No corner
    // lies beyond x = 190, so the shapes stay untouched. Each i hits a byte of its own: i = 400
    // gives row 13, byte 598.
    const int byteInRow = width * 3 - 1 - i % perRow;
    copy.ptr(row)[byteInRow] ^= 1;
  }
  return copy;
}

class WatchCycle : public testing::Test {
 protected:
  // Some tests call this again inside a loop to start each case afresh, so whatever a case changes
  // has to be put back here.
  void SetUp() override {
    test::startFreshDesktop(width, height);
    state = makeWatcherState(width, height);
  }

  void cycleWith(const cv::Mat& screen) {
    fake::setForegroundImage(screen);
    watchCycle(state);
  }

  WatcherState state;
  // The order of these members matters: the triangles below are detected from the screens, which
  // must be built first. The expected values thus come from the detector itself, not from the
  // corner constants, and at(0) throws if it finds nothing.
  const cv::Mat left = screenWith({leftCorners});
  const cv::Mat both = screenWith({leftCorners, rightCorners});
  const Triangle leftTriangle = detected(left).at(0);
  const TriangleList bothTriangles = detected(both);
};

// 203 pixels take 609 bytes, rounded up to 612. The equal data pointers show that the image is a
// view of the surface's memory, so a new capture shows in it without a copy.
TEST_F(WatchCycle, CaptureImageSharesThePaddedSurfaceRows) {
  EXPECT_EQ(state.captureImage.step, platform::rowStride(width));
  EXPECT_EQ(state.captureImage.step, 612u);
  EXPECT_EQ(state.captureImage.data, platform::pixelMemory(*state.captureSurface).data);
}

TEST_F(WatchCycle, FirstDetectionIsComparedWithTheBlankSurfaceAndQueuedOnceSteady) {
  ASSERT_EQ(bothTriangles.size(), 2u);
  cycleWith(both);
  EXPECT_TRUE(detectedTriangles.empty()) << "the first capture differs from the blank surface";
  EXPECT_TRUE(pendingTriangles.empty());

  cycleWith(both);
  EXPECT_EQ(detectedTriangles, bothTriangles);
  EXPECT_EQ(pendingTriangles, bothTriangles) << "queued in the detector's order";
  EXPECT_FALSE(detectionBusy);
  EXPECT_FALSE(redrawNeeded);
  // Two cycles ran, and each moved the fake clock on by one pause.
  EXPECT_EQ(fake::ticks(), 2 * watchPauseMs);
}

// Pins the stability limit from both sides: 400 differing bytes still count as steady, 401 do not.
// The blank cycle comes first so that the triangle's own appearance is a large change, which
// leaves the nudged cycle to decide alone.
TEST_F(WatchCycle, AcceptsUpTo400ChangedBytes) {
  struct Case {
    int changedBytes;
    bool accepted;
  };
  for (const Case test : {Case{400, true}, Case{401, false}, Case{0, true}}) {
    SetUp();
    SCOPED_TRACE(test.changedBytes);
    cycleWith(blankScreen(width, height));
    cycleWith(left);  // the triangle appears while the screen changes: discarded
    ASSERT_TRUE(detectedTriangles.empty());
    cycleWith(nudged(left, test.changedBytes));
    const TriangleList expected = test.accepted ? TriangleList{leftTriangle} : TriangleList{};
    EXPECT_EQ(detectedTriangles, expected);
    EXPECT_EQ(pendingTriangles, expected);
  }
}

TEST_F(WatchCycle, AnUnchangedDetectionTouchesNothing) {
  cycleWith(left);
  cycleWith(left);
  ASSERT_EQ(pendingTriangles, TriangleList{leftTriangle});

  // Markers the watcher would overwrite if it reconciled.
  const Triangle stranger{{1, 1}, {2, 2}, {3, 3}};
  pendingTriangles.push_back(stranger);
  detectionBusy = true;
  // 3000 bytes is far over the limit of 400, so the screen counts as changing. The stranger is not
  // in the detection and would be withdrawn if the lists were gone through.
  cycleWith(nudged(left, 3000));  // a changing screen, same triangles

  EXPECT_TRUE(detectionBusy) << "the flag was written";
  EXPECT_FALSE(redrawNeeded);
  EXPECT_EQ(pendingTriangles, (TriangleList{leftTriangle, stranger}));
}

TEST_F(WatchCycle, TheSameTrianglesInAnotherOrderAreAChange) {
  cycleWith(both);
  cycleWith(both);
  // With both triangles already shown and the stored detection reversed, order is the only
  // difference left for the next cycle to find.
  shownTriangles = bothTriangles;
  pendingTriangles.clear();
  detectedTriangles = {bothTriangles[1], bothTriangles[0]};

  cycleWith(both);
  EXPECT_EQ(detectedTriangles, bothTriangles) << "the new order is kept";
  EXPECT_EQ(shownTriangles, bothTriangles) << "nothing vanished";
  EXPECT_TRUE(pendingTriangles.empty()) << "nothing is new";
  EXPECT_FALSE(redrawNeeded);
  EXPECT_FALSE(detectionBusy);
}

TEST_F(WatchCycle, VanishedTrianglesAreWithdrawnEvenWhileTheScreenChanges) {
  cycleWith(left);
  cycleWith(left);
  // The same triangle is listed twice to show that removal does not stop at the first match.
  shownTriangles = {leftTriangle, leftTriangle};
  pendingTriangles = {leftTriangle};

  cycleWith(blankScreen(width, height));  // gone, and thousands of bytes changed
  EXPECT_TRUE(shownTriangles.empty()) << "every copy is withdrawn";
  EXPECT_TRUE(pendingTriangles.empty());
  EXPECT_TRUE(redrawNeeded);
  EXPECT_EQ(detectedTriangles, TriangleList{leftTriangle}) << "the older detection stands";

  cycleWith(left);  // back again: equal to the restored detection, so not queued again
  EXPECT_TRUE(pendingTriangles.empty());
}

TEST_F(WatchCycle, RedrawIsRequestedOnlyForATriangleThatWasShown) {
  struct Case {
    const char* what;
    bool shown;
    bool redrawBefore;
    bool redrawAfter;
  };
  const Case cases[] = {
      {"pending only", false, false, false},
      {"pending only, repaint already requested", false, true, true},
      {"shown", true, false, true},
  };
  for (const Case& test : cases) {
    SetUp();
    SCOPED_TRACE(test.what);
    cycleWith(left);
    cycleWith(left);
    // Two cycles leave the triangle pending and nothing shown, so the swap makes it shown and no
    // longer pending.
    if (test.shown) std::swap(shownTriangles, pendingTriangles);
    redrawNeeded = test.redrawBefore;

    cycleWith(blankScreen(width, height));
    EXPECT_EQ(redrawNeeded, test.redrawAfter);
    EXPECT_TRUE(pendingTriangles.empty());
    EXPECT_TRUE(shownTriangles.empty());
  }
}

// The first empty cycle withdraws the shown triangle although the screen changed. The second sees
// the same white capture again, so only then is the empty detection stored.
TEST_F(WatchCycle, WithNoForegroundWindowEveryTriangleVanishes) {
  cycleWith(left);
  cycleWith(left);
  std::swap(shownTriangles, pendingTriangles);

  cycleWith(cv::Mat());  // no window: the capture is all white
  EXPECT_TRUE(shownTriangles.empty());
  EXPECT_TRUE(redrawNeeded);
  cycleWith(cv::Mat());
  EXPECT_TRUE(detectedTriangles.empty()) << "a steady empty screen is accepted";
}

TEST_F(WatchCycle, TheOverlayIsNeverWatchedEvenWhenActive) {
  fake::setOverlayInFront(true);
  // Two equal cycles would be enough to queue the triangle if this image were watched.
  cycleWith(left);
  cycleWith(left);
  EXPECT_TRUE(detectedTriangles.empty()) << "the overlay's own image was taken for a window's";
  EXPECT_TRUE(pendingTriangles.empty());
}

TEST_F(WatchCycle, ReconciliationWaitsForASpanUnderWay) {
  cycleWith(left);
  // Holding the guard plays the renderer in the middle of its work. The screen is already steady
  // by the thread's cycle, so the guard is all that keeps the triangle from being queued.
  std::unique_lock rendererSpan(overlayGuard);
  std::thread watcher([&] { cycleWith(left); });
  while (fake::captureCount() < 2) std::this_thread::yield();
  // The second capture shows that the thread's cycle has begun, but not that it has reached the
  // lists. The pause gives it time to get there and block.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // Reading the list here is sound because this thread holds the guard. The check must stay
  // non-fatal: an ASSERT would return with the thread still joinable, and its destructor would end
  // the program.
  EXPECT_TRUE(pendingTriangles.empty()) << "queued while another span held the lists";
  // Must come before the join, since the watcher cannot finish while the guard is held.
  rendererSpan.unlock();
  watcher.join();
  EXPECT_EQ(pendingTriangles, TriangleList{leftTriangle});
}

}  // namespace
}  // namespace quorvane
