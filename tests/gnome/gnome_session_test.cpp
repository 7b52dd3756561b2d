// The GNOME session the tests run on: an X11 window (through Xwayland) and a native Wayland one
// show in its screenshots and take the focus, a click lands where the screenshot shows a window,
// the overview comes and goes, killing the shell ends its programs, and a session that cannot
// start says why.

#include "gnome_session.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <stdexcept>
#include <thread>

namespace quorvane::gnome {
namespace {

// Colours the shell itself never shows, as blue-green-red.
const cv::Vec3b magenta(255, 0, 255);
const cv::Vec3b cyan(255, 255, 0);
const std::string x11Title = "x11 window";
// The desktop's background, as tools/lib.sh sets it.
const cv::Vec3b background(0x56, 0x4a, 0x3f);

cv::Mat pixelsOf(const cv::Mat& shot, cv::Vec3b colour) {
  const cv::Scalar tolerance(6, 6, 6);
  cv::Mat mask;
  cv::inRange(shot, cv::Scalar(colour) - tolerance, cv::Scalar(colour) + tolerance, mask);
  return mask;
}

int countOf(const cv::Mat& shot, cv::Vec3b colour) {
  return cv::countNonZero(pixelsOf(shot, colour));
}

// A pixel of that colour in the shot, the middle one in reading order.
cv::Point middlePixelOf(const cv::Mat& shot, cv::Vec3b colour) {
  std::vector<cv::Point> pixels;
  cv::findNonZero(pixelsOf(shot, colour), pixels);
  return pixels.empty() ? cv::Point(-1, -1) : pixels[pixels.size() / 2];
}

bool hasEnded(pid_t pid, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (::waitpid(pid, nullptr, WNOHANG) == pid) return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

class OnGnome : public testing::Test {
 protected:
  // An xterm all of one colour, text and cursor too.
  pid_t showX11Window() {
    return session.run({"xterm", "-title", x11Title, "-geometry", "50x15", "-bg", "magenta", "-fg",
                        "magenta", "-cr", "magenta"},
                       session.folder() + "/xterm.log");
  }
  // weston-image showing a picture of one colour.
  pid_t showWaylandWindow() {
    const std::string picture = session.folder() + "/cyan.png";
    cv::imwrite(picture, cv::Mat(240, 320, CV_8UC3, cv::Scalar(cyan)));
    return session.run({"weston-image", picture}, session.folder() + "/weston-image.log");
  }
  const std::string waylandTitle = "Wayland Image - cyan.png";

  GnomeSession session;
};

TEST_F(OnGnome, WindowsOfBothKindsShowTakeTheFocusAndTakeClicks) {
  RecordProperty("session_start_ms", static_cast<int>(session.startTime().count()));
  showX11Window();
  EXPECT_TRUE(session.waitForFocus(x11Title, 20s))
      << "focused: '" << session.focusedWindowTitle() << "'";
  EXPECT_TRUE(session.waitForScreen(
      [](const cv::Mat& shot) { return countOf(shot, magenta) > 20000; }, 10s))
      << "the X11 window does not show";

  showWaylandWindow();
  EXPECT_TRUE(session.waitForFocus(waylandTitle, 20s))
      << "focused: '" << session.focusedWindowTitle() << "'";
  cv::Mat shot;
  EXPECT_TRUE(session.waitForScreen(
      [&](const cv::Mat& taken) { return countOf(shot = taken, cyan) > 20000; }, 10s))
      << "the Wayland window does not show";
  ASSERT_EQ(shot.size(), session.screen());
  // The top bar, chrome above the windows, is in the picture: black across the top.
  const cv::Mat topRow = shot.row(4);
  EXPECT_GT(cv::countNonZero(pixelsOf(topRow, {0, 0, 0})), shot.cols / 2);

  // A click where the screenshot shows a window lands on that window.
  const int x11Pixels = countOf(shot, magenta);
  ASSERT_GT(x11Pixels, 0) << "the Wayland window hides the X11 one";
  session.click(middlePixelOf(shot, magenta));
  EXPECT_TRUE(session.waitForFocus(x11Title, 10s))
      << "focused: '" << session.focusedWindowTitle() << "'";
  shot = session.screenshot();
  session.click(middlePixelOf(shot, cyan));
  EXPECT_TRUE(session.waitForFocus(waylandTitle, 10s))
      << "focused: '" << session.focusedWindowTitle() << "'";

  // The overview shows the desktop smaller, the window still on it; leaving it shows the
  // desktop as it was, once the shell has drawn the window that lost the focus without it.
  shot = session.screenshot();
  session.waitForScreen(
      [&](const cv::Mat& taken) {
        const bool settled = cv::norm(taken, shot, cv::NORM_INF) == 0;
        shot = taken;
        return settled;
      },
      5s);
  session.showOverview();
  const cv::Mat overview = session.screenshot();
  EXPECT_LT(countOf(overview, background), countOf(shot, background) * 7 / 10);
  EXPECT_GT(countOf(overview, cyan), 0) << "the overview does not show the window";
  session.hideOverview();
  EXPECT_EQ(countOf(session.screenshot(), background), countOf(shot, background));

  session.activateWindow(x11Title);
  EXPECT_TRUE(session.waitForFocus(x11Title, 10s))
      << "focused: '" << session.focusedWindowTitle() << "'";
}

TEST_F(OnGnome, KillingTheShellEndsItsPrograms) {
  const pid_t x11 = showX11Window();
  const pid_t wayland = showWaylandWindow();
  ASSERT_TRUE(session.waitForScreen(
      [](const cv::Mat& shot) { return countOf(shot, magenta) > 0 && countOf(shot, cyan) > 0; },
      20s));
  session.killDesktop();
  EXPECT_TRUE(hasEnded(x11, 10s)) << "the X11 program outlived Xwayland";
  EXPECT_TRUE(hasEnded(wayland, 10s)) << "the Wayland program outlived the shell";
  EXPECT_THROW(session.screenshot(), std::runtime_error);
}

TEST(GnomeSessionStart, SaysWhyItFailed) {
  try {
    GnomeSession session{{.extensions = {"/nonexistent/extension@quorvane.org"}}};
    ADD_FAILURE() << "a session started with an extension that does not exist";
  } catch (const std::runtime_error& error) {
    EXPECT_NE(std::string(error.what())
                  .find("No GNOME Shell extension in /nonexistent/extension@quorvane.org"),
              std::string::npos)
        << error.what();
  }
}

}  // namespace
}  // namespace quorvane::gnome
