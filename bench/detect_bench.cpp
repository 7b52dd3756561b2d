// Cost of one detection on desktop-like captures, and of the stability test's byte count.

#include <benchmark/benchmark.h>

#include "desktop_screen.h"
#include "detect/detect_triangles.h"
#include "track/frame_difference.h"

namespace quorvane {
namespace {

void detectOnDesktop(benchmark::State& state) {
  const cv::Size screen(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  // At 1920 × 1080 this is a 1280 × 810 window. The capture is drawn before the timed loop, so
  // only detection is measured.
  const cv::Size window(screen.width * 2 / 3, screen.height * 3 / 4);
  const cv::Mat capture = bench::desktopScreen(screen, window);
  TriangleList triangles;
  for (auto _ : state) {
    detectTriangles(capture, triangles);
    benchmark::DoNotOptimize(triangles.data());
  }
  // The count left by the last iteration, shown beside the time so that a change in what was found
  // is noticed.
  state.counters["triangles"] = static_cast<double>(triangles.size());
}
BENCHMARK(detectOnDesktop)
    ->Args({1280, 800})
    ->Args({1920, 1080})
    ->Args({3840, 2160})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void countDifferingBytesFullHd(benchmark::State& state) {
  const cv::Mat before = bench::desktopScreen({1920, 1080}, {1280, 800}, 1);
  // Another seed changes the words and triangles but not the window's frame, so the two buffers
  // differ only in places.
  const cv::Mat after = bench::desktopScreen({1920, 1080}, {1280, 800}, 2);
  // 1920 × 1080 × 3 = 6,220,800 bytes, read as one run because newly allocated images have no gaps
  // between rows.
  const std::size_t length = before.total() * before.elemSize();
  for (auto _ : state) {
    benchmark::DoNotOptimize(countDifferingBytes(before.data, after.data, length));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * length));
}
BENCHMARK(countDifferingBytesFullHd)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace quorvane
