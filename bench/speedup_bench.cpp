// The program's detector and watch cycle against the straightforward ones, case by case, in
// one run; prints the ratios after the usual table.
//   build/quorvane_bench_speedup [--benchmark_repetitions=N ...]

#include <benchmark/benchmark.h>

#include <cstdio>
#include <functional>
#include <map>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "desktop_screen.h"
#include "detect/detect_triangles.h"
#include "platform/fake/fake_platform.h"
#include "support/reference_detector.h"
#include "track/shared_state.h"
#include "track/watch_cycle.h"

namespace quorvane {
namespace {

// A white full-screen window tiled with anti-aliased triangles, every one a candidate.
cv::Mat manyTriangles(cv::Size screen) {
  cv::Mat image(screen, CV_8UC3, cv::Scalar(255, 255, 255));
  const int step = screen.width / 10;
  for (int y = step / 4; y + step < screen.height; y += step) {
    for (int x = step / 4; x + step < screen.width; x += step) {
      const std::vector<cv::Point> corners{
          {x + step * 2 / 5, y}, {x, y + step * 7 / 10}, {x + step * 4 / 5, y + step * 7 / 10}};
      cv::fillConvexPoly(image, corners, cv::Scalar(40, 40, 160), cv::LINE_AA);
    }
  }
  return image;
}

struct Case {
  std::string name;
  cv::Mat capture;
  double goal;
};

std::vector<Case> detectionCases() {
  std::vector<Case> cases;
  for (const cv::Size screen : {cv::Size(1920, 1080), cv::Size(3840, 2160)}) {
    const std::string size = std::to_string(screen.width) + "x" + std::to_string(screen.height);
    const cv::Size window(screen.width * 2 / 3, screen.height * 20 / 27);  // 1280×800 at 1080p
    cases.push_back({"text window " + size, bench::desktopScreen(screen, window), 2.5});
    cases.push_back({"full-screen window " + size, bench::desktopScreen(screen, screen), 1.5});
    cases.push_back({"many candidates " + size, manyTriangles(screen), 4.0});
  }
  return cases;
}

void registerDetection(const Case& c) {
  const auto run = [](benchmark::State& state, const cv::Mat& capture,
                      void (*detector)(cv::Mat, TriangleList&)) {
    TriangleList triangles;
    for (auto _ : state) {
      detector(capture, triangles);
      benchmark::DoNotOptimize(triangles.data());
    }
    state.counters["triangles"] = static_cast<double>(triangles.size());
  };
  benchmark::RegisterBenchmark(("reference/" + c.name).c_str(), run, c.capture,
                               &reference::detectTriangles)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  benchmark::RegisterBenchmark(("fast/" + c.name).c_str(), run, c.capture, &detectTriangles)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
}

// One watch cycle on a capture equal to the one before. The straightforward cycle runs the
// detector on it again; the program's takes the last detection.
void registerRepeatedCapture(cv::Size screen) {
  const std::string size = std::to_string(screen.width) + "x" + std::to_string(screen.height);
  const cv::Mat capture =
      bench::desktopScreen(screen, {screen.width * 2 / 3, screen.height * 20 / 27});
  const auto cycle = [](benchmark::State& state, cv::Mat capture, bool desktopKnows) {
    fake::reset();
    screenWidth = capture.cols;
    screenHeight = capture.rows;
    fake::setForegroundImage(capture);
    WatcherState watcher = makeWatcherState(capture.cols, capture.rows);
    watchCycle(watcher);
    watchCycle(watcher);
    fake::setPendingChange({desktopKnows ? platform::PendingChange::Extent::nothing
                                         : platform::PendingChange::Extent::anything,
                            {}});
    for (auto _ : state) watchCycle(watcher);
  };
  const auto plainCycle = [](benchmark::State& state, cv::Mat capture) {
    std::vector<std::uint8_t> previous(capture.total() * 3);
    cv::Mat surface = capture.clone();
    TriangleList triangles;
    for (auto _ : state) {
      std::memcpy(previous.data(), surface.data, previous.size());
      capture.copyTo(surface);
      reference::detectTriangles(surface, triangles);
      benchmark::DoNotOptimize(triangles.data());
    }
  };
  benchmark::RegisterBenchmark(("reference/repeated capture " + size).c_str(), plainCycle, capture)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  benchmark::RegisterBenchmark(("fast/repeated capture " + size).c_str(), cycle, capture, false)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  benchmark::RegisterBenchmark(("told/repeated capture " + size).c_str(), cycle, capture, true)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
}

// Keeps each benchmark's median (or only) real time per iteration, in milliseconds.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") continue;
      times[run.run_name.function_name] = run.GetAdjustedRealTime();
    }
  }
  std::map<std::string, double> times;
};

void printRatios(const std::map<std::string, double>& times, const std::vector<Case>& cases,
                 const std::vector<std::string>& repeated) {
  std::printf("\n%-34s %12s %12s %8s %6s\n", "case", "reference", "Quorvane", "ratio", "goal");
  const auto line = [&](const std::string& name, const std::string& fastPrefix, double goal) {
    const auto reference = times.find("reference/" + name);
    const auto fast = times.find(fastPrefix + name);
    if (reference == times.end() || fast == times.end()) return;
    const double ratio = reference->second / fast->second;
    std::printf("%-34s %9.3f ms %9.3f ms %7.1fx %5.1fx %s\n",
                (fastPrefix == "told/" ? name + " (told)" : name).c_str(), reference->second,
                fast->second, ratio, goal, ratio >= goal ? "met" : "NOT MET");
  };
  for (const Case& c : cases) line(c.name, "fast/", c.goal);
  for (const std::string& name : repeated) {
    line(name, "fast/", 20.0);
    line(name, "told/", 20.0);
  }
}

}  // namespace
}  // namespace quorvane

int main(int argc, char** argv) {
  using namespace quorvane;
  benchmark::Initialize(&argc, argv);
  const std::vector<Case> cases = detectionCases();
  for (const Case& c : cases) registerDetection(c);
  std::vector<std::string> repeated;
  for (const cv::Size screen : {cv::Size(1920, 1080), cv::Size(3840, 2160)}) {
    registerRepeatedCapture(screen);
    repeated.push_back("repeated capture " + std::to_string(screen.width) + "x" +
                       std::to_string(screen.height));
  }
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  printRatios(reporter.times, cases, repeated);
  benchmark::Shutdown();
}
