/*
 * Drives the renderer through whole reveal periods on the fake platform, whose clock, call log,
 * sound and window image the tests read back. Each test sets the shared state (pendingTriangles,
 * shownTriangles, redrawNeeded, detectionBusy) as a watcher would leave it, runs a period and
 * checks what was drawn, sounded and moved between the lists. Changes in the middle of a period
 * come from a pause hook that acts at a chosen fake tick. The fixture starts a fresh desktop
 * before it makes the renderer state, so every test begins with the overlay just shown.
 */
#include "render/render_cycle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <opencv2/imgproc.hpp>

#include "platform/fake/fake_platform.h"
#include "render/picture.h"
#include "support/fresh_desktop.h"
#include "support/overlay_check.h"
#include "track/shared_state.h"

namespace quorvane {
namespace {

using fake::Call;

// At three bytes a pixel, a row of 203 pixels takes 609 bytes, not a multiple of four, so a stride
// padded to such a boundary differs from the plain row length.
constexpr int width = 203;
constexpr int height = 150;

const Triangle left{{50, 10}, {10, 90}, {90, 90}};
const Triangle right{{150, 60}, {110, 140}, {190, 140}};
const Triangle overLeft{{70, 20}, {30, 110}, {120, 100}};  // covers much of `left`

// The log is not emptied between periods, so a count covers everything since the last start().
int countOf(Call call) {
  const std::vector<Call> calls = fake::calls();
  return static_cast<int>(std::count(calls.begin(), calls.end(), call));
}

class RenderCycle : public testing::Test {
 protected:
  void SetUp() override { start(0); }

  // Kept apart from SetUp so that a test can begin again at another tick count.
  void start(std::uint32_t ticks) {
    test::startFreshDesktop(width, height, ticks);
    state = makeRendererState(fake::overlay, width, height);
  }

  // The picture of `triangle` alone, as the overlay would show it.
  cv::Mat pictureOn(const Triangle& triangle) {
    // The pixels start out unset, so compare only points that lie inside the triangle.
    cv::Mat image(height, width, CV_8UC3);
    placePicture(image, triangle, state.pictureImage, state.sourceTriangle);
    return image;
  }

  RendererState state;
};

TEST_F(RenderCycle, SetUpShowsAnAllWhiteOverlay) {
  EXPECT_EQ(fake::calls(), std::vector<Call>{Call::showWindow});
  EXPECT_EQ(test::nonWhitePixels(fake::windowImage()), 0);
  EXPECT_EQ(test::nonWhitePixels(fake::surfaceImage(*state.backBuffer)), 0);
  EXPECT_EQ(state.warpImage.step, platform::rowStride(width));
  // warpImage must be a view of the surface's own memory: with a buffer of its own, what is warped
  // into it would never reach the surface.
  EXPECT_EQ(state.warpImage.data, platform::pixelMemory(*state.warpSurface).data);
}

TEST_F(RenderCycle, APeriodWithNothingPendingDrawsAndSoundsNothing) {
  runRevealPeriod(state);
  EXPECT_EQ(fake::calls(), std::vector<Call>{Call::showWindow});
  EXPECT_EQ(fake::ticks(), revealPeriodMs) << "twelve polls of 100 ms";
}

TEST_F(RenderCycle, RevealsTheNewestPendingTriangleFirstOnePerPeriod) {
  // The newest triangle is at the back of the list, so right goes first and left waits for the
  // next period.
  pendingTriangles = {left, right};

  runRevealPeriod(state);
  EXPECT_EQ(shownTriangles, TriangleList{right});
  EXPECT_EQ(pendingTriangles, TriangleList{left});
  EXPECT_EQ(countOf(Call::startSound), 1);
  EXPECT_TRUE(test::showsExactly(fake::windowImage(), {right}));

  runRevealPeriod(state);
  EXPECT_EQ(shownTriangles, (TriangleList{right, left}));
  EXPECT_TRUE(pendingTriangles.empty());
  EXPECT_EQ(countOf(Call::startSound), 2) << "every reveal restarts the sound";
  EXPECT_TRUE(test::showsExactly(fake::windowImage(), {right, left}));
}

TEST_F(RenderCycle, TheSoundStartsBeforeThePictureIsDrawn) {
  pendingTriangles = {left};
  runRevealPeriod(state);
  // Comparing the whole log pins the order and also rules out any further call.
  EXPECT_EQ(fake::calls(),
            (std::vector<Call>{Call::showWindow, Call::startSound, Call::copyKeyedToWindow}));
}

TEST_F(RenderCycle, ATriangleWithdrawnDuringThePeriodIsNotRevealed) {
  pendingTriangles = {left};
  fake::setPauseHook([](std::uint32_t) {
    // Halfway through the 1200 ms. The triangle to reveal must therefore be picked after the wait;
    // one picked at the start of the period would still appear.
    if (fake::ticks() == 600) {
      const std::lock_guard reconciliation(overlayGuard);
      removeTriangle(pendingTriangles, left);
    }
  });
  runRevealPeriod(state);
  EXPECT_TRUE(shownTriangles.empty());
  EXPECT_EQ(countOf(Call::startSound), 0);
  EXPECT_EQ(test::nonWhitePixels(fake::windowImage()), 0);
}

TEST_F(RenderCycle, RepaintWaitsUntilThePollFindsTheWatcherIdle) {
  pendingTriangles = {left};
  runRevealPeriod(state);
  shownTriangles.clear();  // withdrawn by a watcher that is still reconciling
  redrawNeeded = true;
  detectionBusy = true;

  // Stays -1 if the hook never reaches its tick, so the check for 0 below also proves that the
  // hook ran.
  int repaintsWhileBusy = -1;
  fake::setPauseHook([&](std::uint32_t) {
    // The clock began at 0 and the first period used up revealPeriodMs, so this is 500 ms into the
    // second one.
    if (fake::ticks() == revealPeriodMs + 500) {
      repaintsWhileBusy = countOf(Call::copyWholeToWindow);
      detectionBusy = false;
    }
  });
  runRevealPeriod(state);
  EXPECT_EQ(repaintsWhileBusy, 0);
  EXPECT_EQ(countOf(Call::copyWholeToWindow), 1) << "repainted once the watcher was idle";
  EXPECT_FALSE(redrawNeeded);
}

TEST_F(RenderCycle, AnEmptyRepaintClearsTheOverlayAndStopsTheSound) {
  pendingTriangles = {left};
  runRevealPeriod(state);
  // Without a sound playing here, the check that it has stopped would prove nothing.
  ASSERT_TRUE(fake::soundPlaying());

  shownTriangles.clear();
  redrawNeeded = true;
  runRevealPeriod(state);
  EXPECT_EQ(test::nonWhitePixels(fake::windowImage()), 0);
  EXPECT_FALSE(fake::soundPlaying());
  EXPECT_FALSE(redrawNeeded);
}

TEST_F(RenderCycle, ARepaintThatLeavesAPictureKeepsTheSound) {
  pendingTriangles = {left, right};
  runRevealPeriod(state);
  runRevealPeriod(state);

  // One picture remains, so the repaint must erase right without stopping the sound that belongs
  // to left.
  removeTriangle(shownTriangles, right);
  redrawNeeded = true;
  runRevealPeriod(state);
  EXPECT_TRUE(test::showsExactly(fake::windowImage(), {left}));
  EXPECT_EQ(countOf(Call::stopSound), 0);
  EXPECT_TRUE(fake::soundPlaying());
}

TEST_F(RenderCycle, ARevealLeavesTheRepaintRequestAsItWas) {
  for (const bool requested : {false, true}) {
    pendingTriangles = {left};
    redrawNeeded = requested;
    // Called directly, because the polls of a whole period would carry out the repaint and clear
    // the request.
    revealNext(state);
    EXPECT_EQ(redrawNeeded, requested);
  }
}

TEST_F(RenderCycle, LaterPicturesLieOnTop) {
  // After a reveal, the newest picture covers the older one.
  pendingTriangles = {overLeft, left};
  runRevealPeriod(state);
  runRevealPeriod(state);
  ASSERT_EQ(shownTriangles, (TriangleList{left, overLeft}));
  const cv::Mat onTop = pictureOn(overLeft);
  // At y = 70, left spans x from 20 to 80 and overLeft from about 48 to 101, so x = 65 is in both.
  const cv::Point shared(65, 70);  // inside both triangles
  // If both pictures had the same colour at this point, the comparisons below could not tell which
  // one is on top.
  ASSERT_NE(onTop.at<cv::Vec3b>(shared), pictureOn(left).at<cv::Vec3b>(shared));
  EXPECT_EQ(fake::windowImage().at<cv::Vec3b>(shared), onTop.at<cv::Vec3b>(shared));

  // After a repaint, the order of shownTriangles decides.
  shownTriangles = {overLeft, left};
  redrawNeeded = true;
  runRevealPeriod(state);
  EXPECT_EQ(fake::windowImage().at<cv::Vec3b>(shared), pictureOn(left).at<cv::Vec3b>(shared));
}

TEST_F(RenderCycle, PeriodsMeasureElapsedTimeAcrossTheTickCountWrap) {
  // The second start is 450 below the maximum: after four polls the count is 50 below it, and the
  // fifth wraps it to 49. The third start wraps at the first poll, to 99. A deadline computed as
  // start + 1200 would wrap to 749 in the second case and seem to have passed at once; the
  // unsigned difference still gives twelve polls.
  for (const std::uint32_t startTicks : {0u, std::numeric_limits<std::uint32_t>::max() - 450,
                                         std::numeric_limits<std::uint32_t>::max()}) {
    // Starting afresh also empties shownTriangles, or the pictures of earlier rounds would add to
    // the single left expected below.
    start(startTicks);
    pendingTriangles = {left};
    int polls = 0;
    fake::setPauseHook([&](std::uint32_t) { ++polls; });
    runRevealPeriod(state);
    EXPECT_EQ(polls, 12) << startTicks;
    EXPECT_EQ(shownTriangles, TriangleList{left}) << startTicks;
  }
}

}  // namespace
}  // namespace quorvane
