#pragma once

// A window of the test's own on a Wayland compositor: an xdg-shell toplevel that asks to be
// maximized, filled with one colour (with a picture at its top left if it is given one), and that
// records what the seat tells it about the keyboard focus and the pointer's buttons. A thread of
// its own answers the compositor at once, so that it never takes the window for hung (and dims it)
// while the test looks away.

#include <chrono>
#include <functional>
#include <opencv2/core/mat.hpp>
#include <opencv2/core/types.hpp>
#include <string>
#include <vector>

struct wl_display;

namespace quorvane::kwin {

class TestWindow {
 public:
  // Opens the window on a connection of its own to `socket` (a path, or a name in the
  // runtime folder); throws when the compositor lacks what it needs.
  TestWindow(const std::string& socket, cv::Scalar bgr, const cv::Mat& picture = {});
  ~TestWindow();
  TestWindow(const TestWindow&) = delete;
  TestWindow& operator=(const TestWindow&) = delete;

  // Whether `condition` holds within `limit`.
  bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit);

  bool drawn() const;  // a buffer of the size the compositor asked for is committed
  bool hasKeyboardFocus() const;
  int keyboardFocusLosses() const;
  // Where the left button went down, in the window's coordinates.
  std::vector<cv::Point> presses() const;

  struct State;

 private:
  State* state_;
};

}  // namespace quorvane::kwin
