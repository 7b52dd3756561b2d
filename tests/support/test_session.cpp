/*
 * Waits on the screen by giving the shared polling loop a condition that takes a fresh screenshot
 * each time.
 */
#include "support/test_session.h"

#include "support/session_processes.h"

namespace quorvane::test {

bool TestSession::waitForScreen(const std::function<bool(const cv::Mat&)>& condition,
                                std::chrono::milliseconds limit) {
  return pollUntil([&] { return condition(screenshot()); }, limit, lookEvery_);
}

}  // namespace quorvane::test
