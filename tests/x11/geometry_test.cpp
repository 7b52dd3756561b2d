/*
 * Checks two geometry functions against tables of cases: chooseMonitor, which yields one monitor's
 * rectangle or the whole screen, and visiblePart, which clips a window to a surface. Both work on
 * plain values, so no display connection is opened. A case's name goes into its failure message,
 * and the remaining cases still run.
 */
#include <gtest/gtest.h>

#include <vector>

#include "platform/x11/x11_geometry.h"

namespace quorvane::x11 {
namespace {

XRRMonitorInfo monitorAt(int x, int y, int width, int height, bool primary = false) {
  // The braces zero the members not set below, so the outputs pointer is null and there is nothing
  // to free.
  XRRMonitorInfo monitor{};
  monitor.primary = primary;
  monitor.x = x;
  monitor.y = y;
  monitor.width = width;
  monitor.height = height;
  return monitor;
}

struct MonitorCase {
  const char* name;
  std::vector<XRRMonitorInfo> monitors;
  platform::Rect expected;
};

TEST(ChooseMonitor, PrefersPrimaryThenFirstThenWholeScreen) {
  // No monitor here measures 2944 × 1080, so the fallback cannot pass for a chosen monitor.
  const std::vector<MonitorCase> cases{
      {"primary second",
       {monitorAt(0, 0, 800, 600), monitorAt(800, 0, 1920, 1080, true)},
       {800, 0, 1920, 1080}},
      {"primary first",
       {monitorAt(0, 0, 800, 600, true), monitorAt(800, 0, 1920, 1080)},
       {0, 0, 800, 600}},
      {"none primary",
       {monitorAt(1920, 120, 1024, 768), monitorAt(0, 0, 1920, 1080)},
       {1920, 120, 1024, 768}},
      {"no monitor", {}, {0, 0, 2944, 1080}},
      {"degenerate monitor", {monitorAt(0, 0, 0, 0, true)}, {0, 0, 2944, 1080}},
  };
  for (const MonitorCase& test : cases) {
    const platform::Rect chosen = chooseMonitor(test.monitors, 2944, 1080);
    EXPECT_TRUE(chosen == test.expected) << test.name << ": got " << chosen.x << "," << chosen.y
                                         << " " << chosen.width << "x" << chosen.height;
  }
}

struct PartCase {
  const char* name;
  platform::Rect window;
  VisiblePart expected;
};

TEST(VisiblePart, ClipsToTheSurfaceAndMeasuresFromTheMonitorOrigin) {
  // A 1000 × 700 surface whose top-left pixel is the root's (200, 100).
  const platform::Rect surface{200, 100, 1000, 700};
  // Expected values are the offset in the window, the offset on the surface, then the size. For
  // the window at (150, 80), 50 columns and 20 rows lie before (200, 100), which leaves 50 × 30 of
  // its 100 × 50.
  const std::vector<PartCase> cases{
      {"inside", {300, 150, 40, 30}, {0, 0, 100, 50, 40, 30}},
      {"at the monitor origin", {200, 100, 40, 30}, {0, 0, 0, 0, 40, 30}},
      {"over the left and top edges", {150, 80, 100, 50}, {50, 20, 0, 0, 50, 30}},
      {"over the right and bottom edges", {1150, 750, 100, 100}, {0, 0, 950, 650, 50, 50}},
      {"larger than the surface", {0, 0, 3000, 2000}, {200, 100, 0, 0, 1000, 700}},
      {"left of the surface", {0, 150, 200, 30}, {}},
      {"below the surface", {300, 800, 40, 30}, {}},
      {"empty", {300, 150, 0, 0}, {}},
  };
  for (const PartCase& test : cases) {
    const VisiblePart part = visiblePart(test.window, surface);
    EXPECT_EQ(part.windowX, test.expected.windowX) << test.name;
    EXPECT_EQ(part.windowY, test.expected.windowY) << test.name;
    EXPECT_EQ(part.surfaceX, test.expected.surfaceX) << test.name;
    EXPECT_EQ(part.surfaceY, test.expected.surfaceY) << test.name;
    EXPECT_EQ(part.width, test.expected.width) << test.name;
    EXPECT_EQ(part.height, test.expected.height) << test.name;
  }
}

}  // namespace
}  // namespace quorvane::x11
