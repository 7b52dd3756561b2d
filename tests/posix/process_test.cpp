// A worker loop that ends, however it ends, takes the process with it and says why in one
// line.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include "platform/posix/posix_desktop.h"

namespace quorvane::posix {
namespace {

using testing::AllOf;
using testing::HasSubstr;
using testing::MatchesRegex;

void failingCallOfTheImageLibrary() {
  const cv::Mat small(2, 2, CV_8UC1, cv::Scalar(1));
  const cv::Mat large(3, 3, CV_8UC1, cv::Scalar(2));
  cv::Mat sum;
  cv::add(small, large, sum);  // OpenCV's error messages end with a line break of their own
}

void throwingSomethingElse() {
  throw 42;
}

void returningAtLast() {}

// Exactly one line, starting with the program's name.
const auto oneLine = MatchesRegex("quorvane: [^\n]*[^ \n]\n");

TEST(WorkerThreadDeath, AnErrorOfTheImageLibraryEndsTheProcessWithOneLine) {
  EXPECT_EXIT(runWorker(failingCallOfTheImageLibrary), testing::ExitedWithCode(1),
              AllOf(oneLine, HasSubstr("do not match")));
}

TEST(WorkerThreadDeath, AnyOtherEndEndsTheProcessWithOneLine) {
  EXPECT_EXIT(runWorker(throwingSomethingElse), testing::ExitedWithCode(1),
              AllOf(oneLine, HasSubstr("unknown")));
  EXPECT_EXIT(runWorker(returningAtLast), testing::ExitedWithCode(1),
              AllOf(oneLine, HasSubstr("ended")));
  EXPECT_EXIT(fail("first\nsecond\n"), testing::ExitedWithCode(1),
              MatchesRegex("quorvane: first second\n"));
}

}  // namespace
}  // namespace quorvane::posix
