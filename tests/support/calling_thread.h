#pragma once

// For tests that run the detector thousands of times: OpenCV runs its work in the calling
// thread, where it gives the same pixels (rows are filtered and differentiated independently)
// without a thread pool's hand-offs, which cost ThreadSanitizer far more than the work itself.

#include <gtest/gtest.h>

#include <opencv2/core.hpp>

namespace quorvane::test {

class InCallingThread : public testing::Test {
 protected:
  void SetUp() override {
    threads_ = cv::getNumThreads();
    cv::setNumThreads(0);
  }
  void TearDown() override { cv::setNumThreads(threads_); }

 private:
  int threads_ = 0;
};

}  // namespace quorvane::test
