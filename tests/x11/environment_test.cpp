// Quorvane on desktops that are not the usual one: an X server that dies under it, no audio
// device, screens of other depths, no window manager, a compositor that comes and goes,
// windows that lie partly or wholly off the screen, and a Wayland session it cannot serve.

#include <signal.h>
#include <sys/stat.h>

#include <fstream>
#include <thread>

// Google Test and OpenCV before Xlib, whose macros (None, Bool, Status) clash with them.
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "desktop_session.h"
#include "support/screen_checks.h"

namespace quorvane::e2e {
namespace {

using Clock = std::chrono::steady_clock;

const cv::Size screen{800, 600};
const cv::Size windowSize{400, 300};
// Well inside the window, so that it stays whole on screen while a quarter of the window
// does not.
const Corners triangle{{200, 100}, {130, 200}, {270, 200}};
// Light, and leaning to no colour the picture's ink is told by.
const cv::Scalar paper(215, 200, 200);

// Quorvane's own lines on its standard error; libraries may add theirs.
std::vector<std::string> quorvaneLines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("quorvane:")) lines.push_back(line);
  }
  return lines;
}

// The exit status once the child has ended, or -1 if it still runs after `limit`.
int waitForExit(DesktopSession& desktop, Child& child, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  for (;;) {
    const int status = desktop.exitStatusIfEnded(child);
    if (status >= 0 || Clock::now() >= deadline) return status;
    std::this_thread::sleep_for(20ms);
  }
}

// Every pixel of the window outside its triangles shows the window's own colour: white
// pictures over it, or an overlay that is not see-through, would hide it.
bool windowShowsThrough(const cv::Mat& shot, cv::Rect window, const std::vector<Corners>& triangles,
                        cv::Scalar colour) {
  cv::Mat mask = cv::Mat::zeros(shot.size(), CV_8U);
  mask(window & cv::Rect({0, 0}, shot.size())).setTo(255);
  for (const Corners& corners : triangles) {
    cv::Mat around = cv::Mat::zeros(shot.size(), CV_8U);
    cv::fillConvexPoly(around, corners, cv::Scalar(255));
    cv::dilate(around, around, cv::Mat(), cv::Point(-1, -1), 6);
    mask &= ~around;
  }
  cv::Mat difference;
  cv::absdiff(shot, colour, difference);
  cv::Mat far;
  cv::cvtColor(difference > 8, far, cv::COLOR_BGR2GRAY);
  return cv::countNonZero(far & mask) == 0;
}

// One run of Quorvane, its sound going to a file and its standard error kept.
class Quorvane {
 public:
  Quorvane(DesktopSession& desktop, const ScratchFolder& scratch,
           std::vector<std::string> environment = {})
      : desktop_(desktop), errors_(scratch.file("stderr.txt")) {
    if (environment.empty())
      environment = {"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + scratch.file("audio.raw")};
    child_ = desktop.run({QUORVANE_PROGRAM}, environment, errors_);
  }
  ~Quorvane() { desktop_.stop(child_, SIGKILL); }
  Quorvane(const Quorvane&) = delete;
  Quorvane& operator=(const Quorvane&) = delete;

  bool running() { return desktop_.exitStatusIfEnded(child_) == -1; }
  int endWithin(std::chrono::milliseconds limit) { return waitForExit(desktop_, child_, limit); }
  int terminate() { return desktop_.stop(child_, SIGTERM); }
  std::vector<std::string> lines() const { return quorvaneLines(errors_); }

 private:
  DesktopSession& desktop_;
  std::string errors_;
  Child child_;
};

// A window of the test's own with a triangle on paper, made the foreground window: through
// the window manager if there is one, by taking the input focus if not.
Window showTriangle(DesktopSession& desktop, cv::Point at, bool windowManager = true) {
  const Window window =
      desktop.openWindow("triangle", imageWith({triangle}, windowSize, paper), at);
  if (windowManager) {
    desktop.activate(window);
  } else {
    XSetInputFocus(desktop.x(), window, RevertToPointerRoot, CurrentTime);
    XSync(desktop.x(), False);
  }
  return window;
}

// The picture lies on the window's triangle, nowhere else, and the rest of the window shows.
bool pictureOnTriangle(const cv::Mat& shot, cv::Point windowOrigin) {
  const Corners onScreen = shifted(triangle, windowOrigin);
  return covered(shot, onScreen) && strayInk(shot, {onScreen}) == 0 &&
         windowShowsThrough(shot, cv::Rect(windowOrigin, windowSize), {onScreen}, paper);
}

bool noPicture(const cv::Mat& shot) {
  return cv::countNonZero(pictureInk(shot)) == 0;
}

// Every connection breaks at once; whichever thread notices first speaks for all. Killed at
// moments spread over its start-up, Quorvane meets the loss while it opens the display, while
// it sets up, while its threads open their own connections, and once it runs.
TEST(WhenTheXServerDies, QuorvaneEndsAtOnceWithOneLine) {
  std::vector<std::chrono::milliseconds> moments;
  for (auto after = 0ms; after <= 500ms; after += 50ms) moments.push_back(after);
  moments.push_back(-1ms);  // once a picture shows
  for (const std::chrono::milliseconds after : moments) {
    SCOPED_TRACE(after < 0ms ? "while a picture shows" : std::to_string(after.count()) + " ms");
    ScratchFolder scratch;
    DesktopSession desktop({.screen = screen, .windowManager = false});
    const Window window = showTriangle(desktop, {100, 100}, false);
    const cv::Point origin = screenOrigin(desktop.x(), window);
    Quorvane quorvane(desktop, scratch);
    if (after >= 0ms) {
      std::this_thread::sleep_for(after);
    } else {
      ASSERT_TRUE(desktop.waitForScreen(
          [&](const cv::Mat& shot) { return pictureOnTriangle(shot, origin); }, 30s));
    }
    desktop.killDesktop();

    const int status = quorvane.endWithin(5s);
    EXPECT_GE(status, 1) << "still running, or ended as if nothing happened";
    EXPECT_LT(status, 128) << "ended by signal " << status - 128;
    const std::vector<std::string> lines = quorvane.lines();
    ASSERT_EQ(lines.size(), 1u) << testing::PrintToString(lines);
    EXPECT_NE(lines[0].find(" X "), std::string::npos) << lines[0];
  }
}

// No audio device is no error: the pictures come as ever, silently.
TEST(WithoutSound, PicturesAreStillRevealed) {
  struct Audio {
    const char* name;
    std::vector<std::string> environment;
  };
  const std::vector<Audio> audios{
      {"no such audio driver", {"SDL_AUDIODRIVER=none-such"}},
      {"no sound card", {"SDL_AUDIODRIVER=alsa", "AUDIODEV=hw:77"}},
      {"a device that cannot open", {"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=/nonexistent/a"}},
      // Opens, then every write fails: each start of the sound meets a broken device.
      {"a device that fails once playing", {"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=/dev/full"}},
  };
  ScratchFolder scratch;
  DesktopSession desktop({.screen = screen});
  const Corners second = shifted(triangle, {320, 0});
  const Window window = desktop.openWindow(
      "two triangles", imageWith({triangle, second}, {700, windowSize.height}, paper), {50, 100});
  desktop.activate(window);
  const cv::Point origin = screenOrigin(desktop.x(), window);
  for (const Audio& audio : audios) {
    SCOPED_TRACE(audio.name);
    Quorvane quorvane(desktop, scratch, audio.environment);
    // The second picture comes after the sound of the first failed to start.
    EXPECT_TRUE(desktop.waitForScreen(
        [&](const cv::Mat& shot) {
          return covered(shot, shifted(triangle, origin)) && covered(shot, shifted(second, origin));
        },
        30s));
    EXPECT_TRUE(quorvane.running());
    EXPECT_EQ(quorvane.terminate(), 0);
    EXPECT_EQ(quorvane.lines(), std::vector<std::string>{});
    ASSERT_TRUE(desktop.waitForScreen(noPicture, 10s)) << "the overlay outlived Quorvane";
  }
}

// Xvfb offers no 32-bit screen. At 15, 16 and 30 bits the window's pixels, the overlay's and the
// screenshot's all go through the visuals' masks; at 8 bits, with a colour map, Xvfb has no
// Composite, and Quorvane must say so rather than show nothing.
TEST(OnScreensOfOtherDepths, ThePictureCoversTheTriangleOrQuorvaneSaysWhyNot) {
  struct Depth {
    int bits;
    bool supported;
  };
  for (const Depth depth : {Depth{8, false}, Depth{15, true}, Depth{16, true}, Depth{30, true}}) {
    SCOPED_TRACE("depth " + std::to_string(depth.bits));
    ScratchFolder scratch;
    DesktopSession desktop({.screen = screen, .depth = depth.bits});
    ASSERT_EQ(DefaultDepth(desktop.x(), DefaultScreen(desktop.x())), depth.bits);
    const Window window = showTriangle(desktop, {100, 100});
    const cv::Point origin = screenOrigin(desktop.x(), window);
    Quorvane quorvane(desktop, scratch);
    if (!depth.supported) {
      const int status = quorvane.endWithin(10s);
      EXPECT_GE(status, 1);
      EXPECT_LT(status, 128);
      EXPECT_EQ(quorvane.lines().size(), 1u) << testing::PrintToString(quorvane.lines());
      continue;
    }
    EXPECT_TRUE(desktop.waitForScreen(
        [&](const cv::Mat& shot) { return pictureOnTriangle(shot, origin); }, 30s));
    EXPECT_TRUE(quorvane.running());
    EXPECT_EQ(quorvane.terminate(), 0);
    EXPECT_EQ(quorvane.lines(), std::vector<std::string>{});
  }
}

void focus(DesktopSession& desktop, Window window) {
  XSetInputFocus(desktop.x(), window, RevertToPointerRoot, CurrentTime);
  XSync(desktop.x(), False);
}

// Two windows side by side, each with its triangle; the second holds a child window that
// covers it, as toolkits give their top-level windows.
class WithoutAWindowManager : public testing::Test {
 protected:
  WithoutAWindowManager() {
    secondChild = XCreateWindow(desktop.x(), second, 0, 0, windowSize.width, windowSize.height, 0,
                                0, InputOnly, CopyFromParent, 0, nullptr);
    XMapWindow(desktop.x(), secondChild);
    XSync(desktop.x(), False);
  }

  // The picture lies on `window`'s triangle only.
  bool pictureOn(Window window) {
    const cv::Point origin = window == first ? firstAt : secondAt;
    return desktop.waitForScreen(
        [&](const cv::Mat& shot) { return pictureOnTriangle(shot, origin); }, 30s);
  }

  const cv::Point firstAt{0, 100};
  const cv::Point secondAt{400, 100};
  ScratchFolder scratch;
  DesktopSession desktop{{.screen = screen, .windowManager = false}};
  const cv::Mat image = imageWith({triangle}, windowSize, paper);
  const Window first = desktop.openWindow("first", image, firstAt);
  const Window second = desktop.openWindow("second", image, secondAt);
  Window secondChild = None;
};

// The foreground window is the top-level window that holds the input focus.
TEST_F(WithoutAWindowManager, QuorvaneFollowsTheInputFocus) {
  Quorvane quorvane(desktop, scratch);
  focus(desktop, first);
  EXPECT_TRUE(pictureOn(first));
  // Focus on the root, or on nothing, names no window.
  focus(desktop, PointerRoot);
  EXPECT_TRUE(desktop.waitForScreen(noPicture, 30s)) << "focus follows the pointer";
  focus(desktop, secondChild);
  EXPECT_TRUE(pictureOn(second)) << "focus on a window's child";
  focus(desktop, None);
  EXPECT_TRUE(desktop.waitForScreen(noPicture, 30s)) << "no focus";
  focus(desktop, first);
  EXPECT_TRUE(pictureOn(first));
  EXPECT_TRUE(quorvane.running());
  EXPECT_EQ(quorvane.terminate(), 0);
}

// A window manager that dies leaves its hints on the root: the window it named active is
// not the foreground window any more.
TEST_F(WithoutAWindowManager, QuorvaneIgnoresTheHintsOfAManagerThatHasGone) {
  Child manager = desktop.run({"openbox"});
  Quorvane quorvane(desktop, scratch);
  const auto deadline = Clock::now() + 20s;
  const Window root = DefaultRootWindow(desktop.x());
  while (test::windowIn(desktop.x(), root, "_NET_SUPPORTING_WM_CHECK") == None &&
         Clock::now() < deadline)
    std::this_thread::sleep_for(50ms);
  desktop.activate(first);
  const cv::Point framedAt = screenOrigin(desktop.x(), first);
  EXPECT_TRUE(desktop.waitForScreen(
      [&](const cv::Mat& shot) { return pictureOnTriangle(shot, framedAt); }, 30s));

  desktop.stop(manager, SIGKILL);
  ASSERT_EQ(test::activeWindow(desktop.x()), first);
  focus(desktop, second);
  EXPECT_TRUE(desktop.waitForScreen(
      [&](const cv::Mat& shot) {
        return pictureOnTriangle(shot, screenOrigin(desktop.x(), second));
      },
      30s));
  EXPECT_TRUE(quorvane.running());
  EXPECT_EQ(quorvane.terminate(), 0);
}

// Without a root pixmap, picom paints the screen's background grey; the server leaves it black.
bool backgroundIs(const cv::Mat& shot, std::uint8_t level) {
  const cv::Vec3b corner = shot.at<cv::Vec3b>(shot.rows - 1, shot.cols - 1);
  return corner == cv::Vec3b(level, level, level);
}

// A compositor that starts takes over drawing the screen, and hands it back when it stops.
TEST(WithACompositor, ThePictureStaysAndWhiteStaysSeeThroughAsItComesAndGoes) {
  // No configuration file of the user's, and no OpenGL, which Xvfb lacks.
  const std::vector<std::string> picom{"picom", "--config", "/dev/null", "--backend", "xrender"};
  constexpr std::uint8_t serverBlack = 0;
  constexpr std::uint8_t picomGrey = 128;
  ScratchFolder scratch;
  DesktopSession desktop({.screen = screen});
  const Window window = showTriangle(desktop, {100, 100});
  const cv::Point origin = screenOrigin(desktop.x(), window);
  Quorvane quorvane(desktop, scratch);
  const auto pictureOverBackground = [&](std::uint8_t level) {
    return desktop.waitForScreen(
        [&](const cv::Mat& shot) {
          return backgroundIs(shot, level) && pictureOnTriangle(shot, origin);
        },
        30s);
  };
  ASSERT_TRUE(pictureOverBackground(serverBlack));
  // Shadows make a compositor draw around every window, and so around the overlay's pictures
  // unless the overlay asks it not to.
  for (const bool shadows : {false, true}) {
    SCOPED_TRACE(shadows ? "with shadows" : "without shadows");
    std::vector<std::string> command = picom;
    if (shadows) command.push_back("--shadow");
    Child running = desktop.run(command);
    EXPECT_TRUE(pictureOverBackground(picomGrey)) << "while the compositor runs";
    ASSERT_NE(desktop.stop(running, SIGTERM), -1) << "the compositor did not stop";
    EXPECT_TRUE(pictureOverBackground(serverBlack)) << "once it has gone";
    ASSERT_TRUE(quorvane.running());
  }
  EXPECT_EQ(quorvane.terminate(), 0);
  EXPECT_EQ(quorvane.lines(), std::vector<std::string>{});
}

// Moved with XMoveWindow; what lies off the screen is never captured, and what lies on it keeps
// its place.
TEST(WindowsOffTheScreen, APictureCoversWhatShowsAndNothingElse) {
  struct Placement {
    const char* name;
    cv::Point inside;
    bool triangleShows;
  };
  const int right = screen.width - windowSize.width;
  const int bottom = screen.height - windowSize.height;
  const Placement placements[] = {
      {"a quarter off the left", {-100, 150}, true},
      {"wholly off the left", {-windowSize.width - 50, 150}, false},
      {"a quarter off the top", {200, -75}, true},
      {"wholly off the top", {200, -windowSize.height - 50}, false},
      {"a quarter off the right", {right + 100, 150}, true},
      {"wholly off the right", {screen.width + 50, 150}, false},
      {"a quarter off the bottom", {200, bottom + 75}, true},
      {"wholly off the bottom", {200, screen.height + 50}, false},
      {"off two sides at once", {-100, bottom + 75}, true},
  };
  ScratchFolder scratch;
  // Window managers keep part of a window on the screen; without one it goes where it is sent.
  DesktopSession desktop({.screen = screen, .windowManager = false});
  const Window window = showTriangle(desktop, {200, 150}, false);
  Quorvane quorvane(desktop, scratch);
  for (const Placement& placement : placements) {
    SCOPED_TRACE(placement.name);
    desktop.moveWindow(window, placement.inside.x, placement.inside.y);
    ASSERT_EQ(screenOrigin(desktop.x(), window), placement.inside);
    if (placement.triangleShows) {
      EXPECT_TRUE(desktop.waitForScreen(
          [&](const cv::Mat& shot) { return pictureOnTriangle(shot, placement.inside); }, 30s));
    } else {
      EXPECT_TRUE(desktop.waitForScreen(noPicture, 30s));
    }
    ASSERT_TRUE(quorvane.running());
  }
  EXPECT_EQ(quorvane.terminate(), 0);
}

// A Wayland compositor that offers Quorvane no way to see its windows (weston, headless), with
// its socket in a runtime folder of its own; it ends with the desktop.
class Weston {
 public:
  Weston(DesktopSession& desktop, const ScratchFolder& scratch)
      : runtime_(scratch.file("runtime")) {
    ::mkdir(runtime_.c_str(), 0700);
    desktop.run({"weston", "--backend=headless-backend.so", "--socket=" + socket, "--idle-time=0"},
                {"XDG_RUNTIME_DIR=" + runtime_}, scratch.file("weston.txt"));
    const auto deadline = Clock::now() + 20s;
    while (!started() && Clock::now() < deadline) std::this_thread::sleep_for(20ms);
  }

  // Once it listens on its socket.
  bool started() const {
    struct stat status {};
    return ::stat((runtime_ + "/" + socket).c_str(), &status) == 0;
  }

  // What a program started in this Wayland session finds.
  std::vector<std::string> session() const {
    return {"XDG_RUNTIME_DIR=" + runtime_, "WAYLAND_DISPLAY=" + socket};
  }

 private:
  inline static const std::string socket = "wayland-quorvane-test";
  std::string runtime_;
};

TEST(InAWaylandSessionItCannotServe, QuorvaneCoversTheX11WindowsAndSaysSoOnce) {
  ScratchFolder scratch;
  DesktopSession desktop({.screen = screen});
  const Weston weston(desktop, scratch);
  ASSERT_TRUE(weston.started());
  const Window window = showTriangle(desktop, {60, 80});
  std::vector<std::string> environment = weston.session();
  environment.push_back("SDL_AUDIODRIVER=disk");
  environment.push_back("SDL_DISKAUDIOFILE=" + scratch.file("audio.raw"));
  Quorvane quorvane(desktop, scratch, environment);
  const cv::Point origin = screenOrigin(desktop.x(), window);
  EXPECT_TRUE(
      desktop.waitForScreen([&](const cv::Mat& s) { return pictureOnTriangle(s, origin); }, 30s));
  EXPECT_EQ(quorvane.terminate(), 0);
  EXPECT_EQ(quorvane.lines(),
            std::vector<std::string>{"quorvane: this Wayland desktop offers no way to see its "
                                     "windows: Quorvane covers only the windows of X11 programs "
                                     "here"});
}

TEST(InAWaylandSessionItCannotServe, WithoutAnXServerQuorvaneSaysSoAndFails) {
  ScratchFolder scratch;
  DesktopSession desktop({.screen = screen});
  const Weston weston(desktop, scratch);
  ASSERT_TRUE(weston.started());
  std::vector<std::string> environment = weston.session();
  environment.push_back("DISPLAY=");
  Quorvane quorvane(desktop, scratch, environment);
  EXPECT_EQ(quorvane.endWithin(10s), 1);
  const std::vector<std::string> lines = quorvane.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("no X server"), std::string::npos) << lines[0];
}

}  // namespace
}  // namespace quorvane::e2e
