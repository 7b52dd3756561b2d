// Which rows each of the overlay's two buffers redraws: what changed since it was last drawn,
// the changes of the presents it sat out included; and which of its rows are see-through.

#include "platform/wayland/stale_rows.h"

#include <gtest/gtest.h>

namespace quorvane::wayland {
namespace {

// takeFor hands a buffer its outstanding rows and marks them as dealt with for that buffer alone,
// so each change has to be taken once by both.
TEST(StaleRows, ABufferRedrawsTheChangesOfThePresentsItSatOut) {
  StaleRows stale;
  stale.reset(100);
  EXPECT_EQ(stale.takeFor(0), (Rows{0, 100})) << "new buffers hold nothing yet";
  EXPECT_EQ(stale.takeFor(1), (Rows{0, 100}));
  stale.frameChanged({10, 5});
  EXPECT_EQ(stale.takeFor(0), (Rows{10, 5}));
  stale.frameChanged({50, 5});
  // Rows 10 to 14 and 50 to 54 merge into one span from 10 up to 55, hence 45 rows, with the
  // unchanged ones between them included.
  EXPECT_EQ(stale.takeFor(1), (Rows{10, 45})) << "buffer 1 sat out the change at row 10";
  EXPECT_EQ(stale.takeFor(0), (Rows{50, 5}));
  EXPECT_EQ(stale.takeFor(0).count, 0) << "nothing changed since buffer 0 was drawn";
  stale.reset(40);
  EXPECT_EQ(stale.takeFor(0), (Rows{0, 40})) << "remade buffers hold nothing";
}

TEST(StaleRows, ChangesAreClippedToTheFrame) {
  struct Case {
    Rows rows;
    Rows within100;
  };
  // {-5, 10} ends at row 5, so five rows remain. {200, 5} lies wholly below the frame and
  // collapses to an empty span at its end, and a negative count becomes zero.
  const Case cases[] = {
      {{10, 20}, {10, 20}}, {{-5, 10}, {0, 5}},     {{95, 10}, {95, 5}},
      {{200, 5}, {100, 0}}, {{-20, 300}, {0, 100}}, {{10, -3}, {10, 0}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(clipped(c.rows, 100), c.within100) << c.rows.top << "+" << c.rows.count;
}

// The state is kept per buffer and per row. The last argument of drawn tells whether the row now
// holds only see-through pixels, so a row can become clear again without a reset.
TEST(StaleRows, ARowIsKnownClearUntilSomethingIsDrawnOnIt) {
  StaleRows rows;
  rows.reset(4);
  EXPECT_TRUE(rows.clear(0, 0) && rows.clear(1, 3)) << "new shared memory reads as see-through";
  rows.drawn(0, 2, false);
  EXPECT_FALSE(rows.clear(0, 2)) << "a picture's row";
  EXPECT_TRUE(rows.clear(1, 2)) << "the other buffer was not drawn on";
  rows.drawn(0, 2, true);
  EXPECT_TRUE(rows.clear(0, 2)) << "the picture was drawn over with see-through pixels";
  rows.drawn(1, 1, false);
  rows.reset(4);
  EXPECT_TRUE(rows.clear(1, 1)) << "remade buffers are new memory";
  EXPECT_FALSE(rows.clear(0, 4)) << "a row beyond the buffer is no row of it";
  EXPECT_FALSE(rows.clear(0, -1));
}

}  // namespace
}  // namespace quorvane::wayland
