// The rectangle arithmetic the backends clip captures and merge reported changes with.

#include "platform/rect.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvane::platform {
namespace {

// Writes "x,y WxH" for failure messages: {5, 6, 5, 4} becomes "5,6 5x4".
std::string text(const Rect& r) {
  return std::to_string(r.x) + "," + std::to_string(r.y) + " " + std::to_string(r.width) + "x" +
         std::to_string(r.height);
}

struct PairCase {
  const char* name;
  Rect a;
  Rect b;
  Rect expected;
};

// Both operations are symmetric: every case is checked both ways round.
void expectBothWays(Rect (*operation)(const Rect&, const Rect&),
                    const std::vector<PairCase>& cases) {
  for (const PairCase& test : cases) {
    const Rect forth = operation(test.a, test.b);
    const Rect back = operation(test.b, test.a);
    EXPECT_EQ(forth, test.expected) << test.name << ": got " << text(forth);
    EXPECT_EQ(back, test.expected) << test.name << " (reversed): got " << text(back);
  }
}

// For the overlapping corners, x runs from max(0, 5) = 5 to min(10, 15) = 10 and y from 6 to 10,
// which gives 5x4 at 5,6. Edges that only touch share no pixel, since x + width is already the
// first column outside. Wherever nothing is shared, the expected result is the zeroed {} and not
// an empty rectangle at some other position.
TEST(Rect, IntersectionKeepsThePixelsBothCover) {
  expectBothWays(intersection,
                 {
                     {"overlapping corners", {0, 0, 10, 10}, {5, 6, 10, 10}, {5, 6, 5, 4}},
                     {"one inside the other", {0, 0, 100, 100}, {10, 20, 30, 40}, {10, 20, 30, 40}},
                     {"negative coordinates", {-20, -10, 30, 30}, {0, 0, 100, 100}, {0, 0, 10, 20}},
                     {"a band across", {0, 40, 100, 5}, {30, 0, 10, 100}, {30, 40, 10, 5}},
                     {"edges touching on the right", {0, 0, 10, 10}, {10, 0, 10, 10}, {}},
                     {"edges touching below", {0, 0, 10, 10}, {0, 10, 10, 10}, {}},
                     {"apart", {0, 0, 10, 10}, {50, 50, 10, 10}, {}},
                     {"overlapping columns only", {0, 0, 10, 10}, {5, 20, 10, 10}, {}},
                     {"empty inside the other", {5, 5, 0, 0}, {0, 0, 10, 10}, {}},
                 });
}

// For the two that lie apart, the right edge is max(10, 25) = 25 and the bottom edge max(10, 35) =
// 35, hence 25x35. An empty rectangle must be left out before any minimum or maximum is taken: the
// one at 100,100 would otherwise stretch the box to 100x100, and the one at the origin would pull
// its corner to 0,0.
TEST(Rect, BoundingBoxCoversBothAndAnEmptyOneAddsNothing) {
  expectBothWays(
      boundingBox,
      {
          {"apart", {0, 0, 10, 10}, {20, 30, 5, 5}, {0, 0, 25, 35}},
          {"one inside the other", {0, 0, 100, 100}, {10, 20, 30, 40}, {0, 0, 100, 100}},
          {"negative coordinates", {-10, -20, 5, 5}, {0, 0, 5, 5}, {-10, -20, 15, 25}},
          {"overlapping", {0, 0, 10, 10}, {5, 5, 10, 10}, {0, 0, 15, 15}},
          {"an empty one away from the other", {100, 100, 0, 0}, {0, 0, 10, 10}, {0, 0, 10, 10}},
          {"an empty one at the origin", {}, {20, 30, 5, 5}, {20, 30, 5, 5}},
      });
}

// A width or height of zero or less is enough on its own to make a rectangle empty; a negative
// position is not.
TEST(Rect, EmptyWhenItCoversNoPixel) {
  const struct {
    Rect r;
    bool empty;
  } cases[]{
      {{}, true},
      {{3, 4, 0, 5}, true},
      {{3, 4, 5, 0}, true},
      {{3, 4, -1, 5}, true},
      {{3, 4, 5, -1}, true},
      {{3, 4, 1, 1}, false},
      {{-3, -4, 2, 2}, false},
  };
  for (const auto& test : cases) EXPECT_EQ(empty(test.r), test.empty) << text(test.r);
}

}  // namespace
}  // namespace quorvane::platform
