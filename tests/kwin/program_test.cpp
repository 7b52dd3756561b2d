// Quorvane itself on a real KWin: in a Wayland session it serves natively, it covers the
// triangle of the window in front, lets it go with the window, and ends cleanly; refused the
// captures, it says what to change in one line.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <opencv2/imgcodecs.hpp>
#include <thread>

#include "kwin_session.h"
#include "support/program_checks.h"
#include "support/screen_checks.h"

namespace quorvane::test {
namespace {

using e2e::Corners;
using kwin::KwinSession;

class QuorvaneOnKwin : public testing::Test {
 protected:
  explicit QuorvaneOnKwin(int screens = 1, std::string primaryScreen = {}, int scale = 1)
      : session{{.screen = {800, 600},
                 .outputs = screens,
                 .scale = scale,
                 .primaryOutput = std::move(primaryScreen),
                 .capturingPrograms = {QUORVANE_PROGRAM}}} {}

  // A program showing the triangle, in front: an X11 program through KWin's Xwayland, or a
  // native Wayland one.
  enum class Client { x11, wayland };
  Corners showTriangle(Client client = Client::x11) {
    const std::string image = session.socketPath() + "-triangle.png";
    cv::imwrite(image, e2e::imageWith({triangle}, {420, 300}, paper));
    if (client == Client::x11 && session.xDisplay().empty()) return {};  // no Xwayland
    viewer = client == Client::x11 ? session.run({"display", "-title", "triangle", image})
                                   : session.run({"weston-image", image});
    return triangleShown(session);
  }

  pid_t startQuorvane() { return session.run({QUORVANE_PROGRAM}, errors); }

  // The triangle the screen shows once it is one that `wanted` takes, and whether its picture
  // then covers it, with no ink elsewhere.
  std::optional<Corners> coveredWhenShown(const std::function<bool(const Corners&)>& wanted) {
    std::optional<Corners> shown;
    const bool appeared = session.waitForScreen(
        [&](const cv::Mat& shot) { return (shown = triangleOnScreen(shot)) && wanted(*shown); },
        20s);
    EXPECT_TRUE(appeared) << "the triangle did not show as expected";
    if (!appeared) return std::nullopt;
    EXPECT_TRUE(coveredAlone(session, *shown)) << "no picture on the triangle, or ink elsewhere";
    return shown;
  }

  // Quorvane started over the triangle's window, once its picture covers the triangle.
  pid_t coverTheTriangle(const Corners& onScreen) {
    const pid_t quorvane = startQuorvane();
    EXPECT_TRUE(coveredAlone(session, onScreen)) << "no picture on the triangle, or ink elsewhere";
    return quorvane;
  }

  // The triangle of `client`'s window covered, then let go when the window closes; Quorvane
  // then ends cleanly, having said nothing.
  void coverUntilTheViewerCloses(Client client) {
    const Corners onScreen = showTriangle(client);
    ASSERT_EQ(onScreen.size(), 3u) << "the window with the triangle did not show";
    const pid_t quorvane = coverTheTriangle(onScreen);
    ::kill(viewer, SIGTERM);
    EXPECT_TRUE(session.waitForScreen(noPicture, 10s)) << "the picture outlived its window";
    expectCleanEnd(quorvane, errors);
  }

  // A viewer of a file the test rewrites, started on the screen in use; it reads the file again
  // once a second when it changed.
  void startChangingViewer() {
    showInViewer({});
    ASSERT_FALSE(session.xDisplay().empty());
    viewer = session.run({"display", "-update", "1", "-title", "changing", changingImage});
    ASSERT_TRUE(session.waitForScreen(
        [](const cv::Mat& shot) {
          return cv::countNonZero(cv::Mat(shot == cv::Vec3b(215, 200, 200)).reshape(1)) > 3 * 10000;
        },
        20s));
  }
  void showInViewer(const std::vector<Corners>& triangles) {
    // Written aside and renamed, so that the viewer never reads half a file. The viewer knows
    // a file changed by its time of change in whole seconds, and the picture may well come
    // within the second the triangle did: each file gets a second of its own.
    const std::string written = changingImage + ".png";
    cv::imwrite(written, e2e::imageWith(triangles, {420, 300}, paper));
    changingTime += 2s;
    std::filesystem::last_write_time(written, changingTime);
    std::rename(written.c_str(), changingImage.c_str());
  }

  KwinSession session;
  std::string errors = session.socketPath() + "-quorvane.txt";
  pid_t viewer = -1;
  std::string changingImage = session.socketPath() + "-changing.png";
  std::filesystem::file_time_type changingTime = std::filesystem::file_time_type::clock::now();
};

TEST_F(QuorvaneOnKwin, CoversTheTriangleInFrontUntilItsWindowGoes) {
  coverUntilTheViewerCloses(Client::x11);
}

// weston-image draws its window through xdg-shell with a frame and a shadow of its own: the
// capture finds the frame in KWin's image of it.
TEST_F(QuorvaneOnKwin, CoversTheTriangleOfANativeWaylandWindow) {
  coverUntilTheViewerCloses(Client::wayland);
}

TEST_F(QuorvaneOnKwin, ThePictureLeavesWhenAnotherWindowComesToTheFront) {
  const Corners onScreen = showTriangle();
  ASSERT_EQ(onScreen.size(), 3u) << "the window with the triangle did not show";
  const pid_t quorvane = coverTheTriangle(onScreen);
  // A small window elsewhere takes the front; the triangle's window stays in sight.
  session.run({"xmessage", "-geometry", "+600+450", "in front now"});
  EXPECT_TRUE(session.waitForScreen(noPicture, 20s)) << "the picture stayed with the window left";
  expectCleanEnd(quorvane);
}

TEST_F(QuorvaneOnKwin, ThePictureFollowsItsWindowWhenItMoves) {
  const Corners before = showTriangle();
  ASSERT_EQ(before.size(), 3u) << "the window with the triangle did not show";
  const pid_t quorvane = coverTheTriangle(before);
  session.run({"xdotool", "search", "--name", "triangle", "windowmove", "330", "260"});
  // Moved: the picture follows the triangle and leaves where it was.
  coveredWhenShown([&](const Corners& after) { return after[0] != before[0]; });
  expectCleanEnd(quorvane);
}

// The window stays where it is and in front; only what it shows changes, which KWin tells
// Quorvane as the window's damage.
TEST_F(QuorvaneOnKwin, FollowsWhatAStillWindowShows) {
  startChangingViewer();
  const pid_t quorvane = startQuorvane();
  std::this_thread::sleep_for(2s);  // Quorvane has seen the window as it was
  showInViewer({triangle});
  // The triangle that appeared in the window gets its picture.
  coveredWhenShown([](const Corners&) { return true; });
  showInViewer({});
  EXPECT_TRUE(session.waitForScreen(noPicture, 20s)) << "the picture outlived its triangle";
  expectCleanEnd(quorvane);
}

TEST_F(QuorvaneOnKwin, EndsCleanlyAndTakesItsPictureAlong) {
  const Corners onScreen = showTriangle();
  ASSERT_EQ(onScreen.size(), 3u) << "the window with the triangle did not show";
  const pid_t quorvane = coverTheTriangle(onScreen);
  expectCleanEnd(quorvane);
  EXPECT_TRUE(session.waitForScreen(noPicture, 10s)) << "the picture outlived Quorvane";
  EXPECT_EQ(quorvaneLines(errors), std::vector<std::string>{});
}

TEST_F(QuorvaneOnKwin, EndsWithOneLineWhenKwinGoes) {
  const pid_t quorvane = startQuorvane();
  std::this_thread::sleep_for(1500ms);  // well under way
  session.killDesktop();
  EXPECT_EQ(exitWithin(quorvane, 10s), 1);
  EXPECT_EQ(quorvaneLines(errors).size(), 1u);
}

// Two screens side by side, the first at the origin and primary. KWin puts a layer surface that
// names no screen on the one in use, the one under the pointer.
class QuorvaneOnTwoScreens : public QuorvaneOnKwin {
 protected:
  QuorvaneOnTwoScreens() : QuorvaneOnKwin(2) {}
};

TEST_F(QuorvaneOnTwoScreens, CoversTheTriangleOnThePrimaryScreenWhereverThePointerIs) {
  const Corners onScreen = showTriangle();
  ASSERT_EQ(onScreen.size(), 3u) << "the window with the triangle did not show";
  for (const cv::Point& corner : onScreen) ASSERT_LT(corner.x, 800) << "not on the first screen";
  session.click({1200, 300});  // on the second screen, where no window lies
  const pid_t quorvane = coverTheTriangle(onScreen);
  expectCleanEnd(quorvane);
}

// Plasma's display settings make the second screen primary while Quorvane runs: the overlay
// moves there and covers the triangle of the window in front on it.
TEST_F(QuorvaneOnTwoScreens, FollowsThePrimaryScreenToWhereverItIsMade) {
  session.click({1200, 300});  // a new window opens on the screen under the pointer
  const Corners onScreen = showTriangle();
  ASSERT_EQ(onScreen.size(), 3u) << "the window with the triangle did not show";
  for (const cv::Point& corner : onScreen) ASSERT_GE(corner.x, 800) << "not on the second screen";
  const pid_t quorvane = startQuorvane();
  std::this_thread::sleep_for(2s);
  EXPECT_TRUE(noPicture(session.screenshot())) << "a picture off the primary screen";
  session.choosePrimaryOutput("Virtual-1");
  EXPECT_TRUE(coveredAlone(session, onScreen))
      << "no picture on the triangle once its screen became primary, or ink elsewhere";
  expectCleanEnd(quorvane, errors);
}

// The primary screen is turned off, as one unplugged is, while Quorvane covers a triangle on it:
// KWin takes the overlay away with the screen and moves the window to the other, primary now
// and alone on the workspace's screenshots. Quorvane carries on there.
TEST_F(QuorvaneOnTwoScreens, CarriesOnOnTheScreenLeftWhenThePrimaryOneGoes) {
  startChangingViewer();
  const pid_t quorvane = startQuorvane();
  std::this_thread::sleep_for(2s);  // Quorvane has seen the window as it was
  showInViewer({triangle});
  const std::optional<Corners> first = coveredWhenShown([](const Corners&) { return true; });
  ASSERT_TRUE(first.has_value());
  session.turnOffOutput("Virtual-0");
  // The window's triangle moves 60 pixels to the left on the screen left.
  Corners moved = triangle;
  for (cv::Point& corner : moved) corner.x -= 60;
  showInViewer({moved});
  const auto middle = [](const Corners& corners) {
    return (corners[0].x + corners[1].x + corners[2].x) / 3;
  };
  coveredWhenShown(
      [&](const Corners& shown) { return std::abs(middle(shown) - (middle(*first) - 60)) <= 4; });
  EXPECT_EQ(session.screenshot().cols, 800) << "the first screen is still on";
  expectCleanEnd(quorvane, errors);
}

// The same two screens with the second made primary, as Plasma's display settings do: window
// positions there are 800 pixels to the right of the overlay's.
class QuorvaneOnAPrimaryScreenRightOfTheOrigin : public QuorvaneOnKwin {
 protected:
  QuorvaneOnAPrimaryScreenRightOfTheOrigin() : QuorvaneOnKwin(2, "Virtual-1") {}
};

TEST_F(QuorvaneOnAPrimaryScreenRightOfTheOrigin, CoversTheTriangleThere) {
  session.click({1200, 300});  // a new window opens on the screen under the pointer
  const Corners onScreen = showTriangle();
  ASSERT_EQ(onScreen.size(), 3u) << "the window with the triangle did not show";
  for (const cv::Point& corner : onScreen) ASSERT_GE(corner.x, 800) << "not on the second screen";
  const pid_t quorvane = coverTheTriangle(onScreen);
  expectCleanEnd(quorvane);
}

// A HiDPI screen, two device pixels to a logical one: window positions, the overlay's size and
// KWin's captures are all logical, and KWin scales the overlay up with the rest.
class QuorvaneOnAScaledScreen : public QuorvaneOnKwin {
 protected:
  QuorvaneOnAScaledScreen() : QuorvaneOnKwin(1, {}, 2) {}
};

TEST_F(QuorvaneOnAScaledScreen, CoversTheTriangleOfAnXwaylandWindow) {
  coverUntilTheViewerCloses(Client::x11);
}

// weston-image draws at the screen's scale, into a buffer of twice the window's size.
TEST_F(QuorvaneOnAScaledScreen, CoversTheTriangleOfANativeWaylandWindow) {
  coverUntilTheViewerCloses(Client::wayland);
}

TEST(QuorvaneOnKwinRefused, SaysWhatToChangeInOneLine) {
  // KWin lets only the programs its desktop entries name capture; Quorvane is not among them.
  KwinSession session{{.screen = {800, 600}, .capturingPrograms = {"/nonexistent/program"}}};
  const std::string errors = session.socketPath() + "-quorvane.txt";
  const pid_t quorvane = session.run({QUORVANE_PROGRAM}, errors);
  EXPECT_EQ(exitWithin(quorvane, 10s), 1);
  const std::vector<std::string> lines = quorvaneLines(errors);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("X-KDE-DBUS-Restricted-Interfaces=org.kde.KWin.ScreenShot2"),
            std::string::npos)
      << lines[0];
}

}  // namespace
}  // namespace quorvane::test
