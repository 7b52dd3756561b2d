// Quorvane on a real X server with a real window manager and real programs; what the user
// sees is judged from screenshots of the whole screen.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <thread>

// Google Test and OpenCV before Xlib, whose macros (None, Bool, Status) clash with them.
#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "desktop_session.h"
#include "support/screen_checks.h"

namespace quorvane::e2e {
namespace {

const Corners bigTriangle{{250, 30}, {40, 370}, {460, 370}};
const Corners secondTriangle{{560, 40}, {480, 330}, {700, 330}};

std::vector<std::uint8_t> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// How often the built-in sound started in what the audio device was given: the number of
// places where its first samples appear.
int soundStarts(const std::string& deviceOutput) {
  const std::vector<std::uint8_t> wave = readFile(QUORVANE_SOUND_FILE);
  const std::vector<std::uint8_t> played = readFile(deviceOutput);
  constexpr std::size_t dataStart = 44;  // RIFF, format chunk, data chunk header
  constexpr std::size_t probe = 4000;    // 0.2 s of the tune
  const auto first = wave.begin() + dataStart;
  int starts = 0;
  for (auto at = played.begin();
       (at = std::search(at, played.end(), first, first + probe)) != played.end(); at += probe) {
    ++starts;
  }
  return starts;
}

class OnTheDesktop : public testing::Test {
 protected:
  // Shows an image in ImageMagick's viewer and makes it the active window.
  Window showImage(const std::string& title, const std::vector<Corners>& triangles, cv::Point at,
                   cv::Size size = {760, 400}) {
    const std::string path = scratch.file(title + ".png");
    cv::imwrite(path, imageWith(triangles, size));
    desktop.run({"display", "-title", title, "-geometry",
                 "+" + std::to_string(at.x) + "+" + std::to_string(at.y), path});
    const Window window = desktop.waitForWindow(title);
    EXPECT_NE(window, None) << title << " never appeared";
    desktop.activate(window);
    return window;
  }

  Child startQuorvane() {
    return desktop.run({QUORVANE_PROGRAM, "--ignored", "arguments"},
                       {"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + audioOutput()});
  }

  std::string audioOutput() const { return scratch.file("audio.raw"); }

  ScratchFolder scratch;
  DesktopSession desktop;
};

TEST_F(OnTheDesktop, CoversTheTrianglesOfTheActiveWindowOneAfterTheOther) {
  const Window window = showImage("triangles", {bigTriangle, secondTriangle}, {80, 60});
  const cv::Point origin = screenOrigin(desktop.x(), window);
  const Corners first = shifted(bigTriangle, origin);
  const Corners second = shifted(secondTriangle, origin);
  ASSERT_EQ(cv::countNonZero(pictureInk(desktop.screenshot())), 0);

  Child quorvane = startQuorvane();
  ASSERT_TRUE(desktop.waitForScreen(
      [&](const cv::Mat& screen) { return covered(screen, first) || covered(screen, second); },
      30s))
      << "no picture appeared";
  const cv::Mat oneShown = desktop.screenshot();
  EXPECT_FALSE(covered(oneShown, first) && covered(oneShown, second)) << "both at once";

  ASSERT_TRUE(desktop.waitForScreen(
      [&](const cv::Mat& screen) { return covered(screen, first) && covered(screen, second); },
      5s));
  const cv::Mat bothShown = desktop.screenshot();
  cv::imwrite(scratch.file("both.png"), bothShown);
  EXPECT_EQ(strayInk(bothShown, {first, second}), 0);

  // The pictures themselves are never taken for triangles of the window: nothing more is
  // revealed, however long it runs.
  std::this_thread::sleep_for(4s);
  EXPECT_EQ(strayInk(desktop.screenshot(), {first, second}), 0);
  EXPECT_EQ(soundStarts(audioOutput()), 2) << "one start per reveal";
  EXPECT_EQ(desktop.stop(quorvane, SIGTERM), 0);
}

TEST_F(OnTheDesktop, ClicksOnAPictureReachTheWindowBeneath) {
  Child quorvane = startQuorvane();
  std::this_thread::sleep_for(1s);
  // A window of the test's own: only one client may listen for a window's button presses.
  const Window window =
      desktop.openWindow("clickable", imageWith({bigTriangle}, {500, 400}), {100, 100});
  XSelectInput(desktop.x(), window, ButtonPressMask);
  desktop.activate(window);
  const Corners onScreen = shifted(bigTriangle, screenOrigin(desktop.x(), window));
  ASSERT_TRUE(desktop.waitForScreen([&](const cv::Mat& s) { return covered(s, onScreen); }, 30s));

  const cv::Point middle = (onScreen[0] + onScreen[1] + onScreen[2]) / 3;
  desktop.click(middle);
  bool pressed = false;
  for (int i = 0; i < 50 && !pressed; ++i) {
    XEvent event;
    while (XCheckWindowEvent(desktop.x(), window, ButtonPressMask, &event)) pressed = true;
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_TRUE(pressed) << "the click did not reach the window under the picture";
  EXPECT_EQ(desktop.stop(quorvane, SIGTERM), 0);
}

TEST_F(OnTheDesktop, APictureLeavesWhenItsWindowIsNoLongerActive) {
  const Window window = showImage("with-triangle", {bigTriangle}, {60, 60});
  const Corners onScreen = shifted(bigTriangle, screenOrigin(desktop.x(), window));
  Child quorvane = startQuorvane();
  ASSERT_TRUE(desktop.waitForScreen([&](const cv::Mat& s) { return covered(s, onScreen); }, 30s));

  // A window without triangles, beside the first, becomes the active one.
  showImage("plain", {}, {700, 450}, {400, 300});
  EXPECT_TRUE(desktop.waitForScreen(
      [](const cv::Mat& s) { return cv::countNonZero(pictureInk(s)) == 0; }, 3s))
      << "the picture stayed";

  // The sound was cut short, well before the tune's 7.94 s were over: what the device is given
  // from now on, if anything, is silence.
  const auto soundedSoFar = [&] {
    const std::vector<std::uint8_t> played = readFile(audioOutput());
    return static_cast<std::size_t>(
        played.rend() -
        std::find_if(played.rbegin(), played.rend(), [](std::uint8_t s) { return s != 128; }));
  };
  std::this_thread::sleep_for(300ms);
  const std::size_t sounded = soundedSoFar();
  ASSERT_GT(sounded, 0u);
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(soundedSoFar(), sounded) << "still sounding after the picture left";
  EXPECT_EQ(desktop.stop(quorvane, SIGTERM), 0);
}

// Quorvane reads a window again only when the server tells that it changed; a window that sat
// still for a while is the case where a missed change would go unseen.
TEST_F(OnTheDesktop, FollowsAStillWindowThatChangesOrMoves) {
  const cv::Size size{500, 400};
  const Window window = desktop.openWindow("still", imageWith({}, size), {100, 100});
  desktop.activate(window);
  Child quorvane = startQuorvane();
  std::this_thread::sleep_for(3s);

  desktop.setBackground(window, imageWith({bigTriangle}, size));
  const cv::Point drawnAt = screenOrigin(desktop.x(), window);
  const Corners drawn = shifted(bigTriangle, drawnAt);
  ASSERT_TRUE(desktop.waitForScreen([&](const cv::Mat& s) { return covered(s, drawn); }, 15s))
      << "a triangle drawn into the still window got no picture";

  desktop.moveWindow(window, 650, 350);
  cv::Point movedTo = drawnAt;
  for (int i = 0; i < 100 && movedTo == drawnAt; ++i) {
    std::this_thread::sleep_for(50ms);
    movedTo = screenOrigin(desktop.x(), window);
  }
  ASSERT_NE(movedTo, drawnAt) << "the window manager did not move the window";
  const Corners moved = shifted(bigTriangle, movedTo);
  EXPECT_TRUE(desktop.waitForScreen(
      [&](const cv::Mat& s) { return covered(s, moved) && strayInk(s, {moved}) == 0; }, 15s))
      << "the picture did not follow the window";
  EXPECT_EQ(desktop.stop(quorvane, SIGTERM), 0);
}

TEST_F(OnTheDesktop, EndsCleanlyOnSigtermAndSigint) {
  for (const int signal : {SIGTERM, SIGINT}) {
    Child quorvane = startQuorvane();
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(desktop.exitStatusIfEnded(quorvane), -1) << "ended by itself";
    EXPECT_EQ(desktop.stop(quorvane, signal, 2s), 0) << strsignal(signal);
  }
}

TEST_F(OnTheDesktop, NeverSeesWhatCoversTheActiveWindow) {
  const Window plain = showImage("plain", {}, {80, 60});
  const cv::Point origin = screenOrigin(desktop.x(), plain);
  // A popup with a triangle right over the active window, as a menu or tooltip would lie.
  desktop.openWindow("popup", imageWith({bigTriangle}, {500, 400}), origin, true);
  Child quorvane = startQuorvane();
  std::this_thread::sleep_for(5s);
  EXPECT_EQ(cv::countNonZero(pictureInk(desktop.screenshot())), 0)
      << "a triangle of a covering window was taken for one of the active window";

  // The same triangle in a window of its own, once active, is covered.
  const Window own = desktop.openWindow("own", imageWith({bigTriangle}, {500, 400}), {600, 300});
  desktop.activate(own);
  const Corners onScreen = shifted(bigTriangle, screenOrigin(desktop.x(), own));
  EXPECT_TRUE(desktop.waitForScreen([&](const cv::Mat& s) { return covered(s, onScreen); }, 10s));
  EXPECT_EQ(desktop.stop(quorvane, SIGTERM), 0);
}

TEST_F(OnTheDesktop, SurvivesWindowsThatComeAndGoAtSpeed) {
  Child quorvane = startQuorvane();
  const cv::Mat withTriangle = imageWith({bigTriangle}, {500, 400});
  for (int i = 0; i < 300; ++i) {
    const Window window = desktop.openWindow("churn " + std::to_string(i), withTriangle,
                                             {(i * 37) % 700, (i * 23) % 350}, i % 10 == 0);
    // Ask for it to become active and destroy it before the answer: the capture meets
    // windows that vanish between any two of its calls.
    test::requestActivation(desktop.x(), window);
    if (i % 3 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(i % 40));
    XDestroyWindow(desktop.x(), window);
    XSync(desktop.x(), False);
  }
  EXPECT_EQ(desktop.exitStatusIfEnded(quorvane), -1) << "ended during the churn";

  const Window window = showImage("after the churn", {bigTriangle}, {120, 80});
  const Corners onScreen = shifted(bigTriangle, screenOrigin(desktop.x(), window));
  EXPECT_TRUE(desktop.waitForScreen([&](const cv::Mat& s) { return covered(s, onScreen); }, 30s))
      << "no picture after the churn";
  EXPECT_EQ(desktop.stop(quorvane, SIGTERM), 0);
}

TEST(WithoutAnXServer, QuorvaneSaysSoAndFails) {
  for (const char* display : {"", ":4711"}) {
    const std::string command =
        std::string("DISPLAY='") + display + "' " + QUORVANE_PROGRAM + " 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    std::string said;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) said += buffer;
    const int status = ::pclose(pipe);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) != 0) << display;
    EXPECT_NE(said.find("display"), std::string::npos) << said;
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
  }
}

}  // namespace
}  // namespace quorvane::e2e
