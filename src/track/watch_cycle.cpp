#include "track/watch_cycle.h"

#include <cstring>
#include <mutex>
#include <optional>

#include "track/frame_difference.h"
#include "track/frame_move.h"
#include "track/never_destroyed.h"
#include "track/shared_state.h"

namespace quorvane {
namespace {

constinit NeverDestroyed<TriangleList> detectedStorage;

// What one capture read.
struct Capture {
  bool taken = false;  // false: the desktop knew that nothing had changed, and nothing was read
  // Outside these, the capture equals the one before. Where the whole window was read, they
  // are narrowed to where it differs; the rectangles a desktop names are narrow as they are.
  std::vector<cv::Rect> parts;
  bool narrowed = false;
  FramePair frames;  // this capture and the one before
};

// What the detector is told of a capture besides its image: the changed areas, or a part of the
// image before that moved and what changed beside it.
struct DetectorChange {
  std::vector<cv::Rect> areas;
  std::optional<detector::Move> move;
};

FrameBytes bytesOf(const cv::Mat& image) {
  return {image.data, image.step};
}

cv::Rect wholeOf(const cv::Mat& image) {
  return {0, 0, image.cols, image.rows};
}

cv::Rect boundingBox(const std::vector<cv::Rect>& areas) {
  cv::Rect box;
  for (const cv::Rect& area : areas) box = box.empty() ? area : (box | area);
  return box;
}

cv::Rect toRect(const platform::Rect& rect) {
  return {rect.x, rect.y, rect.width, rect.height};
}

// Copies the surface's pixels inside `area` aside, before a capture changes them: the pair of
// this capture and the one before, once the capture is made.
FramePair rememberPrevious(WatcherState& state, const cv::Rect& area) {
  const std::size_t rowBytes = 3 * static_cast<std::size_t>(area.width);
  state.previousBytes.resize(rowBytes * area.height);
  for (int y = 0; y < area.height; ++y) {
    std::memcpy(state.previousBytes.data() + y * rowBytes,
                state.captureImage.ptr(area.y + y, area.x), rowBytes);
  }
  return {bytesOf(state.captureImage), {state.previousBytes.data(), rowBytes}, area};
}

// Where inside `parts` the capture differs from the one before.
std::vector<cv::Rect> differingAreasIn(const FramePair& frames,
                                       const std::vector<cv::Rect>& parts) {
  std::vector<cv::Rect> areas;
  for (const cv::Rect& part : parts) {
    const std::vector<cv::Rect> differing = differingAreas(frames, part);
    areas.insert(areas.end(), differing.begin(), differing.end());
  }
  return areas;
}

Capture captureWhole(WatcherState& state, platform::WindowHandle window) {
  const cv::Rect whole = wholeOf(state.captureImage);
  Capture capture{
      .taken = true, .parts = {}, .narrowed = true, .frames = rememberPrevious(state, whole)};
  platform::captureForegroundWindow(window, *state.captureSurface);
  capture.parts = differingAreasIn(capture.frames, {whole});
  return capture;
}

Capture captureNamedParts(WatcherState& state, platform::WindowHandle window,
                          const std::vector<platform::Rect>& rectangles) {
  const cv::Rect whole = wholeOf(state.captureImage);
  std::vector<cv::Rect> parts;
  for (const platform::Rect& rectangle : rectangles) {
    const cv::Rect part = toRect(rectangle) & whole;
    if (!part.empty()) parts.push_back(part);
  }
  // The parts' bounding box, so that the previous rows are at hand for finding a scroll.
  const FramePair frames = rememberPrevious(state, boundingBox(parts));
  platform::captureParts(window, *state.captureSurface, rectangles);
  return {.taken = true, .parts = std::move(parts), .narrowed = false, .frames = frames};
}

// Captures what the desktop says may have changed in the foreground window, first keeping the
// surface's pixels there as the previous capture's. When the desktop knows that nothing
// changed, the surface already holds this capture.
Capture captureWindow(WatcherState& state, platform::WindowHandle window) {
  const platform::PendingChange change =
      state.detectorCurrent ? platform::pendingChange(window, *state.captureSurface)
                            : platform::PendingChange{};
  switch (change.extent) {
    case platform::PendingChange::Extent::nothing:
      return {.taken = false,
              .parts = {},
              .narrowed = true,
              .frames = {bytesOf(state.captureImage), {}, {}}};
    case platform::PendingChange::Extent::rectangles:
      return captureNamedParts(state, window, change.rectangles);
    case platform::PendingChange::Extent::anything:
      break;
  }
  return captureWhole(state, window);
}

// Whether the capture is unsteady: more bytes than the threshold differ from the previous
// one inside `areas`, outside which the two are equal.
bool unsteady(const FramePair& frames, const std::vector<cv::Rect>& areas) {
  return differsByMoreThan(frames, areas, stabilityThreshold);
}

// A detection taken while the screen changes is discarded, and what it could still do, withdraw
// triangles it lacks, needs triangles to withdraw. With none, the detection would change
// nothing: the detector is then left behind, told later where the screen changed meanwhile.
// A terminal pouring text costs its captures alone. The first detection is always taken: from
// then on the desktop names what changed, and a capture reads that alone.
bool putOffDetection(WatcherState& state, const Capture& capture) {
  if (!state.detectorCurrent || !detectedTriangles.empty() ||
      !unsteady(capture.frames, capture.parts))
    return false;
  std::vector<cv::Rect>& deferred = state.deferredChange;
  deferred.insert(deferred.end(), capture.parts.begin(), capture.parts.end());
  // Any areas that hold every change will do; their bounding box keeps the list short.
  constexpr std::size_t mostAreasKept = 32;
  if (deferred.size() > mostAreasKept) deferred.assign(1, boundingBox(deferred));
  return true;
}

// The changed areas, or, when most of them show earlier rows moved, that move and what changed
// beside it.
DetectorChange changeWithMove(const FramePair& frames, cv::Size frame,
                              const std::vector<cv::Rect>& changedAreas) {
  DetectorChange change{.areas = changedAreas, .move = {}};
  if (changedAreas.empty()) return change;
  change.move = findVerticalMove(frames, frame, boundingBox(changedAreas));
  if (!change.move) return change;
  // The move spans the changed areas' columns, or more: what changed beside it lies above or
  // below.
  const cv::Rect& to = change.move->to;
  change.areas.clear();
  for (const cv::Rect& area : changedAreas) {
    const cv::Rect above(area.x, area.y, area.width, std::min(area.y + area.height, to.y) - area.y);
    const int belowTop = std::max(area.y, to.y + to.height);
    const cv::Rect below(area.x, belowTop, area.width, area.y + area.height - belowTop);
    if (above.height > 0) change.areas.push_back(above);
    if (below.height > 0) change.areas.push_back(below);
  }
  return change;
}

// What the detector is told of the capture, taking over the areas kept while detections were
// put off.
DetectorChange detectorChange(WatcherState& state, const FramePair& frames,
                              const std::vector<cv::Rect>& changedAreas) {
  if (state.deferredChange.empty())
    return changeWithMove(frames, state.captureImage.size(), changedAreas);
  // The detector's image is older than the previous capture: a move between the last two
  // captures is not one from its image.
  DetectorChange change{.areas = changedAreas, .move = {}};
  change.areas.insert(change.areas.end(), state.deferredChange.begin(), state.deferredChange.end());
  state.deferredChange.clear();
  return change;
}

// The detector's result for the new capture, from its result for the one before and where
// the two differ; the restore of a discarded detection never touches it. Most cycles see
// exactly the capture before: the detector's state then describes it already. Returns the
// move the detector was told of.
std::optional<detector::Move> detect(WatcherState& state, const FramePair& frames,
                                     const std::vector<cv::Rect>& changedAreas) {
  if (!state.detectorCurrent) {
    redetectTriangles(state.detector, state.captureImage, ImageChange{}, detectedTriangles);
    state.detectorCurrent = true;
    return std::nullopt;
  }
  const DetectorChange change = detectorChange(state, frames, changedAreas);
  redetectTriangles(state.detector, state.captureImage,
                    ImageChange{false, change.areas, change.move ? &*change.move : nullptr},
                    detectedTriangles);
  return change.move;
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

void reconcile(const TriangleList& previousTriangles, const FramePair& frames,
               const std::vector<cv::Rect>& changedAreas) {
  const std::lock_guard reconciliation(overlayGuard);
  detectionBusy.store(true);
  withdrawVanished(previousTriangles);
  if (unsteady(frames, changedAreas)) {
    detectedTriangles = previousTriangles;  // the screen is changing: keep the older detection
  } else {
    queueNew(previousTriangles);
  }
  detectionBusy.store(false);
}

// The previous capture's bytes are needed within a cycle only. A large copy, as a whole new
// window brings, is handed back once the window rests, so that it costs no memory then; while
// the window keeps changing, it is kept for the next cycle.
void forgetLargePreviousBytes(WatcherState& state) {
  constexpr std::size_t keptBytes = 1 << 20;
  if (state.previousBytes.capacity() > keptBytes)
    std::vector<std::uint8_t>().swap(state.previousBytes);
}

// The overlay shows only what the watcher found; watched itself, it would show its own
// pictures back.
platform::WindowHandle watchedWindow() {
  const platform::WindowHandle window = platform::foregroundWindow();
  return window == overlayWindow ? platform::noWindow : window;
}

}  // namespace

TriangleList& detectedTriangles = detectedStorage.value;

WatcherState makeWatcherState(int width, int height) {
  platform::Surface* surface = platform::createPixelSurface(width, height);
  const platform::PixelMemory pixels = platform::pixelMemory(*surface);
  WatcherState state{
      .captureSurface = surface,
      .captureImage = cv::Mat(height, width, CV_8UC3, pixels.data, pixels.stride),
      .previousBytes = {},
      .deferredChange = {},
      .detector = {},
      .detectorCurrent = false,
  };
  return state;
}

CycleReport watchCycle(WatcherState& state) {
  const platform::WindowHandle window = watchedWindow();
  const TriangleList previousTriangles = detectedTriangles;
  Capture capture = captureWindow(state, window);
  CycleReport report{.captured = capture.taken,
                     .detectionPutOff = capture.taken && putOffDetection(state, capture),
                     .move = {}};
  if (!report.detectionPutOff) {
    const std::vector<cv::Rect> changedAreas =
        capture.narrowed ? std::move(capture.parts)
                         : differingAreasIn(capture.frames, capture.parts);
    report.move = detect(state, capture.frames, changedAreas);
    if (previousTriangles != detectedTriangles)
      reconcile(previousTriangles, capture.frames, changedAreas);
  }
  if (!capture.taken) forgetLargePreviousBytes(state);
  platform::pause(watchPauseMs);
  return report;
}

void watchLoop() {
  WatcherState state = makeWatcherState(screenWidth, screenHeight);
  for (;;) watchCycle(state);
}

}  // namespace quorvane
