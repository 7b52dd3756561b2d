// What finding a change costs on GNOME, where each comparison reads whole frames at 4K: a
// cast's frame brought up to date with the next image (a blinking cursor's cell changed), laying a
// frame on the capture surface, and the overlay's frame against what the shell shows (one picture
// moved).

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "platform/gnome/cast_frames.h"
#include "platform/gnome/overlay_frames.h"
#include "platform/memory_surface.h"

namespace {

namespace gnome = quorvane::gnome;
namespace platform = quorvane::platform;

constexpr int width = 3840;
constexpr int height = 2160;

// Text-like content: a few shades, the fourth byte of each pixel as the cast leaves it.
gnome::CastFrame textFrame() {
  gnome::CastFrame frame{1, width, height, {}, {}};
  frame.pixels.resize(4 * static_cast<std::size_t>(width) * height);
  std::mt19937 random(7);
  for (std::size_t i = 0; i < frame.pixels.size(); i += 4) {
    const std::uint8_t shade = (random() % 8 == 0) ? 0 : 250;
    std::memset(frame.pixels.data() + i, shade, 3);
    frame.pixels[i + 3] = 0;
  }
  return frame;
}

// A blinking cursor's cell, sent without damage (as GNOME 43 sends its frames): the block is
// compared with each image everywhere, and the cell written.
void CastRefreshFrame(benchmark::State& state) {
  const gnome::CastFrame before = textFrame();
  gnome::CastFrame after = before;
  for (int y = 1000; y < 1015; ++y)
    std::memset(after.pixels.data() + 4 * (static_cast<std::size_t>(y) * width + 1400), 128, 4 * 7);
  gnome::CastFrame block = before;
  const std::vector<platform::Rect> everywhere{{0, 0, width, height}};
  bool blinked = false;
  for (auto _ : state) {
    const gnome::CastFrame& image = (blinked = !blinked) ? after : before;
    std::vector<platform::Rect> parts =
        gnome::refreshFrame(block, image.pixels.data(), 4 * std::size_t(width), everywhere);
    if (parts.size() != 1) state.SkipWithError("the cursor's cell was not found");
    benchmark::DoNotOptimize(parts);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 2 * after.pixels.size());
}

// Laying a whole frame, as each capture of the whole window does.
void CastLayFrame(benchmark::State& state) {
  const gnome::CastFrame frame = textFrame();
  platform::MemoryImage surface = platform::makeMemoryImage(width, height);
  for (auto _ : state) {
    gnome::layFrame(frame, 0, 0, {0, 0, width, height}, surface);
    benchmark::DoNotOptimize(surface.bytes.data());
  }
}

// The overlay as the renderer draws it: white, with a 600 × 600 picture of a few colours.
platform::Surface& overlayWithPicture(int left) {
  platform::Surface& picture = *platform::createPixelSurface(width, height);
  platform::fillWhite(picture);
  const platform::PixelMemory pixels = platform::pixelMemory(picture);
  for (int y = 800; y < 1400; ++y)
    for (int x = left; x < left + 600; ++x)
      std::memset(pixels.data + y * pixels.stride + 3 * x, (x + y) % 3 == 0 ? 0 : 90, 3);
  platform::Surface& frame = *platform::createWindowSurface(width, height, {});
  platform::copyKeyed(frame, picture);
  return frame;
}

void OverlayChangedArea(benchmark::State& state) {
  gnome::ShownFrame shown(width, height);
  shown.take(overlayWithPicture(1000), {0, 0, width, height});
  const platform::Surface& moved = overlayWithPicture(1004);
  for (auto _ : state) {
    platform::Rect area = shown.changedArea(moved);
    if (area.width != 604) state.SkipWithError("the move was not found");
    benchmark::DoNotOptimize(area);
  }
}

BENCHMARK(CastRefreshFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(CastLayFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(OverlayChangedArea)->Unit(benchmark::kMicrosecond);

}  // namespace
