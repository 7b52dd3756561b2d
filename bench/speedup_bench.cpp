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
  // Ten steps span the width, and a tile is drawn only where a whole step still fits. At 1920 ×
  // 1080 the step is 192 and tiles start at 48, giving 9 columns and 5 rows, 45 triangles.
  const int step = screen.width / 10;
  for (int y = step / 4; y + step < screen.height; y += step) {
    for (int x = step / 4; x + step < screen.width; x += step) {
      // With a step of 192 the triangle is 153 wide and 134 high, which leaves 39 pixels to its
      // neighbour in the row, so the shapes stay separate.
      const std::vector<cv::Point> corners{
          {x + step * 2 / 5, y}, {x, y + step * 7 / 10}, {x + step * 4 / 5, y + step * 7 / 10}};
      cv::fillConvexPoly(image, corners, cv::Scalar(40, 40, 160), cv::LINE_AA);
    }
  }
  return image;
}

// One detection benchmark. The name, behind a "reference/" or "fast/" prefix, is also the key by
// which printRatios finds the times, so it must be unique. The goal is the least ratio of
// reference time to fast time that counts as met; it affects only the printed table.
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
    cases.push_back({"terminal " + size, bench::terminalScreen(screen), 3.0});
  }
  return cases;
}

// Frames that follow one another, each with what a desktop that tracks drawing would tell of
// it; the watch cycle sees them in turn, without end.
struct Sequence {
  std::string name;
  std::vector<cv::Mat> frames;
  // Entry i tells how frame i differs from the one shown before it. The sequence wraps round, so
  // the first entry describes the step from the last frame back to the first.
  std::vector<platform::PendingChange> told;
  double goal;
};

platform::PendingChange toldRectangle(const cv::Rect& rect) {
  return {platform::PendingChange::Extent::rectangles, {{rect.x, rect.y, rect.width, rect.height}}};
}

// A window that moved: the same window image at another place, the rest of the screen white.
cv::Mat movedWindow(const cv::Mat& screen, const cv::Rect& window, cv::Point by) {
  cv::Mat moved(screen.size(), CV_8UC3, cv::Scalar(255, 255, 255));
  // Both rectangles must lie inside the screen. At 1920 × 1080 the 1280 × 800 window at (320,
  // 140), moved by (40, 25), ends at (1640, 965).
  screen(window).copyTo(moved(window + by));
  return moved;
}

std::vector<Sequence> incrementalSequences() {
  std::vector<Sequence> sequences;
  for (const cv::Size screen : {cv::Size(1920, 1080), cv::Size(3840, 2160)}) {
    const std::string size = std::to_string(screen.width) + "x" + std::to_string(screen.height);
    const cv::Rect whole(0, 0, screen.width, screen.height);
    const cv::Rect cursor = bench::terminalCursor(screen);
    // Both frames hold the same text and differ only in the cursor's cell, so one rectangle
    // describes the blink on as well as off.
    sequences.push_back({"cursor blink " + size,
                         {bench::terminalScreen(screen, 0, true), bench::terminalScreen(screen)},
                         {toldRectangle(cursor), toldRectangle(cursor)},
                         20.0});
    sequences.push_back({"line scrolled " + size,
                         {bench::terminalScreen(screen, 1), bench::terminalScreen(screen, 2)},
                         {toldRectangle(whole), toldRectangle(whole)},
                         5.0});
    const cv::Size windowSize(screen.width * 2 / 3, screen.height * 20 / 27);
    const cv::Mat desktop = bench::desktopScreen(screen, windowSize);
    // Repeats desktopScreen's centring; a different rounding here would cut off an edge of the
    // window when it is moved.
    const cv::Rect window((screen.width - windowSize.width) / 2,
                          (screen.height - windowSize.height) / 2, windowSize.width,
                          windowSize.height);
    sequences.push_back({"window moved " + size,
                         {movedWindow(desktop, window, {40, 25}), desktop},
                         {platform::PendingChange{}, platform::PendingChange{}},
                         2.0});
  }
  return sequences;
}

// One watch cycle per iteration on the sequence's next frame: the straightforward cycle copies
// the previous capture, captures and runs the whole detector; the program's is told where the
// frame changed.
void registerSequence(const Sequence& sequence) {
  // The benchmark library may call this several times while it settles the iteration count. The
  // fake platform and the screen size outlive a call, so each one sets them again and builds a new
  // watcher.
  const auto cycle = [](benchmark::State& state, const Sequence& s) {
    fake::reset();
    screenWidth = s.frames[0].cols;
    screenHeight = s.frames[0].rows;
    WatcherState watcher = makeWatcherState(screenWidth, screenHeight);
    std::size_t next = 0;
    const auto step = [&] {
      fake::setForegroundImage(s.frames[next % s.frames.size()]);
      fake::setPendingChange(s.told[next % s.told.size()]);
      watchCycle(watcher);
      ++next;
    };
    fake::setPendingChange({});
    // Untimed cycles keep the watcher's start-up out of the measurement. They advance `next` to 3,
    // so with two frames the timed loop begins at frame 1.
    for (int warmUp = 0; warmUp < 3; ++warmUp) step();
    for (auto _ : state) step();
  };
  const auto plainCycle = [](benchmark::State& state, const Sequence& s) {
    // A clone, because copying a Mat shares its pixels and the copyTo below would then overwrite
    // the sequence's first frame.
    cv::Mat surface = s.frames[0].clone();
    std::vector<std::uint8_t> previous(surface.total() * 3);
    TriangleList triangles;
    std::size_t next = 0;
    for (auto _ : state) {
      std::memcpy(previous.data(), surface.data, previous.size());
      s.frames[next++ % s.frames.size()].copyTo(surface);
      reference::detectTriangles(surface, triangles);
      benchmark::DoNotOptimize(triangles.data());
    }
  };
  // The prefix and name together are the key printRatios looks up. The registered benchmark holds
  // its own copy of the sequence, so it does not depend on the caller's reference.
  benchmark::RegisterBenchmark(("reference/" + sequence.name).c_str(), plainCycle, sequence)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  benchmark::RegisterBenchmark(("fast/" + sequence.name).c_str(), cycle, sequence)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
}

// A fully changed frame: the straightforward detector, and the program's as its watch cycle
// runs it when nothing is known of the change, with the detector kept from cycle to cycle.
void registerDetection(const Case& c) {
  const auto plain = [](benchmark::State& state, const cv::Mat& capture) {
    TriangleList triangles;
    for (auto _ : state) {
      reference::detectTriangles(capture, triangles);
      benchmark::DoNotOptimize(triangles.data());
    }
    state.counters["triangles"] = static_cast<double>(triangles.size());
  };
  const auto kept = [](benchmark::State& state, const cv::Mat& capture) {
    // Lives through all iterations of a call, so its working memory is set up in the first and is
    // there for the rest.
    TriangleDetector detector;
    TriangleList triangles;
    for (auto _ : state) {
      redetectTriangles(detector, capture, ImageChange{}, triangles);
      benchmark::DoNotOptimize(triangles.data());
    }
    state.counters["triangles"] = static_cast<double>(triangles.size());
  };
  benchmark::RegisterBenchmark(("reference/" + c.name).c_str(), plain, c.capture)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  benchmark::RegisterBenchmark(("fast/" + c.name).c_str(), kept, c.capture)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
}

// One watch cycle on a capture equal to the one before. The straightforward cycle runs the
// detector on it again; the program's takes the last detection.
void registerRepeatedCapture(cv::Size screen) {
  const std::string size = std::to_string(screen.width) + "x" + std::to_string(screen.height);
  const cv::Mat capture =
      bench::desktopScreen(screen, {screen.width * 2 / 3, screen.height * 20 / 27});
  // Serves both the "fast/" and the "told/" benchmark; `desktopKnows` selects which. The capture
  // comes by value, but that copies only the Mat's header, not its pixels.
  const auto cycle = [](benchmark::State& state, cv::Mat capture, bool desktopKnows) {
    fake::reset();
    screenWidth = capture.cols;
    screenHeight = capture.rows;
    fake::setForegroundImage(capture);
    WatcherState watcher = makeWatcherState(capture.cols, capture.rows);
    // Two untimed cycles on the same image, so every timed cycle follows a capture equal to its
    // own.
    watchCycle(watcher);
    watchCycle(watcher);
    // Set after the warm-up: with `nothing` the desktop vouches that the screen stayed the same,
    // while with `anything` the cycle gets no such help.
    fake::setPendingChange({desktopKnows ? platform::PendingChange::Extent::nothing
                                         : platform::PendingChange::Extent::anything,
                            {}});
    for (auto _ : state) watchCycle(watcher);
  };
  const auto plainCycle = [](benchmark::State& state, cv::Mat capture) {
    std::vector<std::uint8_t> previous(capture.total() * 3);
    // Must have pixels of its own, or the copy in the loop would have the same source and
    // destination and cost nothing like a capture.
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
      // Single runs pass as well, each overwriting the one before. With repetitions the aggregates
      // are reported after them, so the median has the last word; mean and deviation are skipped.
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") continue;
      // The function name leaves out the "/real_time" that UseRealTime adds to the full name, so
      // it equals the registered string. The time comes in the benchmark's own unit, which every
      // registration here sets to milliseconds.
      times[run.run_name.function_name] = run.GetAdjustedRealTime();
    }
  }
  std::map<std::string, double> times;
};

void printRatios(const std::map<std::string, double>& times, const std::vector<Case>& cases,
                 const std::vector<std::string>& repeated, const std::vector<Sequence>& sequences) {
  std::printf("\n%-34s %12s %12s %8s %6s\n", "case", "reference", "Quorvane", "ratio", "goal");
  const auto line = [&](const std::string& name, const std::string& fastPrefix, double goal) {
    const auto reference = times.find("reference/" + name);
    const auto fast = times.find(fastPrefix + name);
    // A benchmark left out by a command-line filter has no time, and a ratio needs both, so its
    // row is dropped.
    if (reference == times.end() || fast == times.end()) return;
    const double ratio = reference->second / fast->second;
    // The verdict uses the unrounded ratio: 2.46 against a goal of 2.5 prints as 2.5x and still
    // says NOT MET.
    std::printf("%-34s %9.3f ms %9.3f ms %7.1fx %5.1fx %s\n",
                (fastPrefix == "told/" ? name + " (told)" : name).c_str(), reference->second,
                fast->second, ratio, goal, ratio >= goal ? "met" : "NOT MET");
  };
  for (const Case& c : cases) line(c.name, "fast/", c.goal);
  for (const std::string& name : repeated) {
    // Repeated captures have no Case or Sequence to carry a goal, so it is given here for both
    // variants.
    line(name, "fast/", 20.0);
    line(name, "told/", 20.0);
  }
  for (const Sequence& sequence : sequences) line(sequence.name, "fast/", sequence.goal);
}

}  // namespace
}  // namespace quorvane

// Everything has to be registered before RunSpecifiedBenchmarks, which runs it all and fills the
// reporter's times; the ratios can be printed only after that. A missed goal does not change the
// exit status.
int main(int argc, char** argv) {
  using namespace quorvane;
  benchmark::Initialize(&argc, argv);
  // As in the program: each pipeline's work on one core, so that real time is all it costs.
  keepImageWorkOnItsThread();
  const std::vector<Case> cases = detectionCases();
  for (const Case& c : cases) registerDetection(c);
  std::vector<std::string> repeated;
  for (const cv::Size screen : {cv::Size(1920, 1080), cv::Size(3840, 2160)}) {
    registerRepeatedCapture(screen);
    // Must be spelled exactly as in registerRepeatedCapture, otherwise the lookup finds no time
    // and the row silently disappears.
    repeated.push_back("repeated capture " + std::to_string(screen.width) + "x" +
                       std::to_string(screen.height));
  }
  const std::vector<Sequence> sequences = incrementalSequences();
  for (const Sequence& sequence : sequences) registerSequence(sequence);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  printRatios(reporter.times, cases, repeated, sequences);
  benchmark::Shutdown();
}
