// The watch cycle, which captures only where the desktop says the window changed, skips the
// detector when a capture repeats the one before (told so by the desktop, or finding it so) and
// otherwise redoes its work only where the capture changed, against the cycle written out step
// by step with the straightforward detector: the same lists and flags after every cycle.

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>
#include <random>

#include "platform/fake/fake_platform.h"
#include "support/calling_thread.h"
#include "support/reference_detector.h"
#include "support/screens.h"
#include "track/shared_state.h"
#include "track/watch_cycle.h"

namespace quorvane {
namespace {

using WatchCycleEquivalence = test::InCallingThread;

constexpr int width = 203;
constexpr int height = 150;

struct Lists {
  TriangleList detected, pending, shown;
  bool busy = false, redraw = false;
  bool operator==(const Lists&) const = default;
};

// Every step as written: copy the frame, capture, detect, compare, reconcile.
struct PlainWatcher {
  Lists lists;
  cv::Mat surface = test::blankScreen(width, height);
  cv::Mat previousFrame;

  void cycle(const cv::Mat& windowImage) {
    previousFrame = surface.clone();
    surface.setTo(test::white);
    if (!windowImage.empty())
      windowImage.copyTo(surface(cv::Rect(0, 0, windowImage.cols, windowImage.rows)));
    const TriangleList previousTriangles = lists.detected;
    reference::detectTriangles(surface, lists.detected);
    if (previousTriangles == lists.detected) return;
    for (const Triangle& t : previousTriangles) {
      if (findTriangle(lists.detected, t)) continue;
      if (!lists.redraw) lists.redraw = findTriangle(lists.shown, t).has_value();
      removeTriangle(lists.shown, t);
      removeTriangle(lists.pending, t);
    }
    const cv::Mat difference = previousFrame != surface;
    if (cv::countNonZero(difference.reshape(1)) > 400) {
      lists.detected = previousTriangles;
      return;
    }
    for (const Triangle& u : lists.detected) {
      if (!findTriangle(previousTriangles, u)) lists.pending.push_back(u);
    }
  }
};

Lists sharedLists() {
  return {detectedTriangles, pendingTriangles, shownTriangles, detectionBusy, redrawNeeded};
}

// What the renderer would do between two cycles, applied alike to both.
void renderBetween(Lists& lists, int step) {
  if (step % 3 == 0 && !lists.pending.empty()) {
    lists.shown.push_back(lists.pending.back());
    lists.pending.pop_back();
  }
  if (step % 5 == 0) lists.redraw = false;
}

void store(const Lists& lists) {
  detectedTriangles = lists.detected;
  pendingTriangles = lists.pending;
  shownTriangles = lists.shown;
  detectionBusy = lists.busy;
  redrawNeeded = lists.redraw;
}

// The renderer's turn after a step: the same on the step-by-step watcher's lists and on the
// shared ones, which then hold the result.
void renderAfter(PlainWatcher& plain, int step) {
  renderBetween(plain.lists, step);
  Lists shared = sharedLists();
  renderBetween(shared, step);
  store(shared);
}

// A desktop with no window yet, empty lists, and a watcher that has seen nothing.
WatcherState startedWatcher() {
  fake::reset();
  store({});
  screenWidth = width;
  screenHeight = height;
  return makeWatcherState(width, height);
}

// What a whole capture of `windowImage` gives.
cv::Mat captureOf(const cv::Mat& windowImage) {
  cv::Mat capture = test::blankScreen(width, height);
  if (!windowImage.empty())
    windowImage.copyTo(capture(cv::Rect(0, 0, windowImage.cols, windowImage.rows)));
  return capture;
}

// What a desktop that tracks drawing would report: a rectangle around every change, now and
// then larger than it, or two rectangles that split it.
platform::PendingChange reportedChange(const cv::Mat& before, const cv::Mat& after,
                                       std::mt19937& random) {
  cv::Mat differing;
  cv::cvtColor(before != after, differing, cv::COLOR_BGR2GRAY);
  cv::Rect box = cv::boundingRect(differing);
  platform::PendingChange change{platform::PendingChange::Extent::rectangles, {}};
  if (box.empty()) return change;
  if (random() % 3 == 0) {
    box = cv::Rect(box.x - 5, box.y - 3, box.width + 12, box.height + 7) &
          cv::Rect(0, 0, width, height);
  }
  if (random() % 3 == 0 && box.height > 1) {
    const int split = box.height / 2;
    change.rectangles.push_back({box.x, box.y, box.width, split});
    change.rectangles.push_back({box.x, box.y + split, box.width, box.height - split});
  } else {
    change.rectangles.push_back({box.x, box.y, box.width, box.height});
  }
  return change;
}

TEST_F(WatchCycleEquivalence, SkippingTheDetectorOnRepeatedCapturesChangesNothing) {
  for (unsigned seed = 1; seed <= 12; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 random(seed);
    // A few screens shown in runs: repeats, small nudges, big changes, no window at all.
    std::vector<cv::Mat> screens;
    for (int i = 0; i < 4; ++i) {
      cv::Mat screen = test::blankScreen(width, height);
      const int size = 30 + 12 * i;
      cv::fillConvexPoly(
          screen,
          std::vector<cv::Point>{
              {20 + 40 * i, 10}, {10 + 40 * i, 10 + 2 * size}, {40 + 40 * i + size, 20 + size}},
          test::black, cv::LINE_AA);
      screens.push_back(screen);
    }
    screens.push_back(test::randomScreen(seed)(cv::Rect(0, 0, 0, 0)));  // no window
    // A caret that blinks beside a triangle, and one that blinks across its corner.
    for (const cv::Point caret : {cv::Point(150, 40), cv::Point(44, 60)}) {
      cv::Mat blinking = screens[1].clone();
      cv::rectangle(blinking, caret, caret + cv::Point(3, 14), test::black, cv::FILLED);
      screens.push_back(blinking);
    }
    WatcherState watcher = startedWatcher();
    PlainWatcher plain;

    cv::Mat lastCapture = captureOf(cv::Mat());
    for (int step = 0; step < 60; ++step) {
      const int scene = std::uniform_int_distribution<int>(0, 8)(random) % screens.size();
      cv::Mat windowImage = screens[scene].clone();
      if (!windowImage.empty() && random() % 4 == 0) windowImage.at<cv::Vec3b>(140, 200)[0] ^= 1;
      const int repeats = 1 + random() % 3;
      for (int again = 0; again < repeats; ++again) {
        fake::setForegroundImage(windowImage);
        // Half the repeats the desktop itself reports; the others the cycle finds by comparing.
        // The rest of the time it tells where the window changed, or that it cannot tell.
        const cv::Mat capture = captureOf(windowImage);
        if (again > 0 && step % 2 == 0) {
          fake::setPendingChange({platform::PendingChange::Extent::nothing, {}});
        } else if (step % 3 != 0 && step > 0) {
          fake::setPendingChange(reportedChange(lastCapture, capture, random));
        } else {
          fake::setPendingChange({});
        }
        lastCapture = capture;
        watchCycle(watcher);
        plain.cycle(windowImage);
        ASSERT_TRUE(sharedLists() == plain.lists) << "step " << step;
      }
      renderAfter(plain, step);
    }
  }
}

// The edges the watcher's detector keeps, against those of a detector that sees the capture
// afresh: a change told wrong leaves them apart, even where no triangle shows it.
testing::AssertionResult edgesAsAfresh(const WatcherState& watcher) {
  TriangleDetector afresh;
  TriangleList triangles;
  redetectTriangles(afresh, watcher.captureImage, ImageChange{}, triangles);
  const int states = cv::countNonZero(watcher.detector.edges.states != afresh.edges.states);
  const int large = cv::countNonZero(watcher.detector.edges.large != afresh.edges.large);
  if (states == 0 && large == 0) return testing::AssertionSuccess();
  return testing::AssertionFailure()
         << states << " pixel states and " << large << " large-edge pixels differ";
}

// A terminal or a page that scrolls: the window shows a part of a long document that moves
// up and down, lines of text and triangles with it, while a status line and a side panel with
// a triangle stay put. That triangle is found from the first steady capture on, so the watcher
// detects in every later cycle, scrolls included.
TEST_F(WatchCycleEquivalence, ScrollingMatchesTheStepByStepCycle) {
  cv::Mat document = test::blankScreen(width, 700);
  std::mt19937 random(7);
  for (int y = 14; y < document.rows; y += 15) {
    cv::putText(document, "line " + std::to_string(y) + " of scrolling text", {4, y},
                cv::FONT_HERSHEY_PLAIN, 0.9, test::black, 1, cv::LINE_AA);
  }
  for (int y = 60; y + 80 < document.rows; y += 130) {
    const int x = 40 + static_cast<int>(random() % 50);
    cv::fillConvexPoly(document, std::vector<cv::Point>{{x, y}, {x - 35, y + 70}, {x + 40, y + 65}},
                       cv::Scalar(30, 30, 160), cv::LINE_AA);
  }
  WatcherState watcher = startedWatcher();
  PlainWatcher plain;
  cv::Mat lastCapture = captureOf(cv::Mat());
  int top = 0;
  int moves = 0;
  int detecting = 0;
  for (int step = 0; step < 80; ++step) {
    if (step % 4 != 3) top = std::clamp(top + static_cast<int>(random() % 61) - 30, 0, 540);
    cv::Mat windowImage = document(cv::Rect(0, top, width, 140)).clone();
    cv::rectangle(windowImage, cv::Rect(138, 0, width - 138, 128), test::white, cv::FILLED);
    cv::fillConvexPoly(windowImage, std::vector<cv::Point>{{170, 8}, {142, 110}, {200, 100}},
                       cv::Scalar(160, 60, 30), cv::LINE_AA);
    cv::rectangle(windowImage, cv::Rect(0, 128, width, 12), cv::Scalar(200, 200, 200), cv::FILLED);
    cv::putText(windowImage, "status " + std::to_string(step / 8 % 3), {4, 138},
                cv::FONT_HERSHEY_PLAIN, 0.8, test::black, 1, cv::LINE_8);
    const cv::Mat capture = captureOf(windowImage);
    fake::setForegroundImage(windowImage);
    fake::setPendingChange(step % 5 == 0 ? platform::PendingChange{}
                                         : reportedChange(lastCapture, capture, random));
    lastCapture = capture;
    moves += watchCycle(watcher).move.has_value();
    detecting += !detectedTriangles.empty();
    plain.cycle(windowImage);
    ASSERT_TRUE(sharedLists() == plain.lists) << "step " << step;
    if (watcher.deferredChange.empty()) {
      ASSERT_TRUE(edgesAsAfresh(watcher)) << "step " << step;
    }
    renderAfter(plain, step);
  }
  EXPECT_GT(detecting, 60) << "the side panel's triangle was not found";
  EXPECT_GT(moves, 20) << "the scrolls were not taken for moves";
}

// A terminal that pours text: the screen changes in every cycle, and while nothing is
// detected the watcher puts its detections off. Between pours the text scrolls by a line, a
// triangle turns up among the text (first while the text still pours), or the screen rests;
// the detector, told afterwards where the captures changed meanwhile, must find exactly what
// a detection afresh finds. A dotted line at the right edge now and then moves down a row: a
// move that changes few enough bytes for the detection to be taken, yet is no move of the
// detector's image after a pour.
TEST_F(WatchCycleEquivalence, PuttingDetectionsOffWhileTextPoursMatchesTheStepByStepCycle) {
  std::mt19937 random(11);
  const auto pouredText = [&random] {
    cv::Mat text = test::blankScreen(width, 140);
    for (int y = 12; y < text.rows; y += 13) {
      std::string line;
      for (int i = 0; i < 24; ++i) line += static_cast<char>('!' + random() % 90);
      cv::putText(text, line, {2, y}, cv::FONT_HERSHEY_PLAIN, 0.8, test::black, 1, cv::LINE_8);
    }
    return text;
  };
  WatcherState watcher = startedWatcher();
  PlainWatcher plain;
  cv::Mat lastCapture = captureOf(cv::Mat());
  cv::Mat windowImage = pouredText();
  int dotsTop = 0;
  const auto drawDots = [&dotsTop](cv::Mat& image) {
    image(cv::Rect(196, 0, 7, image.rows)).setTo(test::white);
    for (int y = dotsTop; y < dotsTop + 40; y += 3)
      image(cv::Rect(198, y, 2, 1)).setTo(test::black);
  };
  int deferred = 0;
  int caughtUp = 0;
  for (int step = 0; step < 90; ++step) {
    switch (random() % 7) {
      case 0:
      case 1:
        windowImage = pouredText();
        break;
      case 2: {  // a scroll by a line and a half, the new rows at the bottom
        cv::Mat scrolled = test::blankScreen(width, 140);
        windowImage(cv::Rect(0, 19, width, 121)).copyTo(scrolled(cv::Rect(0, 0, width, 121)));
        windowImage = scrolled;
        break;
      }
      case 3: {
        const int x = 30 + static_cast<int>(random() % 120);
        const int y = static_cast<int>(random() % 50);
        cv::fillConvexPoly(windowImage,
                           std::vector<cv::Point>{{x, y}, {x - 28, y + 60}, {x + 34, y + 55}},
                           cv::Scalar(40, 40, 170), cv::LINE_AA);
        break;
      }
      case 4:
        dotsTop = (dotsTop + 1) % 60;
        break;
      default:  // the screen rests
        break;
    }
    drawDots(windowImage);
    const cv::Mat capture = captureOf(windowImage);
    fake::setForegroundImage(windowImage);
    fake::setPendingChange(step % 4 == 0 ? platform::PendingChange{}
                                         : reportedChange(lastCapture, capture, random));
    lastCapture = capture;
    const bool behind = !watcher.deferredChange.empty();
    watchCycle(watcher);
    plain.cycle(windowImage);
    ASSERT_TRUE(sharedLists() == plain.lists) << "step " << step;
    if (watcher.deferredChange.empty()) {
      ASSERT_TRUE(edgesAsAfresh(watcher)) << "step " << step;
      caughtUp += behind;
    } else {
      ++deferred;
    }
    renderAfter(plain, step);
  }
  EXPECT_GT(deferred, 10) << "no detection was put off";
  EXPECT_GT(caughtUp, 3) << "the detector seldom caught up after a pour";
}

}  // namespace
}  // namespace quorvane
