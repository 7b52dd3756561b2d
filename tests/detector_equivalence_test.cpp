// The program's detector against the straightforward one: the same triangles, in the same
// order, with the same vertices, on every screen.

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "detect/detect_triangles.h"
#include "detect/detector_constants.h"
#include "support/calling_thread.h"
#include "support/reference_detector.h"
#include "support/screens.h"

namespace quorvane {
namespace {

using DetectorEquivalence = test::InCallingThread;

testing::AssertionResult sameDetection(const cv::Mat& screen) {
  TriangleList expected{{{9, 9}, {9, 9}, {9, 9}}};
  TriangleList actual{{{7, 7}}};
  reference::detectTriangles(screen, expected);
  detectTriangles(screen, actual);
  if (actual == expected) return testing::AssertionSuccess();
  auto print = [](const TriangleList& list) {
    std::string text;
    for (const Triangle& triangle : list) {
      text += "[";
      for (const cv::Point2f& corner : triangle) {
        text += " " + std::to_string(static_cast<int>(corner.x)) + "," +
                std::to_string(static_cast<int>(corner.y));
      }
      text += " ] ";
    }
    return text;
  };
  return testing::AssertionFailure()
         << "expected " << print(expected) << "\nactual   " << print(actual);
}

TEST_F(DetectorEquivalence, MatchesTheStraightforwardPipelineOnRandomScreens) {
  int withTriangles = 0;
  for (unsigned seed = 1; seed <= 400; ++seed) {
    const cv::Mat screen = test::randomScreen(seed);
    EXPECT_TRUE(sameDetection(screen)) << "seed " << seed << ", " << screen.size();
    withTriangles += !test::detected(screen).empty();
  }
  EXPECT_GT(withTriangles, 30) << "too few screens hold a triangle to compare";
}

TEST_F(DetectorEquivalence, MatchesOnContentAgainstEveryEdge) {
  const std::vector<cv::Point> corners{{0, 0}, {0, 119}, {110, 60}};
  for (const int flip : {-1, 0, 1, 2}) {
    cv::Mat screen = test::blankScreen(160, 120);
    cv::fillConvexPoly(screen, corners, test::black, cv::LINE_AA);
    if (flip != 2) cv::flip(screen, screen, flip);
    EXPECT_TRUE(sameDetection(screen)) << "flip " << flip;
  }
}

// Edges too small to give a candidate are dropped before tracing, by the bounding box of each
// connected set of edge pixels: sets of every size around that bound, alone, nested in the
// holes of larger outlines and holding smaller ones, must change nothing.
TEST_F(DetectorEquivalence, MatchesWithSmallEdgesAroundTheSizeBoundAndNested) {
  for (int base = 40; base <= 90; base += 2) {
    cv::Mat screen = test::blankScreen(420, 300);
    const int height = static_cast<int>(2 * detector::minimumArea) / base + 4;
    // A row of triangles whose bounding boxes straddle the area bound.
    for (int i = 0; i < 4; ++i) {
      const cv::Point apex(30 + i * (base + 12), 10);
      const std::vector<cv::Point> corners{apex, apex + cv::Point(-base / 2, height + i),
                                           apex + cv::Point(base / 2, height + i)};
      cv::fillConvexPoly(screen, corners, test::black, cv::LINE_AA);
    }
    // A large outline holding text and a small triangle outline, itself inside a frame.
    cv::rectangle(screen, {5, 120}, {414, 294}, cv::Scalar(40, 90, 160), 2, cv::LINE_AA);
    const std::vector<cv::Point> large{{200, 130}, {60, 285}, {340, 285}};
    cv::polylines(screen, large, true, test::black, 3, cv::LINE_AA);
    cv::putText(screen, "ab" + std::to_string(base), {160, 250}, cv::FONT_HERSHEY_SIMPLEX, 0.6,
                test::black, 1, cv::LINE_AA);
    const std::vector<cv::Point> small{{200, 190}, {200 - base / 3, 230}, {200 + base / 3, 230}};
    cv::polylines(screen, small, true, test::black, 2, cv::LINE_AA);
    EXPECT_TRUE(sameDetection(screen)) << "base " << base;
  }
}

TEST_F(DetectorEquivalence, MatchesOnTinyAndUniformImages) {
  for (const cv::Size size : {cv::Size(1, 1), cv::Size(2, 1), cv::Size(1, 3), cv::Size(17, 9)}) {
    for (const cv::Scalar& colour : {test::white, test::black, cv::Scalar(255, 255, 254)}) {
      EXPECT_TRUE(sameDetection(cv::Mat(size, CV_8UC3, colour))) << size;
    }
  }
}

}  // namespace
}  // namespace quorvane
