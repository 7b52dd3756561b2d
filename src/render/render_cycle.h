#pragma once

#include <cstdint>
#include <opencv2/core/mat.hpp>

#include "platform/platform.h"
#include "track/triangle.h"

namespace quorvane {

// A reveal period: at its end at most one pending triangle gets its picture.
inline constexpr std::uint32_t revealPeriodMs = 1200;
// How often a period looks whether the watcher asked for a repaint.
inline constexpr std::uint32_t pollIntervalMs = 100;

// The renderer thread's own state, made once and kept for the life of the thread.
struct RendererState {
  cv::Mat pictureImage;
  Triangle sourceTriangle;
  platform::Surface* overlaySurface;
  platform::Surface* warpSurface;
  cv::Mat warpImage;  // shares the warp surface's pixels and row stride
  platform::Surface* backBuffer;
};

// Decodes the picture, shows the overlay window and makes the surfaces, in that order.
RendererState makeRendererState(platform::WindowHandle window, int width, int height);

// Rebuilds the whole overlay from a copy of shownTriangles, off-screen, then copies it on in
// one piece; stops the sound when nothing is left to show.
void repaintOverlay(RendererState& state);

// Moves the newest pending triangle to shownTriangles, with the sound, and draws its picture
// on top of the overlay. Does nothing when nothing is pending.
void revealNext(RendererState& state);

// One reveal period: polls for repaints until revealPeriodMs have passed, then reveals.
void runRevealPeriod(RendererState& state);

// The renderer thread: set-up, then reveal periods without end.
[[noreturn]] void renderLoop();

}  // namespace quorvane
