// The link to Quorvane's extension inside GNOME Shell, against a stand-in of the extension on a
// private session bus (the test runs under dbus-run-session): what attaching finds, reports
// taken from the extension alone, the overlay's pixels handed over, and the extension leaving.

#include "platform/gnome/shell_link.h"

#include <gtest/gtest.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <optional>
#include <thread>
#include <vector>

#include "platform/gnome/overlay_frames.h"
#include "support/kwin_stand_in.h"

namespace quorvane::gnome {
namespace {

using namespace std::chrono_literals;
using platform::Rect;

// The window numbers 7, 9 and 11 differ so that a test can tell by number which report the link
// took. In firstFocus the buffer reaches 10 pixels beyond the frame on each side, so a link that
// swapped the two rectangles would fail.
const Foreground firstFocus{{{10, 20, 300, 200}, {0, 10, 320, 220}, 0}, 7, {0, 0, 1920, 1080}};
const Foreground secondFocus{{{40, 50, 200, 100}, {40, 50, 200, 100}, 0}, 9, {0, 0, 1920, 1080}};
const Foreground thirdFocus{{{1, 2, 3, 4}, {1, 2, 3, 4}, 0}, 11, {0, 0, 1920, 1080}};

// Shared by the ForegroundChanged signal and the Foreground reply, so both have one layout:
// window, frame, buffer, screen. The arguments are variadic and read by the signature: `t` needs a
// 64-bit window and each `i` an int.
int appendForeground(sd_bus_message* message, const Foreground& f) {
  return sd_bus_message_append(message, "t(iiii)(iiii)(iiii)", f.window, f.frame.x, f.frame.y,
                               f.frame.width, f.frame.height, f.buffer.x, f.buffer.y,
                               f.buffer.width, f.buffer.height, f.screen.x, f.screen.y,
                               f.screen.width, f.screen.height);
}

// Sends ForegroundChanged to `destination` on `bus`, as the extension does, to its client alone.
void sendReport(sd_bus* bus, const std::string& destination, const Foreground& report) {
  sd_bus_message* signal = nullptr;
  ASSERT_GE(sd_bus_message_new_signal(bus, &signal, shellPath, shellInterface, "ForegroundChanged"),
            0);
  // Releases the message on each way out, also when an ASSERT below returns early. Such an ASSERT
  // ends this function only, not the test that called it.
  const dbus::Message owned(signal);
  ASSERT_GE(sd_bus_message_set_destination(signal, destination.c_str()), 0);
  ASSERT_GE(appendForeground(signal, report), 0);
  ASSERT_GE(sd_bus_send(bus, signal, nullptr), 0);
}

// Owns org.quorvane.Shell and answers as the extension does, refusing Attach with `refusal`
// when one is named.
class StandInExtension {
 public:
  explicit StandInExtension(const char* refusal = nullptr) : refusal_(refusal) {
    bus_.emplace(shellService);
    bus_->serve(shellPath, shellInterface, vtable, this);
  }

  // The report goes to client_, which only an accepted Attach sets, so a link must have attached
  // first.
  void report(const Foreground& next) {
    bus_->use([&](sd_bus* bus) { sendReport(bus, client_, next); });
  }
  // The extension turned off, or the shell gone: its connection closes.
  void leave() { bus_.reset(); }

  const std::string& client() const { return client_; }
  struct Presented {
    int width = 0, height = 0;
    Rect area;
    std::vector<std::uint8_t> pixels;
  };
  // Empty until a Present has been read in full.
  std::optional<Presented> presented() {
    std::optional<Presented> copy;
    bus_->use([&](sd_bus*) { copy = presented_; });
    return copy;
  }

 private:
  static int attach(sd_bus_message* call, void* data, sd_bus_error*) {
    auto* self = static_cast<StandInExtension*>(data);
    if (self->refusal_ != nullptr)
      return sd_bus_reply_method_errorf(call, self->refusal_, "refused by the stand-in");
    // The caller's name on the bus, copied because the string belongs to the message. A later
    // Attach replaces it.
    self->client_ = sd_bus_message_get_sender(call);
    return sd_bus_reply_method_return(call, nullptr);
  }
  // Answers with firstFocus whatever was reported since, which is why a link just attached is
  // expected to hold firstFocus.
  static int foreground(sd_bus_message* call, void*, sd_bus_error*) {
    sd_bus_message* reply = nullptr;
    if (sd_bus_message_new_method_return(call, &reply) < 0) return -1;
    const dbus::Message owned(reply);
    appendForeground(reply, firstFocus);
    // With no bus given, sd_bus_send uses the one the reply was made for.
    return sd_bus_send(nullptr, reply, nullptr);
  }
  static int present(sd_bus_message* call, void* data, sd_bus_error*) {
    auto* self = static_cast<StandInExtension*>(data);
    Presented got;
    // The descriptor read into this stays the message's own, so it is not closed here.
    int file = -1;
    if (sd_bus_message_read(call, "(ii)(iiii)h", &got.width, &got.height, &got.area.x, &got.area.y,
                            &got.area.width, &got.area.height, &file) < 0)
      return -1;
    // The file holds the area alone, four bytes a pixel with no padding between rows: an area of 3
    // by 2 takes 24 bytes.
    got.pixels.resize(4 * static_cast<std::size_t>(got.area.width) * got.area.height);
    // Reads from offset 0 wherever the sender left the file's position. A short file is refused
    // and presented_ keeps what it had.
    if (pread(file, got.pixels.data(), got.pixels.size(), 0) !=
        static_cast<ssize_t>(got.pixels.size()))
      return sd_bus_reply_method_errorf(call, SD_BUS_ERROR_INVALID_ARGS, "short file");
    self->presented_ = std::move(got);
    return sd_bus_reply_method_return(call, nullptr);
  }

  // Stands below the handlers because the initialiser of a static member sees only what the class
  // declared before it.
  static constexpr sd_bus_vtable vtable[] = {
      SD_BUS_VTABLE_START(0), SD_BUS_METHOD("Attach", "", "", attach, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_METHOD("Foreground", "", "t(iiii)(iiii)(iiii)", foreground,
                    SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_METHOD("Present", "(ii)(iiii)h", "", present, SD_BUS_VTABLE_UNPRIVILEGED),
      SD_BUS_VTABLE_END};

  const char* refusal_;
  std::string client_;
  std::optional<Presented> presented_;
  // Declared last and so destroyed first, while the members its handlers write to still exist.
  std::optional<kwin::StandInBus> bus_;
};

// The link's connection served on a thread of its own, as the backend's main thread serves it.
class Served {
 public:
  // The thread starts in the body, once the members declared after server_ are initialised too.
  // The link must outlive this object, so tests declare it first.
  explicit Served(ShellLink& link) : quit_(eventfd(0, EFD_CLOEXEC)) {
    server_ = std::thread([this, &link] {
      std::string why;
      quitAsked_ = link.serveUntil(quit_, why);
      why_ = why;
      // Set last: whoever sees ended_ true may then read why_, a plain string, without a race.
      ended_ = true;
    });
  }
  // Also runs when the service has already ended, where the write wakes no one. The join comes
  // before the close so that the thread never waits on a closed descriptor.
  ~Served() {
    const std::uint64_t one = 1;
    EXPECT_EQ(write(quit_, &one, sizeof one), 8);
    server_.join();
    close(quit_);
  }
  bool endedWithin(std::chrono::milliseconds limit) const {
    for (auto waited = 0ms; waited < limit && !ended_; waited += 10ms)
      std::this_thread::sleep_for(10ms);
    return ended_;
  }
  bool quitAsked() const { return quitAsked_; }
  // Only to be read after endedWithin has returned true.
  std::string why() const { return why_; }

 private:
  int quit_;
  std::thread server_;
  std::atomic<bool> ended_ = false;
  std::atomic<bool> quitAsked_ = false;
  std::string why_;
};

// Polls for about 2 s, 200 times 10 ms.
bool foregroundBecomes(const ShellLink& link, std::uint64_t window) {
  for (int i = 0; i < 200 && link.foreground().window != window; ++i)
    std::this_thread::sleep_for(10ms);
  return link.foreground().window == window;
}

std::unique_ptr<ShellLink> attached() {
  Attachment outcome = Attachment::failed;
  std::string error;
  std::unique_ptr<ShellLink> link = ShellLink::attach(outcome, error);
  EXPECT_EQ(outcome, Attachment::attached) << error;
  return link;
}

TEST(ShellLink, FollowsTheExtensionsReportsAndNoOneElses) {
  StandInExtension extension;
  std::unique_ptr<ShellLink> link = attached();
  ASSERT_TRUE(link);
  EXPECT_EQ(link->foreground().frame, firstFocus.frame) << "the focus as it was on attaching";
  EXPECT_EQ(link->foreground().screen, firstFocus.screen);
  Served served(*link);

  std::string error;
  dbus::Bus stranger = dbus::openSessionBus(error);
  ASSERT_TRUE(stranger) << error;
  const std::uint64_t changes = link->foreground().changes;
  sendReport(stranger.get(), extension.client(), thirdFocus);
  // Pushes the stranger's report out before the extension sends its own. Had the link taken it,
  // the count below would have risen by 2, not 1.
  ASSERT_GE(sd_bus_flush(stranger.get()), 0);
  extension.report(secondFocus);
  ASSERT_TRUE(foregroundBecomes(*link, secondFocus.window));
  EXPECT_EQ(link->foreground().buffer, secondFocus.buffer);
  EXPECT_EQ(link->foreground().changes, changes + 1)
      << "another program on the bus chose what Quorvane captures";
  extension.report(secondFocus);
  // A repeat leaves nothing to wait for, so a different report follows it: once that one shows,
  // the repeat has been dealt with.
  extension.report(firstFocus);
  ASSERT_TRUE(foregroundBecomes(*link, firstFocus.window));
  EXPECT_EQ(link->foreground().changes, changes + 2) << "a report that changes nothing counts";
}

TEST(ShellLink, TellsAMissingExtensionFromARefusal) {
  struct Case {
    const char* refusal;  // nullptr with no extension at all
    Attachment outcome;
    const char* saying;
  };
  const Case cases[] = {
      {nullptr, Attachment::notEnabled, "not running"},
      {SD_BUS_ERROR_ACCESS_DENIED, Attachment::notThisProgram, "not this program"},
      {"org.quorvane.Shell.Error.Busy", Attachment::busy, "another Quorvane"},
      {SD_BUS_ERROR_FAILED, Attachment::failed, "did not answer"},
  };
  for (const Case& c : cases) {
    // Made anew for each case, so the name is free again before the next one.
    std::optional<StandInExtension> extension;
    if (c.refusal != nullptr) extension.emplace(c.refusal);
    // Starts as the one outcome no case expects, so an attach that left it unset would fail.
    Attachment outcome = Attachment::attached;
    std::string error;
    EXPECT_FALSE(ShellLink::attach(outcome, error));
    EXPECT_EQ(outcome, c.outcome) << error;
    EXPECT_NE(error.find(c.saying), std::string::npos) << error;
  }
}

TEST(ShellLink, HandsTheShellTheOverlaysPixels) {
  StandInExtension extension;
  std::unique_ptr<ShellLink> link = attached();
  ASSERT_TRUE(link);
  Served served(*link);
  platform::Surface& frame = *platform::createPixelSurface(8, 4);
  platform::fillWhite(frame);
  // Three bytes a pixel here: this clears the third byte of the pixel at column 5, row 2. In the
  // area, which starts at column 4, row 1, that is column 1, row 1.
  platform::pixelMemory(frame).data[2 * platform::pixelMemory(frame).stride + 3 * 5 + 2] = 0;
  const Rect area{4, 1, 3, 2};
  std::string error;
  const int pixels = premultipliedFile(frame, area, error);
  ASSERT_GE(pixels, 0) << error;
  ASSERT_TRUE(link->present(8, 4, area, pixels, error)) << error;
  close(pixels);
  const auto presented = extension.presented();
  ASSERT_TRUE(presented);
  EXPECT_EQ(presented->width, 8);
  EXPECT_EQ(presented->area, area);
  // Row 1 of the area, its second pixel: the one that is not white.
  const std::vector<std::uint8_t> opaque(presented->pixels.begin() + 16,
                                         presented->pixels.begin() + 20);
  // The pixel starts at byte 4 * (1 * 3 + 1) = 16. The cleared byte is still the third, and a
  // fourth, 255 for opaque, has been added.
  EXPECT_EQ(opaque, (std::vector<std::uint8_t>{255, 255, 0, 255}));
}

TEST(ShellLink, EndsItsServiceWhenTheExtensionLeaves) {
  StandInExtension extension;
  std::unique_ptr<ShellLink> link = attached();
  ASSERT_TRUE(link);
  Served served(*link);
  // Shows that the service does not end by itself while the extension is there.
  EXPECT_FALSE(served.endedWithin(200ms));
  extension.leave();
  ASSERT_TRUE(served.endedWithin(5s)) << "Quorvane went on without the shell";
  // quit_ is written only when `served` is destroyed, so this end came from the extension leaving.
  EXPECT_FALSE(served.quitAsked());
  EXPECT_NE(served.why().find("GNOME Shell is gone"), std::string::npos) << served.why();
}

}  // namespace
}  // namespace quorvane::gnome
