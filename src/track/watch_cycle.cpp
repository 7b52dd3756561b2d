#include "track/watch_cycle.h"

#include <cstring>
#include <mutex>

#include "detect/detect_triangles.h"
#include "track/shared_state.h"

namespace quorvane {
namespace {

std::size_t rowBytes(const cv::Mat& image) {
  return static_cast<std::size_t>(image.cols) * 3;
}

void rememberCapture(const cv::Mat& captureImage, std::vector<std::uint8_t>& previousFrame) {
  const std::size_t bytesPerRow = rowBytes(captureImage);
  if (captureImage.isContinuous()) {
    std::memcpy(previousFrame.data(), captureImage.data, previousFrame.size());
    return;
  }
  for (int row = 0; row < captureImage.rows; ++row) {
    std::memcpy(previousFrame.data() + row * bytesPerRow, captureImage.ptr(row), bytesPerRow);
  }
}

std::uint32_t countChangedBytes(const std::vector<std::uint8_t>& previousFrame,
                                const cv::Mat& captureImage) {
  if (captureImage.isContinuous()) {
    return countDifferingBytes(previousFrame.data(), captureImage.data, previousFrame.size());
  }
  const std::size_t bytesPerRow = rowBytes(captureImage);
  std::uint32_t changed = 0;
  for (int row = 0; row < captureImage.rows; ++row) {
    changed += countDifferingBytes(previousFrame.data() + row * bytesPerRow, captureImage.ptr(row),
                                   bytesPerRow);
  }
  return changed;
}

bool captureUnchanged(const std::vector<std::uint8_t>& previousFrame, const cv::Mat& captureImage) {
  const std::size_t bytesPerRow = rowBytes(captureImage);
  for (int row = 0; row < captureImage.rows; ++row) {
    if (std::memcmp(previousFrame.data() + row * bytesPerRow, captureImage.ptr(row), bytesPerRow))
      return false;
  }
  return true;
}

// The detector's result for the new capture. Most cycles see exactly the capture before, and
// the detector's result depends on the pixels alone, so that result is taken again; the
// restore of a discarded detection never touches it. True when the capture repeated.
bool detect(WatcherState& state) {
  if (state.lastDetectionValid && captureUnchanged(state.previousFrame, state.captureImage)) {
    detectedTriangles = state.lastDetection;
    return true;
  }
  detectTriangles(state.captureImage, detectedTriangles);
  state.lastDetection = detectedTriangles;
  state.lastDetectionValid = true;
  return false;
}

// Withdraws every triangle of the previous detection that the new one lacks, and asks for a
// repaint when one of them was on screen.
void withdrawVanished(const TriangleList& previousTriangles) {
  for (const Triangle& triangle : previousTriangles) {
    if (findTriangle(detectedTriangles, triangle)) continue;
    if (!redrawNeeded.load()) {
      redrawNeeded.store(findTriangle(shownTriangles, triangle).has_value());
    }
    removeTriangle(shownTriangles, triangle);
    removeTriangle(pendingTriangles, triangle);
  }
}

// Queues, in detection order, every triangle the previous detection lacked.
void queueNew(const TriangleList& previousTriangles) {
  for (const Triangle& triangle : detectedTriangles) {
    if (!findTriangle(previousTriangles, triangle)) pendingTriangles.push_back(triangle);
  }
}

// `captureRepeated`: the capture is known to equal the one before, so no byte changed.
void reconcile(const TriangleList& previousTriangles, const WatcherState& state,
               bool captureRepeated) {
  const std::lock_guard reconciliation(overlayGuard);
  detectionBusy.store(true);
  withdrawVanished(previousTriangles);
  const std::uint32_t changedBytes =
      captureRepeated ? 0 : countChangedBytes(state.previousFrame, state.captureImage);
  if (changedBytes > stabilityThreshold) {
    detectedTriangles = previousTriangles;  // the screen is changing: keep the older detection
  } else {
    queueNew(previousTriangles);
  }
  detectionBusy.store(false);
}

// Captures the foreground window and detects its triangles; true when the capture turned
// out equal to the one before, whose detection is then taken again.
bool captureAndDetect(WatcherState& state, platform::WindowHandle window) {
  // The desktop may know that nothing changed: then the surface already holds this capture.
  if (state.lastDetectionValid && platform::captureWouldRepeat(window, *state.captureSurface)) {
    detectedTriangles = state.lastDetection;
    return true;
  }
  rememberCapture(state.captureImage, state.previousFrame);
  platform::captureForegroundWindow(window, *state.captureSurface);
  return detect(state);
}

// The overlay shows only what the watcher found; watched itself, it would show its own
// pictures back.
platform::WindowHandle watchedWindow() {
  const platform::WindowHandle window = platform::foregroundWindow();
  return window == overlayWindow ? platform::noWindow : window;
}

}  // namespace

WatcherState makeWatcherState(int width, int height) {
  platform::Surface* surface = platform::createPixelSurface(width, height);
  const platform::PixelMemory pixels = platform::pixelMemory(*surface);
  return WatcherState{
      .captureSurface = surface,
      .captureImage = cv::Mat(height, width, CV_8UC3, pixels.data, pixels.stride),
      .previousFrame = std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 3),
      .lastDetection = {},
      .lastDetectionValid = false,
  };
}

void watchCycle(WatcherState& state) {
  const platform::WindowHandle window = watchedWindow();
  const TriangleList previousTriangles = detectedTriangles;
  const bool captureRepeated = captureAndDetect(state, window);
  if (previousTriangles != detectedTriangles) reconcile(previousTriangles, state, captureRepeated);
  platform::pause(watchPauseMs);
}

void watchLoop() {
  WatcherState state = makeWatcherState(screenWidth, screenHeight);
  for (;;) watchCycle(state);
}

}  // namespace quorvane
