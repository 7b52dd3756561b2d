#pragma once

// Every test of the cycles starts from the state the program starts with: empty lists, both
// flags down, on an in-memory desktop of the given size.

#include <cstdint>

#include "platform/fake/fake_platform.h"
#include "track/shared_state.h"
#include "track/watch_cycle.h"

namespace quorvane::test {

inline void startFreshDesktop(int width, int height, std::uint32_t startTicks = 0) {
  fake::reset(startTicks);
  fake::setScreenSize(width, height);
  detectedTriangles.clear();
  pendingTriangles.clear();
  shownTriangles.clear();
  detectionBusy = false;
  redrawNeeded = false;
  screenWidth = width;
  screenHeight = height;
  overlayWindow = fake::overlay;
}

}  // namespace quorvane::test
