// The capture against a stand-in of KWin's ScreenShot2 on a private session bus (the test runs
// under dbus-run-session): what KWin's real answers cannot be made to do on demand. A KWin that
// never answers, or answers and never sends the pixels, must not hold the caller past its time
// limit; a refusal comes back as its one line; pixels sent with a client's shadow around the
// frame come back as the frame alone.

#include "platform/kwin/kwin_capture.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/dbus/session_bus.h"
#include "support/kwin_stand_in.h"

namespace quorvane::kwin {
namespace {

using namespace std::chrono_literals;

enum class Behaviour { silent, noPixels, refuse, answer, tooFewPixels, large, lateReply };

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

// An image of 1000 × 700 in RGB32 whose every pixel tells where it lies, its rows padded to a
// stride that is no multiple of the pipe's chunks; the last row ends without its padding.
constexpr int largeWidth = 1000;
constexpr int largeHeight = 700;
constexpr int largeStride = 4 * largeWidth + 12;
std::array<std::uint8_t, 3> largePixel(int x, int y) {  // blue, green, red
  return {static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y),
          static_cast<std::uint8_t>(x / 256 + 16 * (y / 256))};
}
std::vector<std::uint8_t> largeImage() {
  std::vector<std::uint8_t> bytes(std::size_t{largeStride} * (largeHeight - 1) + 4 * largeWidth,
                                  0xcd);
  for (int y = 0; y < largeHeight; ++y) {
    for (int x = 0; x < largeWidth; ++x) {
      const auto [b, g, r] = largePixel(x, y);
      const std::uint32_t word = 0xff000000u | std::uint32_t{r} << 16 | std::uint32_t{g} << 8 | b;
      std::memcpy(bytes.data() + std::size_t{largeStride} * y + 4 * x, &word, 4);
    }
  }
  return bytes;
}

// Owns org.kde.KWin on the bus and answers CaptureWindow as told, on a thread of its own.
class StandInKwin {
 public:
  explicit StandInKwin(Behaviour behaviour) : behaviour_(behaviour) {
    bus_.serve("/org/kde/KWin/ScreenShot2", "org.kde.KWin.ScreenShot2", vtable, this);
  }
  ~StandInKwin() {
    bus_.stop();
    if (writer_.joinable()) writer_.join();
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
      case Behaviour::answer:
      case Behaviour::tooFewPixels: {
        const std::vector<std::uint32_t> pixels = framedImage();
        const std::size_t size =
            pixels.size() * sizeof pixels[0] - (behaviour_ == Behaviour::tooFewPixels ? 5 : 0);
        EXPECT_EQ(write(pipe, pixels.data(), size), static_cast<ssize_t>(size));
        return replyDescription(call);
      }
      case Behaviour::large:
      case Behaviour::lateReply: {
        // As KWin does: the reply first, then the pixels from another thread, many times what
        // the pipe holds. A busy bus may hand the reply on long after the pixels began to come.
        const int kept = dup(pipe);
        writer_ = std::thread([kept] {
          const std::vector<std::uint8_t> bytes = largeImage();
          std::size_t written = 0;
          while (written < bytes.size()) {
            const ssize_t got = write(kept, bytes.data() + written, bytes.size() - written);
            if (got <= 0) break;
            written += static_cast<std::size_t>(got);
          }
          close(kept);
        });
        if (behaviour_ == Behaviour::lateReply) std::this_thread::sleep_for(300ms);
        return sd_bus_reply_method_return(call, "a{sv}", 4, "width", "u", largeWidth, "height", "u",
                                          largeHeight, "stride", "u", largeStride, "format", "u",
                                          4);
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
  dbus::Message unanswered_;
  std::vector<int> keptPipes_;
  std::thread writer_;
};

struct Outcome {
  bool captured;
  std::string error;
  std::chrono::milliseconds took;
  platform::MemoryImage image;
};

// By default the frame 4 × 2 at (11, 21), its buffer reaching one pixel beyond it all round.
Outcome captureFrom(Behaviour behaviour, std::chrono::milliseconds timeout,
                    const platform::Rect& frameRect = {11, 21, 4, 2},
                    const platform::Rect& bufferRect = {10, 20, 6, 4}) {
  StandInKwin kwin(behaviour);
  std::string error;
  const dbus::Bus bus = dbus::openSessionBus(error);
  Outcome outcome{};
  const auto start = std::chrono::steady_clock::now();
  FrameCollector frame(frameRect, bufferRect);
  std::vector<std::uint8_t> buffer;
  outcome.captured = captureWindow(bus.get(), "{1}", timeout, frame, buffer, outcome.error);
  outcome.image = frame.image();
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

TEST(KwinCapture, TellsPixelsThatEndBeforeTheImageDoes) {
  const Outcome outcome = captureFrom(Behaviour::tooFewPixels, 2s);
  EXPECT_FALSE(outcome.captured);
  EXPECT_NE(outcome.error.find("91 bytes for an image of 6x4"), std::string::npos) << outcome.error;
}

// Rows that straddle the pipe's reads, padding and a last row without it: every pixel comes
// out where it was.
TEST(KwinCapture, ReadsAnImageManyPipesLongRowByRow) {
  const platform::Rect whole{0, 0, largeWidth, largeHeight};
  const Outcome outcome = captureFrom(Behaviour::large, 5s, whole, whole);
  ASSERT_TRUE(outcome.captured) << outcome.error;
  ASSERT_EQ(outcome.image.width, largeWidth);
  ASSERT_EQ(outcome.image.height, largeHeight);
  int wrong = 0;
  for (int y = 0; y < largeHeight; ++y) {
    for (int x = 0; x < largeWidth; ++x) {
      const std::uint8_t* pixel = outcome.image.bytes.data() + outcome.image.stride * y + 3 * x;
      const auto [b, g, r] = largePixel(x, y);
      if (pixel[0] != b || pixel[1] != g || pixel[2] != r) ++wrong;
    }
  }
  EXPECT_EQ(wrong, 0);
}

// Pixels that come long before the reply are held no further than a pipe's worth: the rest
// waits in the pipe, and the image is read whole once the reply says what it is.
TEST(KwinCapture, HoldsAPipesWorthOfPixelsWhileTheReplyIsLate) {
  // Notes how large the caller's buffer grew by the time the rows came.
  class BufferWatch final : public CaptureReceiver {
   public:
    BufferWatch(const platform::Rect& whole, const std::vector<std::uint8_t>& buffer)
        : frame_(whole, whole), buffer_(buffer) {}
    bool begin(const ImageDescription& image, std::string& error) override {
      return frame_.begin(image, error);
    }
    void row(int y, const std::uint8_t* pixels) override {
      largest = std::max(largest, buffer_.size());
      frame_.row(y, pixels);
    }
    std::size_t largest = 0;
    FrameCollector frame_;

   private:
    const std::vector<std::uint8_t>& buffer_;
  };
  StandInKwin kwin(Behaviour::lateReply);
  std::string error;
  const dbus::Bus bus = dbus::openSessionBus(error);
  std::vector<std::uint8_t> buffer;
  const platform::Rect whole{0, 0, largeWidth, largeHeight};
  BufferWatch watch(whole, buffer);
  ASSERT_TRUE(captureWindow(bus.get(), "{1}", 5s, watch, buffer, error)) << error;
  const std::size_t image = std::size_t{largeStride} * largeHeight;
  EXPECT_LT(watch.largest, image) << "the whole image was held before the reply";
  const auto [b, g, r] = largePixel(largeWidth - 1, largeHeight - 1);
  const std::uint8_t* last = watch.frame_.image().bytes.data() +
                             watch.frame_.image().stride * (largeHeight - 1) + 3 * (largeWidth - 1);
  EXPECT_EQ((std::array<std::uint8_t, 3>{last[0], last[1], last[2]}),
            (std::array<std::uint8_t, 3>{b, g, r}));
}

}  // namespace
}  // namespace quorvane::kwin
