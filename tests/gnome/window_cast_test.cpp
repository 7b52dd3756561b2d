// A window's cast on a real GNOME Shell: the first frame holds the window's own pixels, its
// buffer rectangle with the frame where the shell reports it; a still window sends nothing
// more and a change sends a frame that shows it; frames are handed over in two blocks; the
// window closing, the shell going or the user stopping the sharing ends the cast, and the cast
// tells the user's stop from the rest; a window that does not exist is refused in one line.

#include "platform/gnome/window_cast.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "gnome_session.h"

namespace quorvane::gnome {
namespace {

using platform::Rect;

// Colours the shell itself never shows, as blue-green-red; orange and cyan also tell red from
// blue.
const cv::Vec3b magenta(255, 0, 255);
const cv::Vec3b cyan(255, 255, 0);
const cv::Vec3b orange(30, 140, 240);
const char* const orangeName = "#f08c1e";

struct FocusedWindow {
  std::uint64_t id = 0;
  Rect frame;
  Rect buffer;
};

Rect readRect(sd_bus_message* reply) {
  Rect rect;
  if (sd_bus_message_read(reply, "(iiii)", &rect.x, &rect.y, &rect.width, &rect.height) <= 0)
    throw std::runtime_error("the test extension's reply holds no rectangle");
  return rect;
}

cv::Mat bgrOf(const CastFrame& frame) {
  const cv::Mat pixels(frame.height, frame.width, CV_8UC4,
                       const_cast<std::uint8_t*>(frame.pixels.data()));
  cv::Mat bgr;
  cv::cvtColor(pixels, bgr, cv::COLOR_BGRA2BGR);
  return bgr;
}

cv::Mat pixelsOf(const cv::Mat& image, cv::Vec3b colour) {
  const cv::Scalar tolerance(6, 6, 6);
  cv::Mat mask;
  cv::inRange(image, cv::Scalar(colour) - tolerance, cv::Scalar(colour) + tolerance, mask);
  return mask;
}

bool pollUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// A copy of the cast's newest frame, taken; none when `newer` and none came since the last.
std::optional<CastFrame> taken(WindowCast& cast, bool newer = false) {
  std::optional<CastFrame> copy;
  const auto keep = [&](const CastFrame& frame) { copy = frame; };
  if (newer)
    cast.takeNewer(keep);
  else
    cast.take(keep);
  return copy;
}

class WindowCastOnGnome : public testing::Test {
 protected:
  void SetUp() override {
    // A cast finds the session's bus and its PipeWire through the process's environment.
    for (const char* name : {"DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR"})
      ASSERT_EQ(::setenv(name, session.variable(name).c_str(), 1), 0);
  }

  // The focused window, once it is the one titled `title` and the screen shows `colour`: a
  // window takes the focus before its program has drawn it, and a cast starts with what the
  // window shows.
  FocusedWindow focusedWindow(const std::string& title, cv::Vec3b colour) {
    if (!session.waitForFocus(title, 20s))
      throw std::runtime_error("'" + title + "' did not take the focus; focused: '" +
                               session.focusedWindowTitle() + "'");
    if (!session.waitForScreen(
            [&](const cv::Mat& shot) { return cv::countNonZero(pixelsOf(shot, colour)) > 5000; },
            10s))
      throw std::runtime_error("'" + title + "' does not show");
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    const int called =
        sd_bus_call_method(session.bus(), "org.quorvane.ShellTest", "/org/quorvane/ShellTest",
                           "org.quorvane.ShellTest", "FocusedWindow", &error, &reply, "");
    const std::string why = error.message != nullptr ? error.message : "";
    sd_bus_error_free(&error);
    if (called < 0) throw std::runtime_error("FocusedWindow failed: " + why);
    FocusedWindow window;
    sd_bus_message_read(reply, "t", &window.id);
    window.frame = readRect(reply);
    window.buffer = readRect(reply);
    sd_bus_message_unref(reply);
    return window;
  }

  // An xterm all of one colour, text and cursor too, that runs `command`.
  pid_t showTerminal(const std::string& title, const std::string& colour = "magenta",
                     const std::string& command = "sleep 600") {
    return session.run({"xterm", "-title", title, "-geometry", "40x12", "-bg", colour, "-fg",
                        colour, "-cr", colour, "-e", "sh", "-c", command},
                       session.folder() + "/xterm.log");
  }

  // weston-image showing a picture all of one colour.
  pid_t showPicture(cv::Vec3b colour, std::string& title) {
    const std::string picture = session.folder() + "/picture.png";
    cv::imwrite(picture, cv::Mat(180, 240, CV_8UC3, cv::Scalar(colour)));
    title = "Wayland Image - picture.png";  // weston-image names the file alone
    return session.run({"weston-image", picture}, session.folder() + "/weston-image.log");
  }

  // A magenta xterm titled `title` that turns cyan when turnCyan is called.
  void showTerminalThatTurnsCyan(const std::string& title) {
    const std::string fifo = cyanSignal();
    if (::mkfifo(fifo.c_str(), 0600) != 0) throw std::runtime_error("cannot make " + fifo);
    showTerminal(title, "magenta",
                 "read line <'" + fifo + "'; printf '\\033]11;cyan\\007'; sleep 600");
  }
  void turnCyan() {
    const int writer = ::open(cyanSignal().c_str(), O_WRONLY | O_NONBLOCK);
    if (writer < 0) throw std::runtime_error("the terminal does not wait on " + cyanSignal());
    const bool written = ::write(writer, "go\n", 3) == 3;
    ::close(writer);
    if (!written) throw std::runtime_error("cannot write to " + cyanSignal());
  }
  std::string cyanSignal() { return session.folder() + "/turn-cyan"; }

  std::unique_ptr<WindowCast> startCast(std::uint64_t window) {
    std::string error;
    std::unique_ptr<WindowCast> cast = WindowCast::start(window, error);
    if (cast == nullptr) throw std::runtime_error("the cast did not start: " + error);
    return cast;
  }

  CastFrame firstFrame(WindowCast& cast) {
    if (!cast.waitForFrame(0, 10s)) throw std::runtime_error("no frame came within 10 s");
    return taken(cast).value();
  }

  GnomeSession session;
};

// --- The first frame ---------------------------------------------------------------------

struct WindowKind {
  const char* name;
  bool wayland;  // weston-image, which draws its own frame and shadow; else an X11 xterm
};
void PrintTo(const WindowKind& kind, std::ostream* out) {
  *out << kind.name;
}

class FirstFrameOnGnome : public WindowCastOnGnome,
                          public testing::WithParamInterface<WindowKind> {};

TEST_P(FirstFrameOnGnome, HoldsTheWindowsBufferRectangleWithTheFrameWhereTheShellSaysItIs) {
  std::string title = "cast me";
  if (GetParam().wayland)
    showPicture(orange, title);
  else
    showTerminal(title, orangeName);
  const FocusedWindow window = focusedWindow(title, orange);
  ASSERT_NE(window.id, 0u);
  const std::unique_ptr<WindowCast> cast = startCast(window.id);
  const CastFrame frame = firstFrame(*cast);

  // The crop is the buffer rectangle, which holds the frame and whatever the window draws or
  // leaves around it.
  EXPECT_EQ(frame.width, window.buffer.width);
  EXPECT_EQ(frame.height, window.buffer.height);
  const CastGeometry geometry = cast->geometry();
  EXPECT_EQ(geometry.crop, (Rect{0, 0, window.buffer.width, window.buffer.height}));
  EXPECT_EQ(geometry.streamWidth, session.screen().width);
  EXPECT_EQ(geometry.streamHeight, session.screen().height);

  const cv::Mat image = bgrOf(frame);
  cv::imwrite(session.folder() + "/frame.png", image);
  const cv::Rect frameInImage(window.frame.x - window.buffer.x, window.frame.y - window.buffer.y,
                              window.frame.width, window.frame.height);
  ASSERT_EQ(frameInImage & cv::Rect(0, 0, image.cols, image.rows), frameInImage);
  const cv::Mat inWindow = pixelsOf(image, orange);
  // Most of the frame is the window's colour; none of it lies outside the frame.
  EXPECT_GT(cv::countNonZero(inWindow(frameInImage)), frameInImage.area() / 2)
      << "see " << session.folder() << "/frame.png";
  EXPECT_EQ(cv::countNonZero(inWindow), cv::countNonZero(inWindow(frameInImage)))
      << "see " << session.folder() << "/frame.png";
}

INSTANTIATE_TEST_SUITE_P(Windows, FirstFrameOnGnome,
                         testing::Values(WindowKind{"X11", false}, WindowKind{"Wayland", true}),
                         [](const testing::TestParamInfo<WindowKind>& info) {
                           return info.param.name;
                         });

// --- Frames only when the window changes ---------------------------------------------------

TEST_F(WindowCastOnGnome, AStillWindowSendsNoFrameAndAChangeSendsOneThatShowsIt) {
  showTerminalThatTurnsCyan("changing");
  const std::unique_ptr<WindowCast> cast = startCast(focusedWindow("changing", magenta).id);
  CastFrame frame = firstFrame(*cast);
  ASSERT_GT(cv::countNonZero(pixelsOf(bgrOf(frame), magenta)), 0);

  EXPECT_FALSE(cast->waitForFrame(frame.serial, 1500ms))
      << "a window that stayed the same sent a frame";
  EXPECT_FALSE(taken(*cast, true));

  turnCyan();
  // The terminal may draw its new colour over a few frames.
  const bool shown = pollUntil(
      [&] {
        cast->waitForFrame(frame.serial, 100ms);
        const std::optional<CastFrame> newer = taken(*cast, true);
        if (newer) frame = *newer;
        return newer &&
               cv::countNonZero(pixelsOf(bgrOf(frame), cyan)) > frame.width * frame.height / 4;
      },
      10s);
  EXPECT_TRUE(shown) << "no frame showed the terminal's new colour; frames: " << frame.serial;
  EXPECT_FALSE(cast->ended());
}

// A frame is a window's worth of memory: the cast keeps one block, written as each image comes,
// and each frame taken says where it differs from the one taken before.
TEST_F(WindowCastOnGnome, KeepsOneBlockWhoseDamageCoversWhatChangedSinceTheFrameTaken) {
  showTerminal("blinking", "magenta",
               "while :; do printf '\\033]11;cyan\\007'; sleep 0.3; "
               "printf '\\033]11;magenta\\007'; sleep 0.3; done");
  const std::unique_ptr<WindowCast> cast = startCast(focusedWindow("blinking", magenta).id);
  CastFrame before = firstFrame(*cast);
  const std::uint8_t* block = nullptr;
  cast->look([&](const CastFrame& newest) { block = newest.pixels.data(); });
  int changes = 0;
  for (int frames = 0; frames < 4; ++frames) {
    ASSERT_TRUE(cast->waitForFrame(before.serial, 5s))
        << "the changing terminal sent no frame after " << frames;
    std::optional<CastFrame> after;
    ASSERT_TRUE(cast->takeNewer([&](const CastFrame& newest) {
      after = newest;
      EXPECT_EQ(newest.pixels.data(), block) << "the frame came in a block of its own";
    }));
    EXPECT_GT(after->serial, before.serial);
    ASSERT_EQ(after->width, before.width);
    ASSERT_EQ(after->height, before.height);
    ASSERT_TRUE(after->damage) << "a frame of the same size without damage";
    // Every pixel whose colour changed lies in the damage.
    cv::Mat changed;
    cv::compare(bgrOf(before), bgrOf(*after), changed, cv::CMP_NE);
    cv::Mat outside = changed.reshape(1, after->height).clone();
    for (const Rect& part : *after->damage)
      outside(cv::Rect(3 * part.x, part.y, 3 * part.width, part.height)).setTo(0);
    EXPECT_EQ(cv::countNonZero(outside), 0) << "a change outside the damage";
    changes += cv::countNonZero(changed.reshape(1)) > 0;
    before = *after;
  }
  EXPECT_GT(changes, 0) << "the terminal's colour never changed";
  EXPECT_FALSE(cast->takeNewer([](const CastFrame&) {})) << "taken twice";
}

// While the window moves the cast drops its frames: the frame from before stays.
TEST_F(WindowCastOnGnome, AHeldCastKeepsTheFrameFromBefore) {
  showTerminalThatTurnsCyan("held");
  const std::unique_ptr<WindowCast> cast = startCast(focusedWindow("held", magenta).id);
  const CastFrame before = firstFrame(*cast);
  EXPECT_FALSE(cast->held());
  cast->hold();
  EXPECT_TRUE(cast->held());
  turnCyan();

  EXPECT_FALSE(cast->waitForFrame(before.serial, 3s)) << "a held cast took a frame";
  std::optional<CastFrame> kept;
  ASSERT_TRUE(cast->look([&](const CastFrame& newest) { kept = newest; }));
  EXPECT_EQ(kept->serial, before.serial);
  EXPECT_TRUE(kept->pixels == before.pixels);
}

// --- The end -----------------------------------------------------------------------------

enum class Ender { windowCloses, shellGoes, sharingStopped };

struct Ending {
  const char* name;
  Ender how;
  bool stoppedInShell;  // what the cast is to tell of its end
};
void PrintTo(const Ending& ending, std::ostream* out) {
  *out << ending.name;
}

class CastEndOnGnome : public WindowCastOnGnome, public testing::WithParamInterface<Ending> {};

TEST_P(CastEndOnGnome, EndsTheCastKeepsTheFrameBeforeAndTellsWhetherTheUserStoppedIt) {
  const pid_t terminal = showTerminal("ending");
  const std::unique_ptr<WindowCast> cast = startCast(focusedWindow("ending", magenta).id);
  ASSERT_TRUE(cast->waitForFrame(0, 10s));
  EXPECT_FALSE(cast->ended());

  EXPECT_FALSE(cast->stoppedInShell());
  switch (GetParam().how) {
    case Ender::windowCloses:
      ASSERT_EQ(::kill(terminal, SIGTERM), 0);
      break;
    case Ender::shellGoes:
      session.killDesktop();
      break;
    case Ender::sharingStopped:
      ASSERT_EQ(session.stopScreenSharing(), 1u);
      break;
  }
  EXPECT_TRUE(pollUntil([&] { return cast->ended(); }, 10s));
  EXPECT_EQ(cast->stoppedInShell(), GetParam().stoppedInShell);
  EXPECT_FALSE(cast->waitForFrame(1u << 20, 10s)) << "waited for a frame of a cast that ended";
  const std::optional<CastFrame> frame = taken(*cast);
  ASSERT_TRUE(frame) << "the frame from before the end went";
  EXPECT_GT(frame->width, 0);
}

INSTANTIATE_TEST_SUITE_P(Endings, CastEndOnGnome,
                         testing::Values(Ending{"WindowCloses", Ender::windowCloses, false},
                                         Ending{"ShellGoes", Ender::shellGoes, false},
                                         Ending{"SharingStopped", Ender::sharingStopped, true}),
                         [](const testing::TestParamInfo<Ending>& info) {
                           return info.param.name;
                         });

TEST_F(WindowCastOnGnome, RefusesAWindowThatDoesNotExistInOneLine) {
  showTerminal("there");
  const std::uint64_t missing = focusedWindow("there", magenta).id + 1000;
  std::string error;
  EXPECT_EQ(WindowCast::start(missing, error), nullptr);
  EXPECT_NE(error.find(std::to_string(missing)), std::string::npos) << error;
  EXPECT_EQ(error.find('\n'), std::string::npos) << error;
}

}  // namespace
}  // namespace quorvane::gnome
