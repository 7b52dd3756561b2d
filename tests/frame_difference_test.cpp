#include "track/frame_difference.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <random>

#include "track/frame_move.h"

namespace quorvane {
namespace {

// Two consecutive captures, the previous one's bytes kept inside `remembered` (unpadded rows)
// as the watcher keeps them; outside it the two must be equal.
struct Captures {
  cv::Mat previous;
  cv::Mat current;
  cv::Rect remembered;
  cv::Mat kept = previous(remembered).clone();

  FramePair frames() const {
    return {{current.data, current.step}, {kept.data, kept.step}, remembered};
  }
};

Captures capturesOf(const cv::Mat& previous, const cv::Mat& current, const cv::Rect& remembered) {
  cv::Mat outside = previous != current;
  outside(remembered).setTo(0);
  EXPECT_EQ(cv::countNonZero(outside.reshape(1)), 0) << "the captures differ outside the area";
  return {previous, current, remembered};
}

// A frame of random bytes: no two rows alike, none of one colour.
cv::Mat noise(cv::Size size, unsigned seed) {
  cv::Mat frame(size, CV_8UC3);
  cv::RNG random(seed);
  random.fill(frame, cv::RNG::UNIFORM, 0, 256);
  return frame;
}

cv::Mat differingPixels(const Captures& captures) {
  cv::Mat planes[3];
  cv::split(captures.previous != captures.current, planes);
  return planes[0] | planes[1] | planes[2];
}

TEST(CountDifferingBytes, CountsEveryDifferingPosition) {
  const std::vector<std::uint8_t> a{0, 1, 2, 3, 255, 7};
  const std::vector<std::uint8_t> b{0, 2, 2, 4, 254, 7};
  EXPECT_EQ(countDifferingBytes(a.data(), b.data(), a.size()), 3u);
  EXPECT_EQ(countDifferingBytes(a.data(), b.data(), 2), 1u);
  EXPECT_EQ(countDifferingBytes(a.data(), b.data(), 0), 0u);
  EXPECT_EQ(countDifferingBytes(a.data(), a.data(), a.size()), 0u);
}

// The stability test counts the bytes that differ inside the areas it is given, across rows
// and areas, and only more than the limit makes a frame unsteady.
TEST(DiffersByMoreThan, CountsAcrossRowsAndAreasUpToTheLimit) {
  cv::Mat before(20, 30, CV_8UC3, cv::Scalar::all(255));
  cv::Mat after = before.clone();
  after(cv::Rect(2, 3, 4, 5)).setTo(cv::Scalar(255, 255, 0));  // 20 pixels, one byte each
  after(cv::Rect(20, 10, 3, 2)).setTo(cv::Scalar::all(0));     // 6 pixels, three bytes each
  const std::vector<cv::Rect> both{{0, 0, 10, 10}, {15, 8, 10, 10}};
  const std::vector<cv::Rect> firstHalf{{0, 0, 10, 5}};  // the first 2 of 5 rows: 8 bytes
  struct Case {
    const std::vector<cv::Rect>* areas;
    std::uint32_t limit;
    bool unsteady;
  };
  // The previous bytes kept for the whole frame, and for just the part that changed.
  for (const cv::Rect& remembered : {cv::Rect(0, 0, 30, 20), cv::Rect(0, 0, 25, 18)}) {
    const Captures captures = capturesOf(before, after, remembered);
    for (const Case& c : {Case{&both, 37, true}, Case{&both, 38, false}, Case{&both, 0, true},
                          Case{&firstHalf, 7, true}, Case{&firstHalf, 8, false}}) {
      EXPECT_EQ(differsByMoreThan(captures.frames(), *c.areas, c.limit), c.unsteady)
          << "limit " << c.limit << " over " << c.areas->size() << " areas, remembered "
          << remembered;
    }
    EXPECT_FALSE(differsByMoreThan(captures.frames(), {}, 0)) << "no area, nothing differs";
  }
}

// What the changes below must come back as: whatever the rectangles, they lie inside the area,
// apart from one another, hold every differing pixel of the area, and each is as tight as it
// can be, a differing pixel on each of its four sides.
testing::AssertionResult holdsExactlyTheChanges(const Captures& captures, const cv::Rect& area,
                                                const std::vector<cv::Rect>& found) {
  const cv::Mat differing = differingPixels(captures);
  cv::Mat covered(differing.size(), CV_8U, cv::Scalar(0));
  for (std::size_t i = 0; i < found.size(); ++i) {
    const cv::Rect& rect = found[i];
    if ((rect & area) != rect) return testing::AssertionFailure() << rect << " leaves the area";
    if (cv::countNonZero(covered(rect)) > 0)
      return testing::AssertionFailure() << rect << " overlaps another rectangle";
    covered(rect).setTo(255);
    const cv::Mat inside = differing(rect);
    const cv::Mat sides[] = {inside.row(0), inside.row(inside.rows - 1), inside.col(0),
                             inside.col(inside.cols - 1)};
    for (const cv::Mat& side : sides)
      if (cv::countNonZero(side) == 0)
        return testing::AssertionFailure() << rect << " is not tight around its changes";
  }
  cv::Mat missed = differing(area) & ~covered(area);
  if (const int count = cv::countNonZero(missed); count > 0)
    return testing::AssertionFailure() << count << " differing pixels are in no rectangle";
  return testing::AssertionSuccess();
}

TEST(DifferingAreas, TightRectanglesAroundTheChangesOfTheArea) {
  const cv::Size size(203, 120);  // the cells are 64 pixels wide, the last one 11
  const cv::Mat before(size, CV_8UC3, cv::Scalar(240, 240, 240));
  struct Case {
    const char* what;
    std::vector<cv::Rect> changes;
    cv::Rect area;
    std::vector<cv::Rect> expected;
  };
  const cv::Rect all(0, 0, 203, 120);
  const Case cases[] = {
      {"nothing changed", {}, all, {}},
      {"one pixel", {{70, 33, 1, 1}}, all, {{70, 33, 1, 1}}},
      {"across a cell boundary, the same rows", {{60, 10, 10, 4}}, all, {{60, 10, 10, 4}}},
      {"neighbouring cells, other rows",
       {{60, 10, 2, 2}, {70, 12, 2, 2}},
       all,
       {{60, 10, 2, 2}, {70, 12, 2, 2}}},
      {"one cell, rows apart", {{5, 5, 3, 3}, {20, 40, 2, 2}}, all, {{5, 5, 3, 3}, {20, 40, 2, 2}}},
      {"in the last, narrow cell", {{200, 119, 3, 1}}, all, {{200, 119, 3, 1}}},
      {"outside the area", {{10, 10, 5, 5}}, {50, 50, 100, 50}, {}},
      {"partly outside the area", {{40, 40, 20, 20}}, {50, 50, 100, 50}, {{50, 50, 10, 10}}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    cv::Mat after = before.clone();
    // Only the last byte of each pixel changes: a rectangle must still take the whole pixel.
    for (const cv::Rect& change : test.changes) after(change).setTo(cv::Scalar(240, 240, 17));
    const Captures captures = capturesOf(before, after, test.area | cv::Rect(0, 0, 100, 100));
    const std::vector<cv::Rect> found = differingAreas(captures.frames(), test.area);
    EXPECT_EQ(found, test.expected);
    EXPECT_TRUE(holdsExactlyTheChanges(captures, test.area, found));
  }
}

TEST(DifferingAreas, HoldEveryScatteredChangeOfTheRememberedArea) {
  std::mt19937 random(5);
  const cv::Size size(331, 97);
  for (int trial = 0; trial < 40; ++trial) {
    SCOPED_TRACE(trial);
    const cv::Mat before = noise(size, trial);
    cv::Mat after = before.clone();
    const cv::Rect remembered =
        cv::Rect(random() % 100, random() % 30, 100 + random() % 250, 20 + random() % 80) &
        cv::Rect(cv::Point(), size);
    for (int change = random() % 12; change > 0; --change) {
      const cv::Point at(remembered.x + random() % remembered.width,
                         remembered.y + random() % remembered.height);
      const cv::Rect spot =
          cv::Rect(at, cv::Size(1 + random() % 90, 1 + random() % 4)) & remembered;
      after(spot).setTo(cv::Scalar::all(random() % 256));
    }
    const Captures captures = capturesOf(before, after, remembered);
    EXPECT_TRUE(holdsExactlyTheChanges(captures, remembered,
                                       differingAreas(captures.frames(), remembered)));
  }
}

// Rows of the current capture that show the previous capture's rows `shift` away, as a
// terminal or a page shows after scrolling.
struct MovedRows {
  int shift;  // > 0: the content moved down
  cv::Range rows;
};

TEST(FindVerticalMove, FindsTheLongestRunOfMovedRows) {
  struct Case {
    const char* what;
    std::vector<MovedRows> moved;  // the rest of the area shows new rows
    cv::Rect area;                 // where the captures differ, and are remembered
    std::optional<detector::Move> expected;
  };
  const cv::Size size(160, 200);
  const cv::Rect rows(0, 60, 160, 60);
  const Case cases[] = {
      // The rows moved in come from outside the remembered area, where the previous capture
      // is the current one.
      {"down, from above the area", {{10, {60, 120}}}, rows, {{{0, 60, 160, 60}, {0, 10}}}},
      {"up, from below the area", {{-7, {60, 120}}}, rows, {{{0, 60, 160, 60}, {0, -7}}}},
      {"down by a row, new rows beneath", {{1, {60, 100}}}, rows, {{{0, 60, 160, 40}, {0, 1}}}},
      {"the distance most rows moved by",
       {{-3, {60, 80}}, {-9, {100, 117}}},
       rows,
       {{{0, 60, 160, 20}, {0, -3}}}},
      {"the longest run at that distance",
       {{6, {60, 78}}, {6, {80, 110}}},
       rows,
       {{{0, 80, 160, 30}, {0, 6}}}},
      {"too few rows to be worth it", {{5, {60, 75}}}, rows, std::nullopt},
      {"new rows only", {}, rows, std::nullopt},
      // Only the area's columns scroll, the rest of the frame stays.
      {"a panel's columns", {{4, {60, 120}}}, {30, 60, 90, 60}, {{{30, 60, 90, 60}, {0, 4}}}},
      {"a panel on the left", {{4, {60, 120}}}, {0, 60, 90, 60}, {{{0, 60, 90, 60}, {0, 4}}}},
      {"a panel on the right", {{-4, {60, 120}}}, {70, 60, 90, 60}, {{{70, 60, 90, 60}, {0, -4}}}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    const cv::Mat before = noise(size, 1);
    cv::Mat after = before.clone();
    const cv::Rect& area = test.area;
    noise(size, 2)(area).copyTo(after(area));
    for (const MovedRows& moved : test.moved) {
      for (int y = moved.rows.start; y < moved.rows.end; ++y) {
        before(cv::Rect(area.x, y - moved.shift, area.width, 1))
            .copyTo(after(cv::Rect(area.x, y, area.width, 1)));
      }
    }
    const Captures captures = capturesOf(before, after, area);
    const std::optional<detector::Move> move = findVerticalMove(captures.frames(), size, area);
    ASSERT_EQ(move.has_value(), test.expected.has_value());
    if (!move) continue;
    EXPECT_EQ(move->to, test.expected->to);
    EXPECT_EQ(move->offset, test.expected->offset);
  }
}

// Rows of one colour equal too many others to tell how far anything moved.
TEST(FindVerticalMove, TakesNoRowOfOneColourForMoved) {
  const cv::Size size(120, 100);
  cv::Mat before(size, CV_8UC3, cv::Scalar(250, 250, 250));
  before.rowRange(40, 80).setTo(cv::Scalar(30, 30, 30));
  const cv::Mat after(size, CV_8UC3, cv::Scalar(250, 250, 250));  // the dark band has gone
  const cv::Rect band(0, 40, 120, 40);
  const Captures captures = capturesOf(before, after, band);
  EXPECT_FALSE(findVerticalMove(captures.frames(), size, band).has_value());
}

}  // namespace
}  // namespace quorvane
