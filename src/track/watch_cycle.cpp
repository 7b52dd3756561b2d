#include "track/watch_cycle.h"

#include <cstring>
#include <mutex>

#include "detect/detect_triangles.h"
#include "track/frame_move.h"
#include "track/shared_state.h"

namespace quorvane {
namespace {

FrameBytes bytesOf(const cv::Mat& image) {
  return {image.data, image.step};
}

FrameBytes previousBytes(const WatcherState& state) {
  return {state.previousFrame.data(), static_cast<std::size_t>(state.rememberedArea.width) * 3,
          state.rememberedArea.tl()};
}

cv::Rect wholeOf(const cv::Mat& image) {
  return {0, 0, image.cols, image.rows};
}

// Copies the surface's pixels inside `area` into previousFrame, before a capture changes them.
void remember(WatcherState& state, const cv::Rect& area) {
  state.rememberedArea = area;
  state.previousFrame.resize(3 * area.area());
  const FrameBytes previous = previousBytes(state);
  const std::size_t bytes = 3 * static_cast<std::size_t>(area.width);
  for (int y = area.y; y < area.y + area.height; ++y) {
    std::memcpy(const_cast<std::uint8_t*>(previous.pixel(area.x, y)),
                state.captureImage.ptr(y, area.x), bytes);
  }
}

cv::Rect boundingBox(const std::vector<cv::Rect>& areas) {
  cv::Rect box;
  for (const cv::Rect& area : areas) box = box.empty() ? area : (box | area);
  return box;
}

cv::Rect toRect(const platform::Rect& rect) {
  return {rect.x, rect.y, rect.width, rect.height};
}

// Captures what the desktop says may have changed, first keeping the surface's pixels there
// as the previous capture's. Returns the parts captured: outside them the capture is the same.
std::vector<cv::Rect> captureChanges(WatcherState& state, platform::WindowHandle window,
                                     const platform::PendingChange& change) {
  const cv::Rect whole = wholeOf(state.captureImage);
  std::vector<cv::Rect> parts;
  if (change.extent == platform::PendingChange::Extent::anything) {
    parts.push_back(whole);
    remember(state, whole);
    platform::captureForegroundWindow(window, *state.captureSurface);
  } else {
    for (const platform::Rect& rectangle : change.rectangles) {
      const cv::Rect part = toRect(rectangle) & whole;
      if (!part.empty()) parts.push_back(part);
    }
    // The parts' bounding box, so that the previous rows are at hand for finding a scroll.
    remember(state, boundingBox(parts));
    platform::captureParts(window, *state.captureSurface, change.rectangles);
  }
  return parts;
}

// Where inside `parts` the capture differs from the previous one.
std::vector<cv::Rect> differingAreasIn(const WatcherState& state,
                                       const std::vector<cv::Rect>& parts) {
  std::vector<cv::Rect> areas;
  for (const cv::Rect& part : parts) {
    const std::vector<cv::Rect> differing =
        differingAreas(previousBytes(state), bytesOf(state.captureImage), part);
    areas.insert(areas.end(), differing.begin(), differing.end());
  }
  return areas;
}

// What the detector is told: the changed areas, or, when most of them show earlier rows
// moved, that move and what changed beside it.
void describeChange(WatcherState& state) {
  state.move.reset();
  state.detectorChange = state.changedAreas;
  if (!state.deferredChange.empty()) {
    // The detector's image is older than the previous capture: a move between the last two
    // captures is not one from its image.
    state.detectorChange.insert(state.detectorChange.end(), state.deferredChange.begin(),
                                state.deferredChange.end());
    state.deferredChange.clear();
    return;
  }
  if (state.changedAreas.empty()) return;
  const PreviousFrame previous{previousBytes(state), state.rememberedArea,
                               bytesOf(state.captureImage)};
  state.move = findVerticalMove(previous, bytesOf(state.captureImage), state.captureImage.size(),
                                boundingBox(state.changedAreas));
  if (!state.move) return;
  // The move spans the changed areas' columns, or more: what changed beside it lies above or
  // below.
  const cv::Rect& to = state.move->to;
  state.detectorChange.clear();
  for (const cv::Rect& area : state.changedAreas) {
    const cv::Rect above(area.x, area.y, area.width, std::min(area.y + area.height, to.y) - area.y);
    const int belowTop = std::max(area.y, to.y + to.height);
    const cv::Rect below(area.x, belowTop, area.width, area.y + area.height - belowTop);
    if (above.height > 0) state.detectorChange.push_back(above);
    if (below.height > 0) state.detectorChange.push_back(below);
  }
}

// The detector's result for the new capture, from its result for the one before and where
// the two differ; the restore of a discarded detection never touches it. Most cycles see
// exactly the capture before: the detector's state then describes it already.
void detect(WatcherState& state) {
  if (!state.detectorCurrent) {
    redetectTriangles(state.detector, state.captureImage, ImageChange{}, detectedTriangles);
    state.detectorCurrent = true;
    return;
  }
  describeChange(state);
  redetectTriangles(state.detector, state.captureImage,
                    ImageChange{false, state.detectorChange, state.move ? &*state.move : nullptr},
                    detectedTriangles);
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

// Whether the capture is unsteady: more bytes than the threshold differ from the previous
// one inside `areas`, outside which the two are equal.
bool unsteady(const WatcherState& state, const std::vector<cv::Rect>& areas) {
  return differsByMoreThan(previousBytes(state), bytesOf(state.captureImage), areas,
                           stabilityThreshold);
}

void reconcile(const TriangleList& previousTriangles, const WatcherState& state) {
  const std::lock_guard reconciliation(overlayGuard);
  detectionBusy.store(true);
  withdrawVanished(previousTriangles);
  if (unsteady(state, state.changedAreas)) {
    detectedTriangles = previousTriangles;  // the screen is changing: keep the older detection
  } else {
    queueNew(previousTriangles);
  }
  detectionBusy.store(false);
}

// A detection taken while the screen changes is discarded, and what it could still do, withdraw
// triangles it lacks, needs triangles to withdraw. With none, the detection would change
// nothing: the detector is then left behind, told later where the screen changed meanwhile.
// `parts` hold every change of this capture. A terminal pouring text costs its captures alone.
// The first detection is always taken: from then on the desktop names what changed, and a
// capture reads that alone.
bool putOffDetection(WatcherState& state, const std::vector<cv::Rect>& parts) {
  if (!state.detectorCurrent || !detectedTriangles.empty() || !unsteady(state, parts)) return false;
  state.move.reset();
  state.detectorChange.clear();
  std::vector<cv::Rect>& deferred = state.deferredChange;
  deferred.insert(deferred.end(), parts.begin(), parts.end());
  // Any areas that hold every change will do; their bounding box keeps the list short.
  constexpr std::size_t mostAreasKept = 32;
  if (deferred.size() > mostAreasKept) deferred.assign(1, boundingBox(deferred));
  return true;
}

// Captures the foreground window and detects its triangles. When the desktop knows that
// nothing changed, the surface already holds this capture and the last detection stands:
// then nothing was captured, and false comes back.
bool captureAndDetect(WatcherState& state, platform::WindowHandle window) {
  const platform::PendingChange change =
      state.detectorCurrent ? platform::pendingChange(window, *state.captureSurface)
                            : platform::PendingChange{};
  const bool captured = change.extent != platform::PendingChange::Extent::nothing;
  state.changedAreas.clear();
  if (captured) {
    std::vector<cv::Rect> parts = captureChanges(state, window, change);
    // The rectangles the desktop named are narrow enough to be kept as they are while
    // detections are put off; a whole capture is narrowed first.
    const bool whole = change.extent == platform::PendingChange::Extent::anything;
    if (whole) parts = differingAreasIn(state, parts);
    if (putOffDetection(state, parts)) return true;
    state.changedAreas = whole ? std::move(parts) : differingAreasIn(state, parts);
  }
  detect(state);
  return captured;
}

// The previous capture's bytes are needed within a cycle only. A large copy, as a whole new
// window brings, is handed back once the window rests, so that it costs no memory then; while
// the window keeps changing, it is kept for the next cycle.
void forgetLargePreviousFrame(WatcherState& state) {
  constexpr std::size_t keptBytes = 1 << 20;
  if (state.previousFrame.capacity() > keptBytes)
    std::vector<std::uint8_t>().swap(state.previousFrame);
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
  WatcherState state{
      .captureSurface = surface,
      .captureImage = cv::Mat(height, width, CV_8UC3, pixels.data, pixels.stride),
      .previousFrame = {},
      .changedAreas = {},
      .rememberedArea = {},
      .detectorChange = {},
      .move = {},
      .deferredChange = {},
      .detector = {},
      .detectorCurrent = false,
  };
  return state;
}

void watchCycle(WatcherState& state) {
  const platform::WindowHandle window = watchedWindow();
  const TriangleList previousTriangles = detectedTriangles;
  const bool captured = captureAndDetect(state, window);
  if (previousTriangles != detectedTriangles) reconcile(previousTriangles, state);
  if (!captured) forgetLargePreviousFrame(state);
  platform::pause(watchPauseMs);
}

void watchLoop() {
  WatcherState state = makeWatcherState(screenWidth, screenHeight);
  for (;;) watchCycle(state);
}

}  // namespace quorvane
