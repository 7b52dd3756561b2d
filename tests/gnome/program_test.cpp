// Quorvane itself on a real GNOME Shell, headless: with its extension enabled it covers the
// triangle of the window in front, native or Xwayland, leaves the focus and the clicks to that
// window, hides while the overview shows, lets the triangle go with the window and covers the
// window in front again once the one before it closed; without its extension it says how to
// enable it and covers X11 windows; when the shell goes, or the user stops the screen sharing,
// it ends in one line.

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <opencv2/imgcodecs.hpp>
#include <string>

#include "gnome_session.h"
#include "support/program_checks.h"
#include "support/test_window.h"

namespace quorvane::test {
namespace {

using e2e::Corners;
using gnome::GnomeSession;

class QuorvaneOnGnome : public testing::Test {
 protected:
  explicit QuorvaneOnGnome(bool withExtension = true)
      : session{{.extensions = withExtension ? std::vector<std::string>{QUORVANE_GNOME_EXTENSION}
                                             : std::vector<std::string>{}}} {}

  // An X11 program showing the triangle, through the shell's Xwayland, in front.
  Corners showTriangleInXwayland() {
    const std::string image = session.folder() + "/triangle.png";
    cv::imwrite(image, e2e::imageWith({triangle}, {420, 300}, paper));
    session.run({"display", "-title", "triangle", image});
    return session.waitForFocus("triangle", 20s) ? triangleShown(session) : Corners{};
  }

  pid_t startQuorvane() { return session.run({QUORVANE_PROGRAM}, errors); }

  // Quorvane started over the triangle of an Xwayland window in front, once it covers it.
  void coverAnXwaylandTriangle() {
    onScreen = showTriangleInXwayland();
    ASSERT_EQ(onScreen.size(), 3u) << "the window with the triangle did not show";
    quorvane = startQuorvane();
    ASSERT_TRUE(coveredAlone(session, onScreen)) << "no picture on the triangle, or ink elsewhere";
  }

  GnomeSession session;
  std::string errors = session.folder() + "/quorvane.txt";
  Corners onScreen;
  pid_t quorvane = -1;
};

class QuorvaneOnGnomeWithoutItsExtension : public QuorvaneOnGnome {
 protected:
  QuorvaneOnGnomeWithoutItsExtension() : QuorvaneOnGnome(false) {}
};

// The calls that change the overlay or tell where windows are, from a program that is not
// Quorvane: the test itself.
TEST_F(QuorvaneOnGnome, TheExtensionRefusesEveryOtherProgram) {
  const int pixels = memfd_create("pixels", MFD_CLOEXEC);
  ASSERT_EQ(ftruncate(pixels, 4), 0);
  struct Call {
    const char* method;
    const char* signature;
  };
  for (const Call call :
       {Call{"Attach", ""}, Call{"Foreground", ""}, Call{"Present", "(ii)(iiii)h"}}) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    EXPECT_LT(sd_bus_call_method(session.bus(), "org.quorvane.Shell", "/org/quorvane/Shell",
                                 "org.quorvane.Shell", call.method, &error, &reply, call.signature,
                                 1, 1, 0, 0, 1, 1, pixels),
              0)
        << call.method;
    EXPECT_STREQ(error.name, SD_BUS_ERROR_ACCESS_DENIED) << call.method;
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
  }
  close(pixels);
}

// A native Wayland window of the test's own, which records the focus and the clicks it gets.
TEST_F(QuorvaneOnGnome, CoversTheTriangleOfANativeWindowAndLeavesItTheFocusAndTheClicks) {
  const std::string socket =
      session.variable("XDG_RUNTIME_DIR") + "/" + session.variable("WAYLAND_DISPLAY");
  kwin::TestWindow window(socket, paper, e2e::imageWith({triangle}, {420, 300}, paper));
  ASSERT_TRUE(session.waitForFocus("quorvane test window", 20s));
  ASSERT_TRUE(window.waitUntil([&] { return window.hasKeyboardFocus(); }, 5s))
      << "the shell told the window nothing of the keyboard";
  onScreen = triangleShown(session);
  ASSERT_EQ(onScreen.size(), 3u) << "the window with the triangle did not show";
  quorvane = startQuorvane();
  ASSERT_TRUE(coveredAlone(session, onScreen)) << "no picture on the triangle, or ink elsewhere";
  EXPECT_EQ(window.keyboardFocusLosses(), 0) << "the overlay took the focus";
  EXPECT_EQ(session.focusedWindowTitle(), "quorvane test window");

  const pid_t second = session.run({QUORVANE_PROGRAM}, session.folder() + "/second.txt");
  EXPECT_EQ(exitWithin(second, 10s), 1) << "a second Quorvane drew over the first";
  EXPECT_EQ(quorvaneLines(session.folder() + "/second.txt"),
            std::vector<std::string>{"quorvane: another Quorvane already covers this desktop"});

  const cv::Point centre = (onScreen[0] + onScreen[1] + onScreen[2]) / 3;
  session.click(centre);
  EXPECT_TRUE(window.waitUntil([&] { return !window.presses().empty(); }, 10s))
      << "the click on the picture never reached the window beneath";

  session.showOverview();
  EXPECT_TRUE(session.waitForScreen(noPicture, 10s)) << "the picture stayed over the overview";
  session.hideOverview();
  EXPECT_TRUE(coveredAlone(session, onScreen))
      << "the picture did not come back after the overview";
  expectCleanEnd(quorvane, errors);
}

TEST_F(QuorvaneOnGnome, FollowsAnXwaylandWindowAndLetsItGoWhenAnotherComesToTheFront) {
  ASSERT_NO_FATAL_FAILURE(coverAnXwaylandTriangle());
  const Corners before = onScreen;

  // Far enough for the triangle at its new place not to be taken for the picture left behind.
  session.moveWindow("triangle", {330, 260});
  std::optional<Corners> after;
  ASSERT_TRUE(session.waitForScreen(
      [&](const cv::Mat& shot) {
        return (after = triangleOnScreen(shot)) && cv::norm((*after)[0] - before[0]) > 100;
      },
      20s))
      << "the window did not move";
  EXPECT_TRUE(coveredAlone(session, *after)) << "the picture did not follow its window";

  session.run({"xmessage", "-geometry", "+20+500", "in front now"});
  ASSERT_TRUE(session.waitForFocus("xmessage", 20s));
  EXPECT_TRUE(session.waitForScreen(noPicture, 20s)) << "the picture stayed with the window left";
  expectCleanEnd(quorvane, errors);
}

// Mutter closes the cast's session when its window closes, as when the user stops the sharing:
// Quorvane takes neither for the other.
TEST_F(QuorvaneOnGnome, CastsTheWindowInFrontAgainWhenTheOneBeforeItCloses) {
  ASSERT_NO_FATAL_FAILURE(coverAnXwaylandTriangle());
  const pid_t inFront = session.run({"xmessage", "-geometry", "+20+500", "in front now"});
  ASSERT_TRUE(session.waitForFocus("xmessage", 20s));
  ASSERT_TRUE(session.waitForScreen(noPicture, 20s)) << "the picture stayed with the window left";
  const unsigned sharings = session.screenSharingsStarted();

  ASSERT_EQ(::kill(inFront, SIGTERM), 0);
  ASSERT_TRUE(session.waitForFocus("triangle", 20s));
  EXPECT_TRUE(coveredAlone(session, onScreen))
      << "the window in front once the other closed was not covered";
  EXPECT_GT(session.screenSharingsStarted(), sharings) << "no new cast began";
  expectCleanEnd(quorvane, errors);
}

TEST_F(QuorvaneOnGnome, EndsInOneLineWithStatus0WhenTheUserStopsTheScreenSharing) {
  ASSERT_NO_FATAL_FAILURE(coverAnXwaylandTriangle());
  const unsigned sharings = session.screenSharingsStarted();
  ASSERT_EQ(session.stopScreenSharing(), 1u) << "Quorvane's cast was not the one sharing";

  EXPECT_EQ(exitWithin(quorvane, 10s), 0);
  EXPECT_EQ(
      quorvaneLines(errors),
      std::vector<std::string>{
          "quorvane: The screen sharing was stopped in GNOME Shell, so Quorvane has stopped"});
  EXPECT_EQ(session.screenSharingsStarted(), sharings) << "a new cast began after the stop";
  EXPECT_TRUE(session.waitForScreen(noPicture, 10s)) << "the picture outlived Quorvane";
}

TEST_F(QuorvaneOnGnome, EndsInOneLineWhenTheShellGoes) {
  ASSERT_NO_FATAL_FAILURE(coverAnXwaylandTriangle());
  session.killDesktop();
  EXPECT_EQ(exitWithin(quorvane, 10s), 1);
  const std::vector<std::string> lines = quorvaneLines(errors);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("GNOME Shell is gone"), std::string::npos) << lines[0];
}

TEST_F(QuorvaneOnGnomeWithoutItsExtension, SaysHowToEnableItAndCoversX11Windows) {
  onScreen = showTriangleInXwayland();
  ASSERT_EQ(onScreen.size(), 3u) << "the window with the triangle did not show";
  quorvane = startQuorvane();
  EXPECT_TRUE(coveredAlone(session, onScreen)) << "the X11 window was not covered through Xwayland";
  const std::vector<std::string> lines = quorvaneLines(errors);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("gnome-extensions enable quorvane-legacy@quorvane.org"),
            std::string::npos)
      << lines[0];
  EXPECT_NE(lines[0].find("log out and in"), std::string::npos) << lines[0];
  expectCleanEnd(quorvane);
}

}  // namespace
}  // namespace quorvane::test
