// The comparer the backends share: the columns two rows differ in, and the rectangles that the
// changed rows of two images make.

#include "platform/changed_rows.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace quorvane::platform {
namespace {

// Rows long enough for the word-sized steps to meet their tails on both sides, compared with
// one byte changed wherever it may lie: every count, layout and byte position.
TEST(DifferingColumns, FindsOneChangedByteWhereverItLies) {
  // The enumerator's value doubles as the pixel size in bytes, which turns a byte offset into a
  // pixel by division.
  for (const PixelLayout layout : {PixelLayout::bgr, PixelLayout::bgrx}) {
    const int pixelBytes = static_cast<int>(layout);
    for (int count = 1; count <= 13; ++count) {
      const std::vector<std::uint8_t> a(static_cast<std::size_t>(pixelBytes * count), 40);
      for (int byte = 0; byte < pixelBytes * count; ++byte) {
        std::vector<std::uint8_t> b = a;
        b[static_cast<std::size_t>(byte)] = 41;
        const int x = byte / pixelBytes;
        // Columns are half-open: with four-byte pixels, byte 6 lies in pixel 1 and gives {1, 2},
        // while byte 7 is that pixel's fourth byte, which is ignored, and gives empty columns.
        // With three-byte pixels the remainder never reaches 3.
        const Columns expected = byte % pixelBytes == 3 ? Columns{} : Columns{x, x + 1};
        EXPECT_EQ(differingColumns(a.data(), b.data(), count, layout), expected)
            << "layout " << pixelBytes << ", " << count << " pixels, byte " << byte;
      }
    }
  }
}

TEST(DifferingColumns, ReachesFromTheFirstToTheLastChangedPixel) {
  struct Case {
    const char* what;
    PixelLayout layout;
    std::vector<int> changedBytes;
    Columns expected;
  };
  // Bytes 7 and 20 of three-byte pixels fall in pixels 2 and 6, hence {2, 7}. In the last case
  // bytes 9 and 26 of four-byte pixels give the same columns, and the ignored bytes 3 and 43 must
  // not widen them to {0, 11}.
  const std::vector<Case> cases = {
      {"equal rows", PixelLayout::bgr, {}, {}},
      {"first and last pixel", PixelLayout::bgr, {0, 32}, {0, 11}},
      {"two pixels inside", PixelLayout::bgr, {7, 20}, {2, 7}},
      {"the fourth bytes alone", PixelLayout::bgrx, {3, 19, 43}, {}},
      {"fourth bytes outside the colours changed", PixelLayout::bgrx, {3, 9, 26, 43}, {2, 7}},
  };
  for (const Case& c : cases) {
    const std::vector<std::uint8_t> a(static_cast<std::size_t>(11 * static_cast<int>(c.layout)),
                                      200);
    std::vector<std::uint8_t> b = a;
    for (const int byte : c.changedBytes) b[static_cast<std::size_t>(byte)] = 0;
    EXPECT_EQ(differingColumns(a.data(), b.data(), 11, c.layout), c.expected) << c.what;
  }
  const std::uint8_t row[3] = {1, 2, 3};
  EXPECT_TRUE(differingColumns(row, row, 1).empty()) << "a row is its own";
  // With no pixels to compare, neither pointer may be read, so null is allowed.
  EXPECT_TRUE(differingColumns(nullptr, nullptr, 0).empty());
}

// Changed rows, each given as (y, first, last), in runs as `rowsBridged` joins them.
TEST(ChangedRuns, JoinsRunsNoFurtherApartThanTheRowsBridged) {
  struct Row {
    int y, first, last;
  };
  struct Case {
    const char* what;
    int rowsBridged;
    std::vector<Row> rows;
    std::vector<Rect> expected;
  };
  // Expected rectangles are x, y, width and height, with x counted from the left edge 10 passed to
  // add. Rows {3, 4, 6} and {4, 1, 5} together span columns 1 to 6, so {11, 3, 5, 2}. With two
  // rows bridged, rows 3 and 6 join across 4 and 5, which count in the height of 4.
  const std::vector<Case> cases = {
      {"none", 0, {}, {}},
      {"adjacent rows, as wide as both", 0, {{3, 4, 6}, {4, 1, 5}}, {{11, 3, 5, 2}}},
      {"one unchanged row between", 0, {{3, 4, 6}, {5, 4, 6}}, {{14, 3, 2, 1}, {14, 5, 2, 1}}},
      {"an unchanged row that changed nothing",
       0,
       {{3, 4, 6}, {4, 2, 2}, {5, 4, 6}},
       {{14, 3, 2, 1}, {14, 5, 2, 1}}},
      {"as many unchanged rows as bridged", 2, {{3, 4, 6}, {6, 0, 1}}, {{10, 3, 6, 4}}},
      {"one more than bridged", 2, {{3, 4, 6}, {7, 0, 1}}, {{14, 3, 2, 1}, {10, 7, 1, 1}}},
      {"a bridge as high as the image",
       100,
       {{0, 8, 9}, {50, 0, 1}, {99, 3, 4}},
       {{10, 0, 9, 100}}},
  };
  for (const Case& c : cases) {
    ChangedRuns runs(c.rowsBridged);
    for (const Row& row : c.rows) runs.add(10, row.y, {row.first, row.last});
    EXPECT_EQ(runs.parts(), c.expected) << c.what;
  }
}

TEST(ChangedRuns, ComparesEachRowItIsGiven) {
  const std::vector<std::uint8_t> grey(3 * 6, 128);
  std::vector<std::uint8_t> dotted = grey;
  dotted[3 * 4 + 1] = 0;
  ChangedRuns runs;
  // Row 0 is equal and adds nothing. Byte 13 lies in pixel 4, so with the left edge at 2 the next
  // two rows differ at x 6, whichever side holds the dot, and join because they are adjacent.
  runs.compare(2, 0, grey.data(), grey.data(), 6);
  runs.compare(2, 1, grey.data(), dotted.data(), 6);
  runs.compare(2, 2, dotted.data(), grey.data(), 6);
  EXPECT_EQ(runs.parts(), (std::vector<Rect>{{6, 1, 1, 2}}));
}

}  // namespace
}  // namespace quorvane::platform
