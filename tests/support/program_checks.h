#pragma once

// What the tests of the program itself on a Wayland desktop ask of it: how it ended, what it
// said, and the triangle the screen shows and its picture.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "detect/detect_triangles.h"
#include "support/screen_checks.h"
#include "support/test_session.h"

namespace quorvane::test {

using namespace std::chrono_literals;

// The triangle a test's window shows, on paper of a colour no picture has.
inline const e2e::Corners triangle{{200, 60}, {110, 220}, {300, 210}};
inline const cv::Scalar paper(215, 200, 200);

// The exit status once `pid` has ended, -1 if it still runs after `limit`.
inline int exitWithin(pid_t pid, std::chrono::milliseconds limit) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + limit;
  for (;;) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid)
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (Clock::now() >= deadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// The lines Quorvane wrote to the file its errors went to.
inline std::vector<std::string> quorvaneLines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);)
    if (line.starts_with("quorvane:")) lines.push_back(line);
  return lines;
}

// The triangle as the screen shows it, found by the detector itself; none until the window
// shows, or when it shows more than one.
inline std::optional<e2e::Corners> triangleOnScreen(const cv::Mat& shot) {
  TriangleList found;
  detectTriangles(shot, found);
  if (found.size() != 1) return std::nullopt;
  e2e::Corners corners;
  for (const cv::Point2f& corner : found[0]) corners.emplace_back(corner);
  return corners;
}

// No ink of the picture anywhere on the screen.
inline bool noPicture(const cv::Mat& shot) {
  return cv::countNonZero(pictureInk(shot)) == 0;
}

// The picture covers the triangle and leaves no ink elsewhere.
inline bool coveredAlone(const cv::Mat& shot, const e2e::Corners& onScreen) {
  return e2e::covered(shot, onScreen) && e2e::strayInk(shot, {onScreen}) == 0;
}

// Whether the screen shows that within 30 s.
inline bool coveredAlone(TestSession& session, const e2e::Corners& onScreen) {
  return session.waitForScreen([&](const cv::Mat& shot) { return coveredAlone(shot, onScreen); },
                               30s);
}

// The triangle once the screen shows it; none if it does not within 20 s.
inline e2e::Corners triangleShown(TestSession& session) {
  std::optional<e2e::Corners> shown;
  session.waitForScreen(
      [&](const cv::Mat& shot) { return (shown = triangleOnScreen(shot)).has_value(); }, 20s);
  return shown.value_or(e2e::Corners{});
}

// Ends Quorvane as the session's end does, and expects it to exit cleanly within 5 s; having
// said nothing, when the file its errors went to is named.
inline void expectCleanEnd(pid_t quorvane, const std::string& errors = {}) {
  ::kill(quorvane, SIGTERM);
  EXPECT_EQ(exitWithin(quorvane, 5s), 0);
  if (!errors.empty()) {
    EXPECT_EQ(quorvaneLines(errors), std::vector<std::string>{});
  }
}

}  // namespace quorvane::test
