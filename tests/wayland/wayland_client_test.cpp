// The Wayland client's helpers on a connection whose far end the test holds: a compositor that
// never answers, or one that hangs up. Requests need no answer to be made, so globals bind and
// buffers are made on it as on a real compositor.

#include "platform/wayland/wayland_client.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>

namespace quorvane::wayland {
namespace {

using namespace std::chrono_literals;

// Holds both ends of a socket pair: the client library talks on one, and nothing reads or answers
// on the other. Tests can therefore make requests and wait, but no event ever arrives.
class SilentCompositor : public ::testing::Test {
 protected:
  void SetUp() override {
    int ends[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
    farEnd_ = ends[1];
    // The display takes over this descriptor and closes it on disconnect, so only the far end is
    // left for the fixture to close.
    display_ = wl_display_connect_to_fd(ends[0]);
    ASSERT_NE(display_, nullptr);
    queue_ = wl_display_create_queue(display_);
    registry_ = wl_display_get_registry(display_);
  }

  // Proxies go before the queue, and the queue before the connection they all belong to. The null
  // checks matter because this also runs when SetUp stopped at a failed assertion, and because
  // most tests never bind shm_.
  void TearDown() override {
    if (shm_ != nullptr) wl_shm_destroy(shm_);
    if (registry_ != nullptr) wl_registry_destroy(registry_);
    if (queue_ != nullptr) wl_event_queue_destroy(queue_);
    if (display_ != nullptr) wl_display_disconnect(display_);
    hangUp();
  }

  // Resetting the descriptor makes a second call harmless. Without it, TearDown after a test that
  // hung up would close a number that may by then belong to something else.
  void hangUp() {
    if (farEnd_ >= 0) ::close(farEnd_);
    farEnd_ = -1;
  }

  EventQueue events() const { return {display_, queue_}; }

  // The global's name, 7, is arbitrary: no compositor is there to check it against.
  Offer offer(const char* interface, std::uint32_t version) const {
    return {registry_, 7, interface, version};
  }

  // Can be called repeatedly, since bindOnce leaves a proxy that is already set alone. TearDown
  // destroys it.
  wl_shm* boundShm() {
    bindOnce(offer(wl_shm_interface.name, 1), wl_shm_interface, 1, shm_);
    return shm_;
  }

  wl_display* display_ = nullptr;
  wl_event_queue* queue_ = nullptr;
  wl_registry* registry_ = nullptr;
  wl_shm* shm_ = nullptr;
  int farEnd_ = -1;
};

// The result is the version bound, or 0 when nothing was bound. It is the lower of the version
// offered and the one asked for: 6 offered and 4 asked gives 4, 2 offered and 5 asked gives 2.
TEST_F(SilentCompositor, BindOnceBindsTheInterfaceAskedForOnceAndNoLaterThanAsked) {
  EXPECT_EQ(bindOnce(offer(wl_output_interface.name, 3), wl_shm_interface, 1, shm_), 0u);
  EXPECT_EQ(shm_, nullptr) << "another interface was bound";

  wl_compositor* compositor = nullptr;
  EXPECT_EQ(
      bindOnce(offer(wl_compositor_interface.name, 6), wl_compositor_interface, 4, compositor), 4u);
  ASSERT_NE(compositor, nullptr);
  EXPECT_EQ(wl_proxy_get_version(reinterpret_cast<wl_proxy*>(compositor)), 4u);

  wl_compositor* first = compositor;
  EXPECT_EQ(
      bindOnce(offer(wl_compositor_interface.name, 6), wl_compositor_interface, 4, compositor), 0u);
  EXPECT_EQ(compositor, first) << "a bound proxy was bound again";
  // This proxy belongs to the test, not the fixture, so it has to go before TearDown disconnects.
  wl_compositor_destroy(compositor);

  wl_seat* seat = nullptr;
  EXPECT_EQ(bindOnce(offer(wl_seat_interface.name, 2), wl_seat_interface, 5, seat), 2u)
      << "bound later than offered";
  wl_seat_destroy(seat);
}

// The 5 s limit is far above the 1 s allowed, so a wait that looked at its condition only after an
// event or a timeout would fail here.
TEST_F(SilentCompositor, WaitForReturnsAtOnceWhatIsAlreadyDone) {
  std::string error;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(waitFor(
      events(), [] { return true; }, "answer", 5s, error))
      << error;
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  EXPECT_TRUE(error.empty());
}

TEST_F(SilentCompositor, WaitForGivesUpOnACompositorThatDoesNotAnswerInTime) {
  std::string error;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(waitFor(
      events(), [] { return false; }, "configure the window", 100ms, error));
  // The time left is counted in whole milliseconds.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 99ms);
  // The wait's description is placed into the message as it stands, so callers must word it to
  // follow "did not".
  EXPECT_EQ(error, "the compositor did not configure the window in time");
}

TEST_F(SilentCompositor, AHungUpConnectionIsReportedInOneLine) {
  hangUp();
  std::string error;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(waitFor(
      events(), [] { return false; }, "answer", 5s, error));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 4s) << "waited out the limit instead";
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // test.
  EXPECT_EQ(error.rfind("the Wayland connection failed: ", 0), 0u) << error;
  EXPECT_EQ(error.find('\n'), std::string::npos) << error;
  EXPECT_EQ(connectionError(display_, 0), error) << "the connection keeps its error";
}

TEST_F(SilentCompositor, SharedBuffersLieApartInWritableMemoryAndAreFreeUntilHeld) {
  SharedBuffers buffers(2);
  std::string error;
  ASSERT_TRUE(buffers.make(boundShm(), {4, 3}, WL_SHM_FORMAT_ARGB8888, "window", error)) << error;
  EXPECT_EQ(buffers.size(), (Size{4, 3}));
  ASSERT_EQ(buffers.count(), 2u);
  for (std::size_t i = 0; i < buffers.count(); ++i) {
    ASSERT_NE(buffers[i].buffer, nullptr);
    // Fills all 48 bytes of each buffer, the first with 1s and then the second with 2s. If they
    // overlapped, the first buffer's last pixel, index 11, could read back as 2s.
    std::memset(buffers[i].pixels, static_cast<int>(i + 1), 4 * 3 * 4);
  }
  // The difference counts 32-bit pixels, not bytes, so 12 is one whole buffer.
  EXPECT_GE(buffers[1].pixels - buffers[0].pixels, 4 * 3) << "the buffers overlap";
  EXPECT_EQ(buffers[0].pixels[11], 0x01010101u);

  EXPECT_EQ(buffers.firstFree(), 0u);
  // The flag is set by hand here because no compositor takes or releases these buffers.
  buffers[0].held = true;
  EXPECT_EQ(buffers.firstFree(), 1u);
  buffers[1].held = true;
  EXPECT_EQ(buffers.firstFree(), std::nullopt);

  // Made anew at another size, none is held.
  ASSERT_TRUE(buffers.make(shm_, {2, 2}, WL_SHM_FORMAT_ARGB8888, "window", error)) << error;
  EXPECT_EQ(buffers.size(), (Size{2, 2}));
  EXPECT_EQ(buffers.firstFree(), 0u);
  buffers.drop();
  EXPECT_EQ(buffers.size(), Size{});
  // Dropping empties the slots but keeps them, so indexing still works and gives a null buffer.
  EXPECT_EQ(buffers[0].buffer, nullptr);
}

TEST_F(SilentCompositor, SharedBuffersTooLargeForAPoolAreRefusedNamingTheirOwner) {
  SharedBuffers buffers(2);
  std::string error;
  // A successful make comes first so that the refusal below has buffers to lose. A failed make
  // leaves no buffers at all, not the earlier 8 × 8 ones.
  ASSERT_TRUE(buffers.make(boundShm(), {8, 8}, WL_SHM_FORMAT_ARGB8888, "overlay", error));
  // 2 × 16384 × 16384 × 4 bytes: past the 2 GiB a pool holds.
  EXPECT_FALSE(buffers.make(shm_, {16384, 16384}, WL_SHM_FORMAT_ARGB8888, "overlay", error));
  EXPECT_EQ(error, "the overlay is too large for a shared-memory buffer");
  EXPECT_EQ(buffers.size(), Size{}) << "the buffers of before were kept";
}

}  // namespace
}  // namespace quorvane::wayland
