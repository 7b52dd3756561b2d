#pragma once

// A real X server (Xvfb) with a real window manager, started for one test and torn down
// after it, with the means to run programs on it and to look at what it shows.

#include <sys/types.h>

#include <chrono>
#include <opencv2/core/mat.hpp>
#include <string>
#include <vector>

#include "support/test_session.h"
// After OpenCV: Xlib's macros would clash with it.
#include <X11/Xlib.h>

namespace quorvane::e2e {

using namespace std::chrono_literals;

// A child process; ended (SIGTERM, then SIGKILL) when the session ends unless waited for.
struct Child {
  pid_t pid = -1;
};

class DesktopSession : public test::TestSession {
 public:
  struct Options {
    cv::Size screen{1280, 800};
    bool windowManager = true;
    int depth = 24;  // of the screen's root window and default visual
  };

  explicit DesktopSession(Options options);
  DesktopSession() : DesktopSession(Options{}) {}
  ~DesktopSession() override;

  const std::string& displayName() const { return displayName_; }
  Display* x() const { return display_; }

  // Runs a program with DISPLAY set to this session and WAYLAND_DISPLAY unset, plus
  // `environment` ("NAME=value"); its standard error goes to `errorFile` when one is named.
  Child run(const std::vector<std::string>& argv, const std::vector<std::string>& environment = {},
            const std::string& errorFile = {});
  // Sends `signal` and waits up to `limit` for the exit: the exit status, or -1 if it did not
  // end (then it is killed), or 128 + signal when a signal ended it.
  int stop(Child& child, int signal, std::chrono::milliseconds limit = 5s);
  // The exit status if the child has ended by now, else -1 (and the child keeps running).
  int exitStatusIfEnded(Child& child);

  // Ends the X server; this session's own connection is closed first, so nothing but `run`
  // children's connections break.
  void killDesktop() override;

  // The top-level client window whose WM_NAME contains `name`; None after `limit`.
  Window waitForWindow(const std::string& name, std::chrono::milliseconds limit = 10s);
  // Makes `window` the active one, through the window manager, and waits until it is.
  void activate(Window window);
  void moveWindow(Window window, int x, int y);

  // A window of the test's own showing `image` (its background, so it needs no redrawing),
  // mapped at `at`; override-redirect windows bypass the window manager, like popups.
  Window openWindow(const std::string& name, const cv::Mat& image, cv::Point at,
                    bool overrideRedirect = false);
  // Lays `image` as the window's background and, if it is mapped, repaints it with it.
  void setBackground(Window window, const cv::Mat& image);

  cv::Mat screenshot() override;
  // Through xdotool, as a user's pointer would; returns once xdotool has clicked.
  void click(cv::Point at) override;

 private:
  void startServer(const Options& options);
  void startWindowManager();

  std::string displayName_;
  Display* display_ = nullptr;
  pid_t server_ = -1;
  std::vector<pid_t> children_;
};

// A fresh scratch folder for one test, removed with it.
class ScratchFolder {
 public:
  ScratchFolder();
  ~ScratchFolder();
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

}  // namespace quorvane::e2e
