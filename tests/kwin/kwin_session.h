#pragma once

// A real KWin on its virtual backend (one output or more, no screen, OpenGL on Mesa's software
// rasteriser), with a runtime folder, a session bus and an Xwayland of its own, started for
// one test and torn down after it; with the means to connect to it, run programs on it, look
// at what it shows and click on it. tests/kwin/kwin_compositor.sh starts it (tools/lib.sh's
// startKwin).

#include <sys/types.h>

#include <chrono>
#include <opencv2/core/mat.hpp>
#include <string>
#include <vector>

#include "support/compositor_script.h"
#include "support/test_session.h"

struct wl_display;
struct sd_bus;

namespace quorvane::kwin {

using namespace std::chrono_literals;

class KwinSession : public test::TestSession {
 public:
  struct Options {
    cv::Size screen{800, 600};
    // Screens of that size, side by side from the origin to the right, called Virtual-0,
    // Virtual-1 and so on.
    int outputs = 1;
    // Device pixels to a logical one, as a HiDPI screen has: `screen` is in device pixels.
    int scale = 1;
    // The one made Plasma's primary screen once KWin runs; empty: KWin's first.
    std::string primaryOutput{};
    // Lets every client use KWin's restricted Wayland interfaces, the fake input among them.
    bool restrictedInterfaces = true;
    // The programs KWin lets capture windows and the screen, through desktop entries that name
    // them as an installed program's entry does (the test itself is added); empty: every
    // program may.
    std::vector<std::string> capturingPrograms;
  };

  explicit KwinSession(Options options);
  KwinSession() : KwinSession(Options{}) {}
  ~KwinSession() override;

  const std::string& socketName() const { return socketName_; }
  std::string socketPath() const { return runtimeFolder_ + "/" + socketName_; }
  // From the start of the session until KWin's socket answers and it serves screenshots.
  std::chrono::milliseconds startTime() const { return startTime_; }
  // The X display of KWin's Xwayland, which runs before the session counts as started.
  const std::string& xDisplay() const { return xDisplay_; }

  // A new client connection of the caller's, to end with wl_display_disconnect.
  wl_display* connect();
  // Runs a program on this session (WAYLAND_DISPLAY, XDG_RUNTIME_DIR, the session bus and
  // Xwayland's DISPLAY), its output going to `outputFile` when one is named. It ends with the
  // session unless it ended before.
  pid_t run(const std::vector<std::string>& argv, const std::string& outputFile = {});

  // The whole workspace, through KWin's screenshot interface.
  cv::Mat screenshot() override;

  // Makes the output called `name` primary, as Plasma's display settings do.
  void choosePrimaryOutput(const std::string& name);
  // Turns the output called `name` off, as a screen unplugged is.
  void turnOffOutput(const std::string& name);

  // Through KWin's fake input.
  void click(cv::Point at) override;

  // Ends KWin, whose Xwayland goes with it.
  void killDesktop() override;

 private:
  void tearDown();
  void allowCapturing(const Options& options);
  void startScript(const Options& options);
  void readEnvironment();
  void connectBus();
  void waitUntilReady();
  bool screenshotsServed();
  void connectFakeInput();
  std::vector<std::string> clientEnvironment() const;
  std::string kwinLog() const { return script_.folder() + "/logs/kwin.log"; }

  // tests/kwin/kwin_compositor.sh; its folder holds KWin's log, data folder and environment.
  test::CompositorScript script_;
  std::string runtimeFolder_;
  std::string socketName_;
  std::string busAddress_;
  std::string xDisplay_;
  std::chrono::milliseconds startTime_{0};
  sd_bus* busConnection_ = nullptr;
  struct FakeInput;
  FakeInput* fakeInput_ = nullptr;
  std::vector<pid_t> programs_;
};

}  // namespace quorvane::kwin
