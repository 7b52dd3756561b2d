/*
 * Checks detectTriangles on small drawn screens: which shapes it reports, in what order, and which
 * inputs it refuses. Simple fixtures come from filled and outlined, go through detected, and have
 * their corners matched by expectNear, which allows for a small shift between a drawn corner and a
 * found one. Further cases pin down the area limit, the reuse of the output list and the accepted
 * image types. The last test knows no expected triangles; it checks properties that must hold for
 * whatever is reported on the screens busyScreen draws.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <opencv2/imgproc.hpp>
#include <random>

#include "detect/detect_triangles.h"
#include "detect/detector_constants.h"
#include "support/screens.h"

namespace quorvane {
namespace {

using test::area;
using test::black;
using test::blankScreen;
using test::detected;
using test::white;

using Corners = std::vector<cv::Point>;

// Shapes the pipeline reliably reports. Hard-edged (non anti-aliased) fills often leave a
// one-pixel gap in the edge map at a corner and come out as no triangle at all, so the
// fixtures are drawn anti-aliased, as most programs draw them.
const Corners largeTriangle{{100, 20}, {20, 170}, {180, 170}};
// Lies wholly inside largeTriangle, so that drawing both outlines gives one shape nested in the
// other.
const Corners innerTriangle{{100, 80}, {60, 150}, {140, 150}};

cv::Mat filled(const Corners& corners, const cv::Scalar& colour = black) {
  cv::Mat screen = blankScreen(200, 200);
  cv::fillConvexPoly(screen, corners, colour, cv::LINE_AA);
  return screen;
}

cv::Mat outlined(const std::vector<Corners>& shapes) {
  cv::Mat screen = blankScreen(200, 200);
  cv::polylines(screen, shapes, true, black, 1, cv::LINE_AA);
  return screen;
}

// Each detected corner lies within `tolerance` pixels of the drawn corner at the same place,
// whatever order the detector gives them in.
void expectNear(const Triangle& found, const Corners& drawn, float tolerance = 2.0f) {
  // A failed ASSERT returns from this helper only; the calling test goes on, but the corner checks
  // below are skipped.
  ASSERT_EQ(found.size(), 3u);
  for (const cv::Point& corner : drawn) {
    // Two drawn corners could share one found point only if they lay within twice the tolerance of
    // each other, so fixtures need corners further apart than that.
    const bool matched = std::any_of(found.begin(), found.end(), [&](const cv::Point2f& point) {
      return std::abs(point.x - corner.x) <= tolerance && std::abs(point.y - corner.y) <= tolerance;
    });
    EXPECT_TRUE(matched) << "no detected corner near (" << corner.x << ", " << corner.y << ")";
  }
}

TEST(DetectTriangles, FindsAFilledTriangleAndAThinOutlineOnce) {
  struct Case {
    const char* what;
    cv::Mat screen;
  };
  const Case cases[] = {
      {"filled", filled(largeTriangle)},
      {"one-pixel outline", outlined({largeTriangle})},
      {"outline nesting a smaller outline", outlined({largeTriangle, innerTriangle})},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    const TriangleList triangles = detected(test.screen);
    // Guards the access to the first element; a second entry would mean that a line's other side
    // or the nested outline was reported too.
    ASSERT_EQ(triangles.size(), 1u);
    expectNear(triangles[0], largeTriangle);
  }
}

TEST(DetectTriangles, ReportsSeparateTrianglesInContourOrder) {
  const Corners upper{{150, 10}, {110, 80}, {190, 80}};
  const Corners lower{{50, 100}, {10, 190}, {90, 190}};
  // The shapes do not overlap, so the order they are drawn in leaves no trace in the image; the
  // order expected below, lower shape first, comes from the detector.
  cv::Mat screen = outlined({lower, upper});
  const TriangleList triangles = detected(screen);
  ASSERT_EQ(triangles.size(), 2u);
  expectNear(triangles[0], lower);
  expectNear(triangles[1], upper);
}

TEST(DetectTriangles, IgnoresEdgesBelowTheContrastThresholds) {
  EXPECT_TRUE(detected(filled(largeTriangle, cv::Scalar(235, 235, 235))).empty());
  EXPECT_TRUE(detected(filled(largeTriangle, cv::Scalar(255, 230, 255))).empty());
  EXPECT_EQ(detected(filled(largeTriangle, cv::Scalar(0, 0, 255))).size(), 1u);
}

TEST(DetectTriangles, NeedsAnAreaStrictlyAbove1200) {
  // The approximation of this shape's outline has integer corners enclosing exactly 1200
  // square pixels; moving the apex up one pixel makes it 1224.
  EXPECT_TRUE(detected(filled({{42, 5}, {58, 54}, {10, 54}})).empty());

  // The corners drawn here enclose 48 * 50 / 2 = 1200, but the detected outline is one pixel
  // taller: 48 * 51 / 2 = 1224. Each further row of height adds 24.
  const TriangleList larger = detected(filled({{42, 4}, {58, 54}, {10, 54}}));
  ASSERT_EQ(larger.size(), 1u);
  EXPECT_EQ(area(larger[0]), 1224.0);
}

TEST(DetectTriangles, IgnoresShapesThatAreNotThreeCornered) {
  cv::Mat screen = blankScreen(200, 200);
  cv::rectangle(screen, {20, 20}, {180, 120}, black, cv::FILLED, cv::LINE_AA);
  // The circle starts at y 130, ten pixels below the rectangle, so the two stay separate shapes.
  cv::circle(screen, {100, 160}, 30, black, cv::FILLED, cv::LINE_AA);
  EXPECT_TRUE(detected(screen).empty());
}

TEST(DetectTriangles, EmptiesTheListFirst) {
  TriangleList triangles{{{1, 1}, {2, 2}, {3, 3}}};
  detectTriangles(blankScreen(64, 48), triangles);
  EXPECT_TRUE(triangles.empty());

  triangles = {{{1, 1}, {2, 2}, {3, 3}}};
  detectTriangles(filled(largeTriangle), triangles);
  // Two entries here would mean that the old triangle was kept and the new one appended.
  ASSERT_EQ(triangles.size(), 1u);
  expectNear(triangles[0], largeTriangle);
}

TEST(DetectTriangles, GivesNothingForUniformImagesOfAnySize) {
  const cv::Size sizes[] = {{1, 1}, {1, 7}, {7, 1}, {3, 3}, {640, 2}};
  for (const cv::Size& size : sizes) {
    for (const cv::Scalar& colour : {white, black, cv::Scalar(10, 200, 30)}) {
      EXPECT_TRUE(detected(cv::Mat(size, CV_8UC3, colour)).empty()) << size;
    }
  }
}

TEST(DetectTriangles, RejectsImagesOutsideItsContract) {
  TriangleList triangles{{{1, 1}, {2, 2}, {3, 3}}};
  // An empty cv::Mat has type CV_8UC1, which is refused below when the image holds pixels, so the
  // detector must test for emptiness before it tests the type.
  detectTriangles(cv::Mat(), triangles);
  EXPECT_TRUE(triangles.empty());

  for (const int type : {CV_8UC1, CV_8UC4, CV_16UC3, CV_32FC3}) {
    EXPECT_THROW(detectTriangles(cv::Mat(50, 50, type, cv::Scalar::all(0)), triangles),
                 cv::Exception)
        << type;
  }
}

// A cluttered screen: windows, text, noise and triangles of every size, some cut by the edges.
cv::Mat busyScreen(unsigned seed) {
  std::mt19937 random(seed);
  // Both bounds are included, whereas the upper bound of cv::randu below is not: its 256 gives
  // bytes up to 255.
  auto uniform = [&](int low, int high) {
    return std::uniform_int_distribution<int>(low, high)(random);
  };
  cv::Mat screen = blankScreen(uniform(150, 400), uniform(150, 300));
  cv::randu(screen(cv::Rect(0, 0, screen.cols / 3, screen.rows / 3)), 0, 256);
  for (int i = 0; i < 4; ++i) {
    const cv::Point corner(uniform(-40, screen.cols), uniform(-40, screen.rows));
    cv::rectangle(screen, corner, corner + cv::Point(uniform(20, 200), uniform(20, 150)),
                  cv::Scalar(uniform(0, 255), uniform(0, 255), uniform(0, 255)), cv::FILLED);
    cv::putText(screen, "triangle 42", corner + cv::Point(5, 20), cv::FONT_HERSHEY_SIMPLEX, 0.5,
                black, 1, cv::LINE_AA);
  }
  for (int i = 0; i < 8; ++i) {
    // Roughly equilateral, from tiny to large, anywhere, some reaching past the edges.
    const cv::Point centre(uniform(-20, screen.cols + 20), uniform(-20, screen.rows + 20));
    // A regular triangle of radius 30 encloses about 1169 square pixels and one of radius 31 about
    // 1248, so this range gives shapes on both sides of the area limit.
    const double radius = uniform(8, 90);
    const double turn = uniform(0, 359) * CV_PI / 180;
    Corners corners;
    for (int k = 0; k < 3; ++k) {
      // Corners sit 120 degrees apart, each shifted by up to 20 either way, so neighbours stay 80
      // to 160 degrees apart and the shape cannot collapse into a line before its corners are cut
      // to whole pixels.
      const double angle = turn + k * 2 * CV_PI / 3 + uniform(-20, 20) * CV_PI / 180;
      corners.emplace_back(centre.x + static_cast<int>(radius * std::cos(angle)),
                           centre.y + static_cast<int>(radius * std::sin(angle)));
    }
    cv::fillConvexPoly(screen, corners, cv::Scalar(uniform(0, 255), 0, uniform(0, 255)),
                       cv::LINE_AA);
  }
  return screen;
}

// Compares each triangle with the union of those before it, which covers every pair. The fill
// includes the border pixels, so triangles that merely share an edge pixel fail as well.
void expectNoSharedPixel(const TriangleList& triangles, cv::Size size) {
  cv::Mat occupied = cv::Mat::zeros(size, CV_8U);
  for (const Triangle& triangle : triangles) {
    std::vector<cv::Point> corners;
    cv::Mat(triangle).convertTo(corners, CV_32S);
    cv::Mat mask = cv::Mat::zeros(size, CV_8U);
    cv::fillConvexPoly(mask, corners, cv::Scalar(255));
    EXPECT_EQ(cv::countNonZero(mask & occupied), 0) << "two reported triangles overlap";
    // Added only after the check, or the triangle would overlap itself.
    occupied |= mask;
  }
}

TEST(DetectTriangles, KeepsItsContractOnClutteredScreens) {
  int reported = 0;
  for (unsigned seed = 1; seed <= 60; ++seed) {
    SCOPED_TRACE(seed);
    const cv::Mat screen = busyScreen(seed);
    // A deep copy is needed: a plain cv::Mat copy shares its pixels with the screen and would
    // change along with it.
    const cv::Mat before = screen.clone();
    const TriangleList first = detected(screen);
    EXPECT_EQ(cv::norm(screen, before, cv::NORM_INF), 0.0) << "the input was written";
    EXPECT_EQ(detected(screen), first);
    for (const Triangle& triangle : first) {
      ASSERT_EQ(triangle.size(), 3u);
      EXPECT_GT(area(triangle), detector::minimumArea);
      for (const cv::Point2f& corner : triangle) {
        EXPECT_EQ(corner.x, std::floor(corner.x));
        EXPECT_EQ(corner.y, std::floor(corner.y));
        EXPECT_TRUE(corner.x >= 0 && corner.x < screen.cols && corner.y >= 0 &&
                    corner.y < screen.rows)
            << corner;
      }
    }
    expectNoSharedPixel(first, screen.size());
    reported += static_cast<int>(first.size());
  }
  // Without this, a detector that reports nothing would pass all the checks above.
  EXPECT_GT(reported, 10) << "the screens should hold triangles to check";
}

}  // namespace
}  // namespace quorvane
