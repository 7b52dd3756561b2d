#pragma once

// What every desktop a test starts for itself offers, whichever display server it runs: the
// size of its screen, screenshots of it and waits on them, clicks, and the display server
// ended as a crash would end it.

#include <chrono>
#include <functional>
#include <opencv2/core/mat.hpp>
#include <opencv2/core/types.hpp>

namespace quorvane::test {

class TestSession {
 public:
  virtual ~TestSession() = default;
  TestSession(const TestSession&) = delete;
  TestSession& operator=(const TestSession&) = delete;

  cv::Size screen() const { return screen_; }

  // What the screen shows, as 8-bit blue-green-red.
  virtual cv::Mat screenshot() = 0;
  // Polls `condition` on fresh screenshots until it holds or `limit` passes.
  bool waitForScreen(const std::function<bool(const cv::Mat&)>& condition,
                     std::chrono::milliseconds limit);

  // A press and release of the left button at `at`, in screen coordinates.
  virtual void click(cv::Point at) = 0;

  // Ends the display server at once (SIGKILL), leaving its clients with connections that
  // broke; returns once it is gone.
  virtual void killDesktop() = 0;

 protected:
  // `lookEvery`: the pause between two screenshots of a wait, which a slow screenshot of a
  // busy server may want longer.
  TestSession(cv::Size screen, std::chrono::milliseconds lookEvery)
      : screen_(screen), lookEvery_(lookEvery) {}

 private:
  cv::Size screen_;
  std::chrono::milliseconds lookEvery_;
};

}  // namespace quorvane::test
