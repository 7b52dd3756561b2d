#pragma once

#include <cstddef>
#include <cstdint>
#include <opencv2/core/mat.hpp>
#include <optional>
#include <vector>

#include "detect/detect_triangles.h"
#include "platform/platform.h"
#include "track/triangle.h"

namespace quorvane {

// A detection is accepted when its capture differs from the one before in at most this many
// bytes (colour components, not pixels); otherwise the screen is still changing.
inline constexpr std::uint32_t stabilityThreshold = 400;
inline constexpr std::uint32_t watchPauseMs = 100;

// The triangles of the last detection the watcher accepted, in the detector's order: the
// watcher thread's own, so it needs no guard. Never destroyed, as the shared lists.
extern TriangleList& detectedTriangles;

// What the watcher thread keeps from one cycle to the next, made once for the life of the
// thread.
struct WatcherState {
  platform::Surface* captureSurface;
  cv::Mat captureImage;  // shares the surface's pixels and row stride
  // Room for the previous capture's bytes wherever a capture may change them, kept so that
  // cycles do not allocate.
  std::vector<std::uint8_t> previousBytes;
  // While detections are put off: every area where a capture changed since the capture that
  // the detector's state describes.
  std::vector<cv::Rect> deferredChange;
  // The detector's state of the last capture, and whether it describes the surface's pixels.
  TriangleDetector detector;
  bool detectorCurrent = false;
};

// Makes the capture surface and its image at the size of the screen.
WatcherState makeWatcherState(int width, int height);

// What one cycle did besides its work on the lists, for the tests and benchmarks that watch
// the watcher.
struct CycleReport {
  bool captured = false;  // false: the desktop knew that nothing had changed
  bool detectionPutOff = false;
  std::optional<detector::Move> move;  // a part of the previous capture moved, as detected
};

// One cycle: capture the foreground window, detect its triangles, reconcile the shared lists
// with the detection, pause.
CycleReport watchCycle(WatcherState& state);

// The watcher thread: set-up, then cycles without end.
[[noreturn]] void watchLoop();

}  // namespace quorvane
