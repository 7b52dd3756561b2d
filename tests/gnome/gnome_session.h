#pragma once

// A real GNOME Shell, headless on a virtual monitor, with Xwayland, PipeWire, a session bus and
// a system bus of its own, started for one test and torn down after it; with the means to run
// programs on it, look at what it shows, click on it and move in and out of the overview.
// tools/lib.sh starts it (startGnomeShell); the test extension (test-extension/) looks and
// clicks from inside the shell.

#include <sys/types.h>

#include <chrono>
#include <opencv2/core/mat.hpp>
#include <string>
#include <vector>

#include "support/compositor_script.h"
#include "support/test_session.h"

struct sd_bus;

namespace quorvane::gnome {

using namespace std::chrono_literals;

class GnomeSession : public test::TestSession {
 public:
  struct Options {
    cv::Size screen{1024, 768};
    // Folders of extensions the shell runs besides the test extension, each named after its
    // uuid, as the build makes them.
    std::vector<std::string> extensions{};
  };

  // Returns once the shell has started and left the overview it starts in; throws
  // std::runtime_error, saying why with the end of the log, if it does not within 90 s.
  explicit GnomeSession(Options options);
  GnomeSession() : GnomeSession(Options{}) {}
  ~GnomeSession() override;

  // A folder of the test's for files it makes; it goes with the session.
  const std::string& folder() const { return script_.folder(); }
  // What the shell said; kept until the session ends.
  std::string shellLog() const { return folder() + "/logs/gnome-shell.log"; }
  // From the start of the session until the shell serves.
  std::chrono::milliseconds startTime() const { return startTime_; }
  // The session's variables its programs get, "NAME=value": WAYLAND_DISPLAY, DISPLAY,
  // XAUTHORITY, XDG_RUNTIME_DIR, the XDG homes, both buses, XDG_CURRENT_DESKTOP and
  // XDG_SESSION_TYPE.
  const std::vector<std::string>& environment() const { return script_.variables(); }
  std::string variable(const std::string& name) const { return script_.variable(name); }
  // The shell's process, which leads a process group with Xwayland.
  pid_t shellPid() const { return script_.compositorPid(); }
  // The session bus, for calls of the test's own.
  sd_bus* bus() const { return bus_; }

  // Runs a program in this session, its output going to `outputFile` when one is named. It
  // ends with the session unless it ended before.
  pid_t run(const std::vector<std::string>& argv, const std::string& outputFile = {});

  // The whole stage as the user sees it, chrome above the windows included.
  cv::Mat screenshot() override;

  // From a pointer of the shell's seat. The shell handles it after the call returns: wait for
  // what it does.
  void click(cv::Point at) override;
  // The title of the window with the keyboard focus; empty for none.
  std::string focusedWindowTitle();
  bool waitForFocus(const std::string& title, std::chrono::milliseconds limit);
  // Brings the window of that title to the front and focuses it, as the overview does.
  void activateWindow(const std::string& title);
  // Moves the frame of the window of that title to `to`, as a user dragging it does.
  void moveWindow(const std::string& title, cv::Point to);
  // Each returns once the overview is there.
  void showOverview();
  void hideOverview();

  // Stops every screen sharing, as a click on the shell's screen-sharing indicator does;
  // returns how many ran.
  unsigned stopScreenSharing();
  // How many screen sharings started since the shell did.
  unsigned screenSharingsStarted();

  // Ends the shell with its Xwayland.
  void killDesktop() override;

 private:
  void start(const Options& options);
  void checkEnvironment();
  void connectBus();
  void tearDown();
  void call(const char* method, const char* signature, ...);

  test::CompositorScript script_;  // tests/gnome/gnome_session.sh
  std::chrono::milliseconds startTime_{0};
  sd_bus* bus_ = nullptr;
  std::vector<pid_t> programs_;
};

}  // namespace quorvane::gnome
