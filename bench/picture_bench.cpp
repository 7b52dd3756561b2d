// Cost of one placement of the built-in picture into a screen-sized image.

#include <benchmark/benchmark.h>

#include "render/picture.h"

namespace quorvane {
namespace {

// Passed through the benchmark's integer arguments and cast back in placeOnScreen, so the table
// shows the shapes as 0, 1 and 2.
enum Shape { small, screenSized, partlyOffScreen };

Triangle triangleFor(Shape shape, cv::Size screen) {
  const auto w = static_cast<float>(screen.width);
  const auto h = static_cast<float>(screen.height);
  switch (shape) {
    case small:
      return {{w / 2, h / 2 - 40}, {w / 2 - 45, h / 2 + 40}, {w / 2 + 45, h / 2 + 40}};
    case screenSized:
      return {{w / 2, 0}, {0, h - 1}, {w - 1, h - 1}};
    case partlyOffScreen:
      // At 1920 × 1080 the corners are about (-480, -360), (640, 972) and (1536, 270): one lies
      // beyond the top left, so the placement has to be clipped.
      return {{-w / 4, -h / 3}, {w / 3, h * 0.9f}, {w * 0.8f, h / 4}};
  }
  return {};
}

void placeOnScreen(benchmark::State& state) {
  const cv::Size screen(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  const Triangle triangle = triangleFor(static_cast<Shape>(state.range(2)), screen);
  // The picture and its source triangle are made once, outside the timing. The target is not
  // cleared between iterations, so each placement lands on the one before.
  const cv::Mat picture = loadPicture();
  const Triangle source = makeSourceTriangle(picture);
  cv::Mat target(screen, CV_8UC3);
  for (auto _ : state) {
    placePicture(target, triangle, picture, source);
    benchmark::DoNotOptimize(target.data);
  }
}
BENCHMARK(placeOnScreen)
    ->ArgNames({"width", "height", "shape"})
    ->ArgsProduct({{1920}, {1080}, {small, screenSized, partlyOffScreen}})
    ->ArgsProduct({{3840}, {2160}, {small, screenSized, partlyOffScreen}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace quorvane
