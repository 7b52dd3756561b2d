#pragma once

#include <cstddef>
#include <cstdint>
#include <opencv2/core/mat.hpp>
#include <optional>
#include <vector>

#include "detect/detect_triangles.h"
#include "platform/platform.h"
#include "track/frame_difference.h"
#include "track/triangle.h"

namespace quorvane {

// A detection is accepted when its capture differs from the one before in at most this many
// bytes (colour components, not pixels); otherwise the screen is still changing.
inline constexpr std::uint32_t stabilityThreshold = 400;
inline constexpr std::uint32_t watchPauseMs = 100;

// The watcher thread's own state, made once and kept for the life of the thread.
struct WatcherState {
  platform::Surface* captureSurface;
  cv::Mat captureImage;  // shares the surface's pixels and row stride
  // The pixel bytes of the previous capture inside rememberedArea, unpadded rows from its
  // top-left pixel on: wherever the last capture may have changed them. Elsewhere the surface
  // itself still holds them. Held only while a cycle needs them.
  std::vector<std::uint8_t> previousFrame;
  // Where the last capture differs from the one before: outside, every byte is the same.
  std::vector<cv::Rect> changedAreas;
  // Where previousFrame holds the previous capture's bytes.
  cv::Rect rememberedArea;
  // What the detector was told of the last capture: a part that shows the one before moved,
  // and what changed beside it.
  std::vector<cv::Rect> detectorChange;
  std::optional<detector::Move> move;
  // While detections are put off: every area where a capture changed since the capture that
  // the detector's state describes.
  std::vector<cv::Rect> deferredChange;
  // The detector's state of the last capture, and whether it describes the surface's pixels.
  TriangleDetector detector;
  bool detectorCurrent = false;
};

// Makes the capture surface and its image at the size of the screen.
WatcherState makeWatcherState(int width, int height);

// One cycle: capture the foreground window, detect its triangles, reconcile the shared lists
// with the detection, pause.
void watchCycle(WatcherState& state);

// The watcher thread: set-up, then cycles without end.
[[noreturn]] void watchLoop();

}  // namespace quorvane
