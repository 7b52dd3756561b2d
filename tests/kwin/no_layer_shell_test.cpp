// The overlay on a compositor without the layer shell: Weston, headless, which has none.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <wayland-client.h>

#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>

#include "platform/wayland/wayland_overlay.h"

namespace quorvane::kwin {
namespace {

using namespace std::chrono_literals;

// Weston on its headless backend, in a runtime folder of its own, until the end of the test.
class HeadlessWeston {
 public:
  HeadlessWeston() {
    char pattern[] = "/tmp/quorvane-weston-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
    folder_ = pattern;
    std::string runtime = "XDG_RUNTIME_DIR=" + folder_;
    std::string home = "HOME=" + folder_;
    char* environment[] = {runtime.data(), home.data(), nullptr};
    std::string program = "weston";
    std::string backend = "--backend=headless-backend.so";
    std::string socket = "--socket=weston";
    char* arguments[] = {program.data(), backend.data(), socket.data(), nullptr};
    posix_spawn_file_actions_t output;
    posix_spawn_file_actions_init(&output);
    const std::string log = folder_ + "/weston.log";
    posix_spawn_file_actions_addopen(&output, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT, 0644);
    posix_spawn_file_actions_adddup2(&output, STDOUT_FILENO, STDERR_FILENO);
    // A group of its own, with the shell and the keyboard it starts, to end them all at once.
    posix_spawnattr_t group;
    posix_spawnattr_init(&group);
    posix_spawnattr_setflags(&group, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&group, 0);
    const int failed = ::posix_spawnp(&pid_, "weston", &output, &group, arguments, environment);
    posix_spawnattr_destroy(&group);
    posix_spawn_file_actions_destroy(&output);
    if (failed != 0) pid_ = -1;
  }

  ~HeadlessWeston() {
    if (pid_ > 0) {
      ::kill(-pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    std::filesystem::remove_all(folder_);
  }

  HeadlessWeston(const HeadlessWeston&) = delete;
  HeadlessWeston& operator=(const HeadlessWeston&) = delete;

  // A connection of the caller's once Weston listens; nullptr if it does not within `limit`.
  wl_display* connect(std::chrono::milliseconds limit) {
    const std::string socket = folder_ + "/weston";
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (pid_ > 0 && std::chrono::steady_clock::now() < deadline) {
      if (wl_display* display = wl_display_connect(socket.c_str())) return display;
      std::this_thread::sleep_for(20ms);
    }
    return nullptr;
  }

 private:
  std::string folder_;
  pid_t pid_ = -1;
};

TEST(OverlayWithoutLayerShell, IsRefusedInOneLineThatNamesTheLayerShell) {
  HeadlessWeston weston;
  wl_display* display = weston.connect(20s);
  ASSERT_NE(display, nullptr) << "Weston did not start";
  std::string error;
  wayland::Overlay* overlay = wayland::createOverlay(display, error);
  EXPECT_EQ(overlay, nullptr);
  EXPECT_NE(error.find("zwlr_layer_shell_v1"), std::string::npos) << error;
  EXPECT_EQ(error.find('\n'), std::string::npos) << error;
  // The connection stays usable: the overlay let go of what it made on it.
  EXPECT_GE(wl_display_roundtrip(display), 0);
  wayland::destroyOverlay(overlay);
  wl_display_disconnect(display);
}

}  // namespace
}  // namespace quorvane::kwin
