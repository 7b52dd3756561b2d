#pragma once

// What the tests of the program itself on a Wayland desktop ask of it: how it ended, what it
// said, and the triangle the screen shows.

#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "detect/detect_triangles.h"
#include "support/screen_checks.h"

namespace quorvane::test {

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

}  // namespace quorvane::test
