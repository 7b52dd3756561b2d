#include "render/render_cycle.h"

#include <mutex>

#include "render/picture.h"
#include "track/shared_state.h"

namespace quorvane {
namespace {

bool periodOver(std::uint32_t periodStart) {
  // Unsigned arithmetic measures the time elapsed also across the tick count's wrap-around.
  return static_cast<std::uint32_t>(platform::tickCount() - periodStart) >= revealPeriodMs;
}

// Repaints when the watcher has withdrawn a shown triangle and is not reconciling right now.
void pollForRepaint(RendererState& state) {
  if (detectionBusy.load()) return;
  const std::lock_guard repaintSpan(overlayGuard);
  if (redrawNeeded.load()) repaintOverlay(state);
}

void drawPicture(RendererState& state, const Triangle& triangle, platform::Surface& destination) {
  placePicture(state.warpImage, triangle, state.pictureImage, state.sourceTriangle);
  platform::copyKeyed(destination, *state.warpSurface);
}

}  // namespace

RendererState makeRendererState(platform::WindowHandle window, int width, int height) {
  RendererState state{};
  // The overlay becomes visible only once the picture is known to decode.
  state.pictureImage = loadPicture();
  state.sourceTriangle = makeSourceTriangle(state.pictureImage);
  state.overlaySurface = platform::windowSurface(window);
  platform::showWindow(window);
  platform::fillWhite(*state.overlaySurface);
  state.warpSurface = platform::createPixelSurface(width, height);
  const platform::PixelMemory pixels = platform::pixelMemory(*state.warpSurface);
  state.warpImage = cv::Mat(height, width, CV_8UC3, pixels.data, pixels.stride);
  state.backBuffer = platform::createBackBuffer(*state.overlaySurface, width, height);
  platform::fillWhite(*state.backBuffer);
  return state;
}

// Runs inside the repaint span: the caller holds overlayGuard, so that no triangle can be
// withdrawn between the copy of shownTriangles and the clearing of redrawNeeded.
void repaintOverlay(RendererState& state) {
  const TriangleList shownCopy = shownTriangles;
  platform::fillWhite(*state.backBuffer);
  for (const Triangle& triangle : shownCopy) drawPicture(state, triangle, *state.backBuffer);
  platform::copyWhole(*state.overlaySurface, *state.backBuffer);
  redrawNeeded.store(false);
  if (shownCopy.empty()) platform::stopSound();
}

void revealNext(RendererState& state) {
  Triangle triangle;
  {
    const std::lock_guard revealSpan(overlayGuard);
    if (pendingTriangles.empty()) return;
    platform::startSound();
    triangle = pendingTriangles.back();
    shownTriangles.push_back(triangle);
    pendingTriangles.pop_back();
  }
  // Drawn from the renderer's own copy; should the watcher withdraw the triangle meanwhile,
  // it raises redrawNeeded and the next poll repaints without it.
  drawPicture(state, triangle, *state.overlaySurface);
}

void runRevealPeriod(RendererState& state) {
  const std::uint32_t periodStart = platform::tickCount();
  while (!periodOver(periodStart)) {
    pollForRepaint(state);
    platform::pause(pollIntervalMs);
  }
  revealNext(state);
}

void renderLoop() {
  RendererState state = makeRendererState(overlayWindow, screenWidth, screenHeight);
  for (;;) runRevealPeriod(state);
}

}  // namespace quorvane
