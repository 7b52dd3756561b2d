// The detector brought up to date where an image changed must give, after every change, what
// the straightforward pipeline gives for the whole image: the same edges, and the same
// triangles in the same order.

#include <gtest/gtest.h>

#include <array>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <random>
#include <string>
#include <vector>

#include "detect/detect_triangles.h"
#include "detect/detector_constants.h"
#include "detect/edge_map.h"
#include "detect/edge_stages.h"
#include "support/calling_thread.h"
#include "support/reference_detector.h"
#include "support/screens.h"

namespace quorvane {
namespace {

using detector::EdgeMap;
using detector::Move;
using IncrementalDetection = test::InCallingThread;

struct Dice {
  std::mt19937 random;
  int operator()(int low, int high) {
    return std::uniform_int_distribution<int>(low, high)(random);
  }
  cv::Scalar colour() { return cv::Scalar((*this)(0, 255), (*this)(0, 255), (*this)(0, 255)); }
  cv::Scalar grey() {
    const int level = (*this)(0, 255);
    return cv::Scalar(level, level, level);
  }
};

std::string describe(const TriangleList& list) {
  std::string text;
  for (const Triangle& triangle : list) {
    text += "[";
    for (const cv::Point2f& corner : triangle)
      text += " " + std::to_string(static_cast<int>(corner.x)) + "," +
              std::to_string(static_cast<int>(corner.y));
    text += " ] ";
  }
  return text;
}

// The edge map of the detector against the straightforward pipeline's edges and against a map
// made afresh for the whole image.
testing::AssertionResult sameAsAfresh(const TriangleDetector& detector, const cv::Mat& image,
                                      const TriangleList& triangles) {
  cv::Mat edges;
  cv::compare(detector.edges.states & detector::edgeBit, 0, edges, cv::CMP_NE);
  cv::Mat referenceEdges;
  cv::compare(reference::edgeMask(image), 0, referenceEdges, cv::CMP_NE);
  const int wrongEdges = cv::countNonZero(edges != referenceEdges);
  if (wrongEdges != 0)
    return testing::AssertionFailure() << wrongEdges << " edge pixels differ from Canny's";

  TriangleDetector afresh;
  TriangleList expectedTriangles;
  redetectTriangles(afresh, image, ImageChange{}, expectedTriangles);
  const int wrongStates = cv::countNonZero(detector.edges.states != afresh.edges.states);
  const int wrongLarge = cv::countNonZero(detector.edges.large != afresh.edges.large);
  if (wrongStates != 0 || wrongLarge != 0)
    return testing::AssertionFailure() << wrongStates << " pixel states and " << wrongLarge
                                       << " large-edge pixels differ from a map made afresh";

  TriangleList reference;
  reference::detectTriangles(image, reference);
  if (triangles != reference)
    return testing::AssertionFailure()
           << "triangles " << describe(triangles) << "\nexpected  " << describe(reference);
  return testing::AssertionSuccess();
}

// One edit of the screen and what it tells the detector.
struct Edit {
  std::vector<cv::Rect> changed;
  bool moved = false;
  Move move;
};

cv::Rect randomRect(Dice& dice, cv::Size screen, int largest) {
  const int width = dice(1, largest);
  const int height = dice(1, largest);
  return cv::Rect(dice(-width / 2, screen.width - width / 2),
                  dice(-height / 2, screen.height - height / 2), width, height) &
         cv::Rect(0, 0, screen.width, screen.height);
}

// Draws something inside `area` only: text, noise, a box, a blank, a triangle cut by the
// area's edge, or a faint line.
void drawInside(cv::Mat& screen, const cv::Rect& area, Dice& dice) {
  cv::Mat inside = screen(area);
  cv::Mat canvas = inside.clone();
  const cv::Point origin(dice(-40, area.width), dice(-40, area.height));
  switch (dice(0, 6)) {
    case 0:
      cv::putText(canvas, "triangle 1200", origin, cv::FONT_HERSHEY_SIMPLEX, 0.4, dice.colour(), 1,
                  cv::LINE_AA);
      break;
    case 1:
      cv::randu(canvas, 0, 256);
      break;
    case 2:
      canvas.setTo(dice.colour());
      break;
    case 3:
      cv::rectangle(canvas, origin, origin + cv::Point(dice(5, 90), dice(5, 90)), dice.colour(),
                    dice(0, 1) ? cv::FILLED : 1, cv::LINE_AA);
      break;
    case 4: {
      // Often larger than the area, so that the area holds only a part of it.
      const int r = dice(20, 120);
      const std::vector<cv::Point> corners{origin + cv::Point(0, -r), origin + cv::Point(-r, r / 2),
                                           origin + cv::Point(r, r / 2)};
      cv::fillConvexPoly(canvas, corners, dice.colour(), cv::LINE_AA);
      break;
    }
    case 5:
      // A gradient just around Canny's thresholds: weak edges that chains link or do not.
      cv::line(canvas, origin, origin + cv::Point(dice(-200, 200), dice(-200, 200)), dice.grey(),
               dice(1, 2), cv::LINE_AA);
      break;
    default:
      canvas.setTo(cv::Scalar(255, 255, 255));
      break;
  }
  canvas.copyTo(inside);
}

Edit editInPlace(cv::Mat& screen, Dice& dice) {
  const cv::Rect area = randomRect(dice, screen.size(), dice(0, 3) ? 24 : 160);
  Edit edit;
  if (area.empty()) return edit;
  drawInside(screen, area, dice);
  // The change given may be larger than what changed, never smaller.
  edit.changed.push_back(area);
  return edit;
}

// Part of the screen scrolls or moves: its content shifts by `offset`, and what is newly
// exposed inside it gets new content.
Edit editByMove(cv::Mat& screen, Dice& dice, bool scroll) {
  const cv::Size size = screen.size();
  const cv::Rect to = randomRect(dice, size, std::max(size.width, size.height));
  const cv::Point offset =
      scroll ? cv::Point(0, dice(-30, 30)) : cv::Point(dice(-40, 40), dice(-40, 40));
  Edit edit;
  if (to.empty()) return edit;
  const cv::Rect from = (to - offset) & cv::Rect(0, 0, size.width, size.height);
  const cv::Rect landed = (from + offset) & to;
  const cv::Mat before = screen.clone();
  if (!landed.empty()) before(landed - offset).copyTo(screen(landed));
  edit.moved = !landed.empty();
  edit.move = Move{landed, offset};
  // The rest of `to` was not in view before: it gets content of its own.
  std::vector<cv::Rect> exposed;
  const cv::Rect parts[] = {
      {to.x, to.y, to.width, landed.empty() ? to.height : landed.y - to.y},
      {to.x, landed.y + landed.height, to.width, to.y + to.height - landed.y - landed.height},
      {to.x, landed.y, landed.x - to.x, landed.height},
      {landed.x + landed.width, landed.y, to.x + to.width - landed.x - landed.width, landed.height},
  };
  for (const cv::Rect& part : parts) {
    if (part.width <= 0 || part.height <= 0) continue;
    drawInside(screen, part, dice);
    edit.changed.push_back(part);
  }
  if (dice(0, 2) == 0) {
    // And something else changes at the same time, somewhere.
    const Edit other = editInPlace(screen, dice);
    edit.changed.insert(edit.changed.end(), other.changed.begin(), other.changed.end());
  }
  return edit;
}

cv::Mat startingScreen(Dice& dice, unsigned seed) {
  cv::Mat screen = test::randomScreen(seed);
  if (screen.cols < 40 || screen.rows < 40)
    screen = test::blankScreen(dice(40, 300), dice(40, 200));
  return screen;
}

TEST_F(IncrementalDetection, EqualsAFullRunAfterEveryEditInPlace) {
  for (unsigned seed = 1; seed <= 20; ++seed) {
    Dice dice{std::mt19937(seed)};
    cv::Mat screen = startingScreen(dice, seed);
    TriangleDetector detector;
    TriangleList triangles;
    redetectTriangles(detector, screen, ImageChange{}, triangles);
    for (int step = 0; step < 25; ++step) {
      const Edit edit = editInPlace(screen, dice);
      // Now and then the change is not told: the whole image may differ.
      const ImageChange change =
          step % 6 == 5 ? ImageChange{} : ImageChange{false, edit.changed, nullptr};
      redetectTriangles(detector, screen, change, triangles);
      ASSERT_TRUE(sameAsAfresh(detector, screen, triangles)) << "seed " << seed << " step " << step;
    }
  }
}

TEST_F(IncrementalDetection, EqualsAFullRunAfterEveryScrollAndMove) {
  for (unsigned seed = 1; seed <= 20; ++seed) {
    Dice dice{std::mt19937(seed + 1000)};
    cv::Mat screen = startingScreen(dice, seed);
    TriangleDetector detector;
    TriangleList triangles;
    redetectTriangles(detector, screen, ImageChange{}, triangles);
    for (int step = 0; step < 25; ++step) {
      const Edit edit = editByMove(screen, dice, dice(0, 1) == 0);
      redetectTriangles(detector, screen,
                        ImageChange{false, edit.changed, edit.moved ? &edit.move : nullptr},
                        triangles);
      ASSERT_TRUE(sameAsAfresh(detector, screen, triangles)) << "seed " << seed << " step " << step;
    }
  }
}

// An image rich in weak edges (steps whose gradient lies between Canny's thresholds, which only
// a strong pixel makes edges) and strong strokes, edited a pixel or two at a time and told
// exactly which: every change lands right at the border of what it reclassifies, where sets of
// weak pixels inside and outside meet, and where sets of edge pixels join and part.
TEST_F(IncrementalDetection, EqualsAFullRunAfterTinyEditsAmongWeakEdges) {
  for (unsigned seed = 1; seed <= 6; ++seed) {
    Dice dice{std::mt19937(seed + 2000)};
    cv::Mat screen = test::blankScreen(200, 150);
    for (int i = 0; i < 40; ++i) {
      const int level = dice(185, 200);
      screen(randomRect(dice, screen.size(), 60)).setTo(cv::Scalar(level, level, level));
    }
    for (int i = 0; i < 6; ++i) {
      cv::line(screen, {dice(0, 199), dice(0, 149)}, {dice(0, 199), dice(0, 149)}, test::black, 1);
    }
    TriangleDetector detector;
    TriangleList triangles;
    redetectTriangles(detector, screen, ImageChange{}, triangles);
    for (int step = 0; step < 150; ++step) {
      const cv::Rect edit(dice(0, 198), dice(0, 148), dice(1, 2), dice(1, 2));
      const int level = std::array{0, 192, 255}[static_cast<std::size_t>(dice(0, 2))];
      screen(edit).setTo(cv::Scalar(level, level, level));
      const std::vector<cv::Rect> changed{edit};
      redetectTriangles(detector, screen, ImageChange{false, changed, nullptr}, triangles);
      ASSERT_TRUE(sameAsAfresh(detector, screen, triangles)) << "seed " << seed << " step " << step;
    }
  }
}

// The filter of the whole image, as the straightforward pipeline runs it.
cv::Mat filteredWhole(const cv::Mat& image) {
  cv::Mat whole;
  cv::bilateralFilter(image, whole, detector::filterDiameter, detector::filterColourSigma,
                      detector::filterSpaceSigma, detector::filterBorder);
  return whole;
}

// The filter over any part of an image gives, pixel for pixel, what a filter of the whole image
// gives there. OpenCV computes the last pixels of each row with a loop that sums in another
// order than its vector loop, and the two disagree on a few values in a million: a part must
// put every pixel on the path it takes in the whole image.
TEST_F(IncrementalDetection, FiltersAnyPartAsTheWholeImage) {
  // Narrow strips, all of whose pixels the vector loop computes in the whole image, and which
  // a filter of the strip alone would compute with the scalar loop; so many values that a few
  // in a million show.
  int compared = 0;
  for (unsigned seed = 1; seed <= 24; ++seed) {
    Dice dice{std::mt19937(seed + 3000)};
    cv::Mat image(300, 320, CV_8UC3);
    cv::randu(image, 0, 256);
    if (seed % 2 == 0) cv::GaussianBlur(image, image, cv::Size(5, 5), 2);
    const cv::Mat whole = filteredWhole(image);
    for (int part = 0; part < 12; ++part) {
      const int width = dice(1, 24);
      const cv::Rect area(dice(0, image.cols - width), dice(0, 20), width, dice(260, 280));
      cv::Mat filtered;
      detector::filterArea(image, area, filtered);
      const cv::Mat differing = filtered != whole(area);
      ASSERT_EQ(cv::countNonZero(differing.reshape(1)), 0) << "seed " << seed << " " << area;
      compared += 3 * area.area();
    }
  }
  EXPECT_GT(compared, 2500000) << "values compared";
}

// Grey content is classified once for all three planes, a column of 64 pixels at a time: grey
// stripes that turn to colour a few pixels before or after such a column ends, where every
// pixel of the grey column's classification reaches, must give Canny's edges.
TEST_F(IncrementalDetection, ClassifiesGreyBesideColourAsEachPlaneApart) {
  for (unsigned seed = 1; seed <= 60; ++seed) {
    Dice dice{std::mt19937(seed + 5000)};
    const int colourFrom = 64 + dice(-3, 4);
    cv::Mat image(24, 160, CV_8UC3);
    for (int x = 0; x < image.cols; ++x) {
      const cv::Scalar stripe = x < colourFrom ? dice.grey() : dice.colour();
      image.col(x).setTo(stripe);
      // A step part of the way down, so that the gradients point every way.
      image(cv::Rect(x, dice(0, image.rows - 1), 1, 4) & cv::Rect(0, 0, image.cols, image.rows))
          .setTo(x < colourFrom ? dice.grey() : dice.colour());
    }
    TriangleDetector detector;
    TriangleList triangles;
    redetectTriangles(detector, image, ImageChange{}, triangles);
    ASSERT_TRUE(sameAsAfresh(detector, image, triangles)) << "seed " << seed;
  }
  // Grey steps down to the last column of the first 64 and cyan just beyond it: the last grey
  // pixel is a maximum across the edge in the red plane alone, against a neighbour whose
  // gradient the cyan two pixels away makes.
  cv::Mat image(24, 128, CV_8UC3, cv::Scalar(200, 200, 200));
  image.col(63).setTo(cv::Scalar(40, 40, 40));
  image.col(64).setTo(cv::Scalar(0, 0, 0));
  image.colRange(65, 128).setTo(cv::Scalar(255, 255, 0));
  TriangleDetector detector;
  TriangleList triangles;
  redetectTriangles(detector, image, ImageChange{}, triangles);
  EXPECT_TRUE(sameAsAfresh(detector, image, triangles));
}

// Where the image is one colour as far as the filter reaches, a part is filled, not filtered:
// screens of flat coloured areas, with lines one pixel wide, noise and boxes among them, give
// what the filter of the whole image gives, over parts that reach every edge of the image.
TEST_F(IncrementalDetection, FillsWhatIsOneColourAroundAsTheFilterWould) {
  for (unsigned seed = 1; seed <= 40; ++seed) {
    Dice dice{std::mt19937(seed + 4000)};
    cv::Mat image(dice(3, 260), dice(3, 400), CV_8UC3, dice.colour());
    for (int shape = dice(0, 8); shape > 0; --shape) {
      const cv::Point from(dice(-10, image.cols), dice(-10, image.rows));
      const cv::Point to = from + cv::Point(dice(0, 200), dice(0, 120));
      switch (dice(0, 3)) {
        case 0:
          cv::line(image, from, cv::Point(to.x, from.y), dice.colour(), 1);
          break;
        case 1:
          cv::line(image, from, cv::Point(from.x, to.y), dice.colour(), 1);
          break;
        case 2:
          cv::rectangle(image, from, to, dice.colour(), cv::FILLED);
          break;
        default:
          cv::randu(image(cv::Rect(from, to) & cv::Rect(0, 0, image.cols, image.rows)), 0, 256);
          break;
      }
    }
    // A line just outside a column of 64 pixels, which the filter works in, and one just
    // outside a part's rows: the pixels next to them are not one colour around.
    const int column = 64 * dice(0, image.cols / 64) + dice(-1, 0);
    cv::line(image, cv::Point(column, 0), cv::Point(column, image.rows), dice.colour(), 1);
    const int row = dice(0, image.rows - 1);
    cv::line(image, cv::Point(0, row), cv::Point(image.cols, row), dice.colour(), 1);
    const cv::Mat whole = filteredWhole(image);
    for (int part = 0; part < 8; ++part) {
      cv::Rect area = randomRect(dice, image.size(), 300);
      if (part == 0) area = cv::Rect(0, 0, image.cols, image.rows);
      if (part == 1) area = cv::Rect(0, row + 1, image.cols, image.rows - row - 1);
      if (part == 2) area = cv::Rect(0, 0, image.cols, row);
      if (area.empty()) continue;
      cv::Mat filtered;
      detector::filterArea(image, area, filtered);
      const cv::Mat differing = filtered != whole(area);
      ASSERT_EQ(cv::countNonZero(differing.reshape(1)), 0) << "seed " << seed << " " << area;
    }
  }
}

// A long chain of weak edges, far longer than any margin, that one strong pixel at its far end
// makes an edge: drawing and erasing that end far away from the rest of the chain must link
// and unlink the whole chain.
TEST_F(IncrementalDetection, LinksAndUnlinksWeakChainsOfAnyLength) {
  cv::Mat screen = test::blankScreen(400, 120);
  // After the filter, a step from white to 192 has a gradient between Canny's two thresholds.
  screen(cv::Rect(0, 60, 400, 60)).setTo(cv::Scalar(192, 192, 192));
  TriangleDetector detector;
  TriangleList triangles;
  redetectTriangles(detector, screen, ImageChange{}, triangles);
  ASSERT_EQ(cv::countNonZero(detector.edges.states & detector::edgeBit), 0)
      << "the weak step alone is no edge";

  const cv::Rect end(380, 50, 20, 20);
  cv::Mat before = screen(end).clone();
  screen(cv::Rect(385, 60, 15, 10)).setTo(cv::Scalar(0, 0, 0));
  const std::vector<cv::Rect> changed{end};
  redetectTriangles(detector, screen, ImageChange{false, changed, nullptr}, triangles);
  ASSERT_TRUE(sameAsAfresh(detector, screen, triangles));
  const cv::Mat farEnd = detector.edges.states(cv::Rect(0, 55, 20, 10)) & detector::edgeBit;
  EXPECT_GT(cv::countNonZero(farEnd), 0) << "the strong end links the far end of the chain";

  before.copyTo(screen(end));
  redetectTriangles(detector, screen, ImageChange{false, changed, nullptr}, triangles);
  ASSERT_TRUE(sameAsAfresh(detector, screen, triangles));
  EXPECT_EQ(cv::countNonZero(detector.edges.states & detector::edgeBit), 0);
}

// A triangle larger than the change, of which the change covers a corner only: cutting the
// corner away drops the triangle, drawing it back restores it, and a triangle appearing in the
// change blocks or is blocked by one already there, in contour order.
TEST_F(IncrementalDetection, TrianglesAcrossTheChangesBorder) {
  cv::Mat screen = test::blankScreen(320, 240);
  const std::vector<cv::Point> corners{{40, 200}, {160, 20}, {280, 200}};
  cv::fillConvexPoly(screen, corners, test::black, cv::LINE_AA);
  TriangleDetector detector;
  TriangleList triangles;
  redetectTriangles(detector, screen, ImageChange{}, triangles);
  ASSERT_EQ(triangles.size(), 1u);

  const Triangle whole = triangles.at(0);

  const cv::Rect corner(100, 0, 120, 110);
  const cv::Mat tip = screen(corner).clone();
  screen(corner).setTo(cv::Scalar(255, 255, 255));
  const std::vector<cv::Rect> changed{corner};
  redetectTriangles(detector, screen, ImageChange{false, changed, nullptr}, triangles);
  ASSERT_TRUE(sameAsAfresh(detector, screen, triangles));
  EXPECT_FALSE(findTriangle(triangles, whole)) << "the triangle lost its tip";

  tip.copyTo(screen(corner));
  redetectTriangles(detector, screen, ImageChange{false, changed, nullptr}, triangles);
  ASSERT_TRUE(sameAsAfresh(detector, screen, triangles));
  EXPECT_EQ(triangles, TriangleList{whole});

  const cv::Rect inside(140, 120, 60, 60);
  cv::fillConvexPoly(screen, std::vector<cv::Point>{{145, 175}, {170, 125}, {195, 175}},
                     cv::Scalar(255, 255, 255), cv::LINE_AA);
  const std::vector<cv::Rect> hole{inside};
  redetectTriangles(detector, screen, ImageChange{false, hole, nullptr}, triangles);
  EXPECT_TRUE(sameAsAfresh(detector, screen, triangles));
}

TEST_F(IncrementalDetection, ANewSizeStartsOver) {
  TriangleDetector detector;
  TriangleList triangles;
  const cv::Mat small = test::randomScreen(7);
  redetectTriangles(detector, small, ImageChange{}, triangles);
  cv::Mat other = test::blankScreen(small.cols + 64, small.rows + 3);
  cv::fillConvexPoly(other, std::vector<cv::Point>{{10, 10}, {10, 100}, {100, 60}}, test::black,
                     cv::LINE_AA);
  const std::vector<cv::Rect> nothing;
  // Told that nothing changed, the detector still sees that the size did.
  redetectTriangles(detector, other, ImageChange{false, nothing, nullptr}, triangles);
  EXPECT_TRUE(sameAsAfresh(detector, other, triangles));
}

}  // namespace
}  // namespace quorvane
