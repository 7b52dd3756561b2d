// The Wayland overlay on a real KWin: what it shows in the compositor's own screenshots of
// the workspace, and what it leaves to the window beneath it (the picture where the overlay is
// white, the keyboard focus and the clicks).

#include <gtest/gtest.h>
#include <wayland-client.h>

#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <string>

#include "kwin_session.h"
#include "platform/wayland/wayland_overlay.h"
#include "support/test_window.h"

namespace quorvane::kwin {
namespace {

const cv::Scalar windowColour{40, 160, 60};

cv::Mat whiteFrame(cv::Size size) {
  return cv::Mat(size, CV_8UC3, cv::Scalar::all(255));
}

// What the screen shows with `frame` over `beneath`: the frame wherever it is not exactly
// white.
cv::Mat composite(const cv::Mat& beneath, const cv::Mat& frame) {
  cv::Mat screen = beneath.clone();
  cv::Mat notWhite;
  cv::inRange(frame, cv::Scalar::all(255), cv::Scalar::all(255), notWhite);
  cv::bitwise_not(notWhite, notWhite);
  frame.copyTo(screen, notWhite);
  return screen;
}

int differingPixels(const cv::Mat& a, const cv::Mat& b) {
  if (a.size() != b.size()) return -1;
  cv::Mat difference;
  cv::absdiff(a, b, difference);
  cv::Mat anyChannel;  // the channels' differences added, saturated: 0 only where all are 0
  cv::transform(difference, anyChannel, cv::Matx13f(1, 1, 1));
  return cv::countNonZero(anyChannel);
}

cv::Rect windowArea(const cv::Mat& screen) {
  cv::Mat window;
  cv::inRange(screen, windowColour, windowColour, window);
  return cv::boundingRect(window);
}

class OverlayOnKwin : public ::testing::Test {
 protected:
  void SetUp() override {
    window_ = std::make_unique<TestWindow>(session_.socketPath(), windowColour);
    ASSERT_TRUE(window_->waitUntil([&] { return window_->drawn(); }, 20s))
        << "the test window was never configured and drawn";
    // Until two screenshots in a row agree, the compositor may still be drawing the window in.
    ASSERT_TRUE(session_.waitForScreen(
        [&](const cv::Mat& screen) {
          const bool settled =
              windowArea(screen).area() > 0 && differingPixels(screen, beneath_) == 0;
          beneath_ = screen;
          return settled;
        },
        20s))
        << "the test window never showed";
    connection_ = session_.connect();
    ASSERT_NE(connection_, nullptr);
    std::string error;
    overlay_ = wayland::createOverlay(connection_, error);
    ASSERT_NE(overlay_, nullptr) << error;
  }

  void TearDown() override {
    wayland::destroyOverlay(overlay_);
    if (connection_ != nullptr) wl_display_disconnect(connection_);
  }

  // Presents `frame`, of which `changed` differ from the frame before.
  void present(const cv::Mat& frame, wayland::Rows changed) {
    std::string error;
    ASSERT_TRUE(wayland::present(*overlay_, platform::PixelMemory{frame.data, frame.step},
                                 {frame.cols, frame.rows}, changed, error))
        << error;
  }

  // Waits for the screen to show `frame` over what lay beneath; on a time-out, the last
  // screenshot differs from it in that many pixels.
  int pixelsAwayFrom(const cv::Mat& frame) {
    const cv::Mat expected = composite(beneath_, frame);
    int differing = -1;
    session_.waitForScreen(
        [&](const cv::Mat& screen) {
          differing = differingPixels(screen, expected);
          return differing == 0;
        },
        10s);
    return differing;
  }

  cv::Mat frame() const { return whiteFrame(session_.screen()); }
  int height() const { return session_.screen().height; }

  KwinSession session_;
  std::unique_ptr<TestWindow> window_;
  cv::Mat beneath_;
  wl_display* connection_ = nullptr;
  wayland::Overlay* overlay_ = nullptr;
};

TEST_F(OverlayOnKwin, SpansTheWholeOutput) {
  const cv::Size screen = session_.screen();
  EXPECT_EQ(wayland::overlaySize(*overlay_), (wayland::Size{screen.width, screen.height}));
  // A mark of its own colour in each corner, touching the output's edges.
  cv::Mat marks = frame();
  const int side = 6;
  marks(cv::Rect(0, 0, side, side)).setTo(cv::Scalar(0, 0, 255));
  marks(cv::Rect(screen.width - side, 0, side, side)).setTo(cv::Scalar(0, 255, 0));
  marks(cv::Rect(0, screen.height - side, side, side)).setTo(cv::Scalar(255, 0, 0));
  marks(cv::Rect(screen.width - side, screen.height - side, side, side)).setTo(cv::Scalar(0, 0, 0));
  present(marks, {0, height()});
  EXPECT_EQ(pixelsAwayFrom(marks), 0);
}

// Black, red and colours a step away from white are drawn as they are; only exactly white lets
// the window beneath show.
TEST_F(OverlayOnKwin, ShowsEveryColourButWhiteAndWhiteShowsTheWindowBeneath) {
  cv::Mat pattern = frame();
  const cv::Rect window = windowArea(beneath_);
  const cv::Point centre = (window.tl() + window.br()) / 2;
  cv::rectangle(pattern, cv::Rect(centre.x - 150, centre.y - 60, 80, 80), cv::Scalar(0, 0, 0),
                cv::FILLED);
  const cv::Point triangle[] = {
      {centre.x, centre.y - 80}, {centre.x + 120, centre.y + 70}, {centre.x - 40, centre.y + 90}};
  cv::fillConvexPoly(pattern, triangle, 3, cv::Scalar(0, 0, 255));
  const cv::Scalar nearWhite[] = {{254, 255, 255}, {255, 254, 255}, {255, 255, 254}};
  for (int i = 0; i < 3; ++i)
    pattern(cv::Rect(centre.x + 150 + 30 * i, centre.y, 20, 20)).setTo(nearWhite[i]);
  present(pattern, {0, height()});
  EXPECT_EQ(pixelsAwayFrom(pattern), 0);
}

// Presents in a burst, without waiting for the screen, so that the compositor still holds the
// buffer shown before and the two buffers take turns. Each present changes rows of its own,
// which reach the screen only through the damage it reports.
TEST_F(OverlayOnKwin, ChangedRowsAloneKeepTheScreenExact) {
  cv::Mat shown = frame();
  shown(cv::Rect(100, 20, 60, 30)).setTo(cv::Scalar(0, 0, 0));
  present(shown, {0, height()});
  // Each present changes rows of its own: a bar in a colour of its own, and the square gone
  // from the top once.
  for (int step = 1; step <= 24; ++step) {
    const int top = 40 + 20 * step;
    shown(cv::Rect(100, top, 300, 10)).setTo(cv::Scalar(0, 10 * step, 255 - 10 * step));
    present(shown, {top, 10});
    if (step == 12) {
      shown.rowRange(20, 50).setTo(cv::Scalar::all(255));
      present(shown, {20, 30});
    }
  }
  EXPECT_EQ(pixelsAwayFrom(shown), 0);
}

// The backend's own frames: a window surface, which keeps no row while it is white.
TEST_F(OverlayOnKwin, ShowsAWindowSurfaceRowsWhiteOrNot) {
  const cv::Size screen = session_.screen();
  platform::Surface* drawn = platform::createPixelSurface(screen.width, screen.height);
  const platform::PixelMemory memory = platform::pixelMemory(*drawn);
  cv::Mat pixels(screen, CV_8UC3, memory.data, memory.stride);
  pixels.setTo(cv::Scalar::all(255));
  const cv::Point triangle[] = {{200, 100}, {500, 150}, {260, 400}};
  cv::fillConvexPoly(pixels, triangle, 3, cv::Scalar(30, 30, 200));
  platform::Surface* window = platform::createWindowSurface(screen.width, screen.height, {});
  platform::copyKeyed(*window, *drawn);
  ASSERT_EQ(platform::rowOf(*window, 0), nullptr) << "a white row is kept as none";
  std::string error;
  ASSERT_TRUE(wayland::present(*overlay_, *window, {0, height()}, error)) << error;
  EXPECT_EQ(pixelsAwayFrom(pixels), 0);
}

TEST_F(OverlayOnKwin, LeavesTheKeyboardFocusWithTheWindowBeneath) {
  ASSERT_TRUE(window_->waitUntil([&] { return window_->hasKeyboardFocus(); }, 10s))
      << "the test window never had the keyboard focus";
  cv::Mat cover = frame();
  cover(cv::Rect(cv::Point(0, 0), session_.screen() / 2)).setTo(cv::Scalar(0, 0, 0));
  present(cover, {0, height()});
  ASSERT_EQ(pixelsAwayFrom(cover), 0);
  // Whatever the compositor did about the focus when the overlay came is told by now.
  window_->waitUntil([&] { return window_->keyboardFocusLosses() > 0; }, 1s);
  EXPECT_EQ(window_->keyboardFocusLosses(), 0);
  EXPECT_TRUE(window_->hasKeyboardFocus());
}

// On the overlay's opaque pixels too: the overlay takes no input at all.
TEST_F(OverlayOnKwin, ClickOnThePictureReachesTheWindowBeneath) {
  const cv::Rect window = windowArea(beneath_);
  const cv::Point centre = (window.tl() + window.br()) / 2;
  cv::Mat picture = frame();
  cv::rectangle(picture, cv::Rect(centre - cv::Point(40, 40), cv::Size(80, 80)),
                cv::Scalar(0, 0, 0), cv::FILLED);
  present(picture, {0, height()});
  ASSERT_EQ(pixelsAwayFrom(picture), 0);
  session_.click(centre);
  ASSERT_TRUE(window_->waitUntil([&] { return !window_->presses().empty(); }, 5s))
      << "the click never reached the window beneath";
  EXPECT_EQ(window_->presses().front(), centre - window.tl());
}

TEST_F(OverlayOnKwin, ALostConnectionIsReportedInOneLine) {
  cv::Mat picture = frame();
  picture(cv::Rect(10, 10, 40, 40)).setTo(cv::Scalar(0, 0, 0));
  present(picture, {0, height()});
  session_.killDesktop();
  std::string error;
  bool presented = true;
  // A write may still land in the socket's buffer; reading finds the compositor gone.
  for (int attempt = 0; attempt < 20 && presented; ++attempt) {
    picture.row(attempt).setTo(cv::Scalar(0, 0, 0));
    presented = wayland::present(*overlay_, platform::PixelMemory{picture.data, picture.step},
                                 {picture.cols, picture.rows}, {attempt, 1}, error);
  }
  EXPECT_FALSE(presented);
  EXPECT_FALSE(error.empty());
  EXPECT_EQ(error.find('\n'), std::string::npos) << error;
}

}  // namespace
}  // namespace quorvane::kwin
