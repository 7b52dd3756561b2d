// The capture against a stand-in of KWin's ScreenShot2 on a private session bus (the test runs
// under dbus-run-session): what KWin's real answers cannot be made to do on demand. A KWin that
// never answers, or answers and never sends the pixels, must not hold the caller past its time
// limit; a refusal comes back as its one line; pixels sent with a client's shadow around the
// frame come back as the frame alone.

#include "platform/wayland/kwin_capture.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "kwin_stand_in.h"
#include "platform/wayland/kwin_bus.h"

namespace quorvane::kwin {
namespace {

using namespace std::chrono_literals;

enum class Behaviour { silent, noPixels, refuse, answer };

// A 4 × 2 frame of blue inside a 6 × 4 image whose border of one pixel is the client's
// transparent shadow, as ARGB32_Premultiplied.
constexpr int imageWidth = 6;
constexpr int imageHeight = 4;
std::vector<std::uint32_t> framedImage() {
  std::vector<std::uint32_t> pixels(imageWidth * imageHeight, 0x00000000);
  for (int y = 1; y < imageHeight - 1; ++y)
    for (int x = 1; x < imageWidth - 1; ++x) pixels[y * imageWidth + x] = 0xff0000ff;
  return pixels;
}

// Owns org.kde.KWin on the bus and answers CaptureWindow as told, on a thread of its own.
class StandInKwin {
 public:
  explicit StandInKwin(Behaviour behaviour) : behaviour_(behaviour) {
    bus_.serve("/org/kde/KWin/ScreenShot2", "org.kde.KWin.ScreenShot2", vtable, this);
  }
  ~StandInKwin() {
    bus_.stop();
    for (const int pipe : keptPipes_) close(pipe);
  }

 private:
  static int capture(sd_bus_message* call, void* kwin, sd_bus_error*) {
    return static_cast<StandInKwin*>(kwin)->answer(call);
  }

  int answer(sd_bus_message* call) {
    const char* handle = nullptr;
    if (sd_bus_message_read(call, "s", &handle) < 0 || sd_bus_message_skip(call, "a{sv}") < 0)
      return -EINVAL;
    int pipe = -1;
    if (sd_bus_message_read(call, "h", &pipe) < 0) return -EINVAL;
    switch (behaviour_) {
      case Behaviour::silent:
        unanswered_.reset(sd_bus_message_ref(call));
        return 1;
      case Behaviour::refuse:
        return sd_bus_reply_method_errorf(call, "org.kde.KWin.ScreenShot2.Error.NoAuthorized",
                                          "The process is not authorized to take a screenshot");
      case Behaviour::noPixels:
        keptPipes_.push_back(dup(pipe));
        return replyDescription(call);
      case Behaviour::answer: {
        const std::vector<std::uint32_t> pixels = framedImage();
        const std::size_t size = pixels.size() * sizeof pixels[0];
        EXPECT_EQ(write(pipe, pixels.data(), size), static_cast<ssize_t>(size));
        return replyDescription(call);
      }
    }
    return -EINVAL;
  }

  static int replyDescription(sd_bus_message* call) {
    return sd_bus_reply_method_return(call, "a{sv}", 5, "width", "u", imageWidth, "height", "u",
                                      imageHeight, "stride", "u", imageWidth * 4, "format", "u", 6,
                                      "type", "s", "raw");
  }

  static constexpr sd_bus_vtable vtable[] = {
      SD_BUS_VTABLE_START(0),
      SD_BUS_METHOD("CaptureWindow", "sa{sv}h", "a{sv}", capture, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_VTABLE_END};

  StandInBus bus_;
  Behaviour behaviour_;
  Message unanswered_;
  std::vector<int> keptPipes_;
};

struct Outcome {
  bool captured;
  std::string error;
  std::chrono::milliseconds took;
  platform::MemoryImage image;
};

// The frame 4 × 2 at (11, 21), its buffer reaching one pixel beyond it all round.
Outcome captureFrom(Behaviour behaviour, std::chrono::milliseconds timeout) {
  StandInKwin kwin(behaviour);
  std::string error;
  const Bus bus = openSessionBus(error);
  Outcome outcome{};
  const auto start = std::chrono::steady_clock::now();
  std::vector<std::uint8_t> storage;
  const std::optional<FrameRows> rows = captureWindow(bus.get(), "{1}", {11, 21, 4, 2},
                                                      {10, 20, 6, 4}, timeout, storage, outcome.error);
  outcome.captured = rows.has_value();
  if (rows) outcome.image = wholeFrame(*rows);
  outcome.took = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - start);
  return outcome;
}

TEST(KwinCapture, GivesUpOnAKwinThatNeverAnswersOrNeverSendsThePixels) {
  for (const Behaviour behaviour : {Behaviour::silent, Behaviour::noPixels}) {
    const Outcome outcome = captureFrom(behaviour, 300ms);
    EXPECT_FALSE(outcome.captured);
    EXPECT_NE(outcome.error.find("within 300 ms"), std::string::npos) << outcome.error;
    // Far beyond the limit, yet far below a hang.
    EXPECT_LT(outcome.took, 5s);
  }
}

TEST(KwinCapture, TellsARefusalInOneLineThatNamesTheDesktopEntry) {
  const Outcome outcome = captureFrom(Behaviour::refuse, 2s);
  EXPECT_FALSE(outcome.captured);
  EXPECT_NE(outcome.error.find("X-KDE-DBUS-Restricted-Interfaces=org.kde.KWin.ScreenShot2"),
            std::string::npos)
      << outcome.error;
  EXPECT_EQ(outcome.error.find('\n'), std::string::npos);
}

TEST(KwinCapture, GivesTheFrameWithoutTheClientsShadow) {
  const Outcome outcome = captureFrom(Behaviour::answer, 2s);
  ASSERT_TRUE(outcome.captured) << outcome.error;
  ASSERT_EQ(outcome.image.width, 4);
  ASSERT_EQ(outcome.image.height, 2);
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 4; ++x) {
      const std::uint8_t* pixel = outcome.image.bytes.data() + outcome.image.stride * y + 3 * x;
      EXPECT_EQ(std::vector<int>(pixel, pixel + 3), (std::vector<int>{255, 0, 0}))
          << "at " << x << "," << y;
    }
  }
}

}  // namespace
}  // namespace quorvane::kwin
