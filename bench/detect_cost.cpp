// The CPU time one detection takes on a screenshot, for the straightforward pipeline and for
// Quorvane's detector on a fully changed image (kept from one detection to the next, as the
// watch cycle keeps it), each on the calling thread as in the program.
//   build/quorvane-detect-cost IMAGE [RUNS]
// Prints: reference-ms QUORVANE-ms, one line, for the measuring script to read.

#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <opencv2/imgcodecs.hpp>

#include "detect/detect_triangles.h"
#include "support/reference_detector.h"
#include "track/shared_state.h"

namespace {

double processSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

template <typename Detector>
double millisecondsPerRun(const cv::Mat& image, int runs, Detector detector) {
  quorvane::TriangleList triangles;
  detector(image, triangles);  // warm-up: libraries' lookup tables, the allocator
  const double start = processSeconds();
  for (int run = 0; run < runs; ++run) detector(image, triangles);
  return (processSeconds() - start) * 1000.0 / runs;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fputs("usage: quorvane-detect-cost IMAGE [RUNS]\n", stderr);
    return 2;
  }
  const cv::Mat image = cv::imread(argv[1], cv::IMREAD_COLOR);
  if (image.empty()) {
    std::fprintf(stderr, "quorvane-detect-cost: cannot read %s\n", argv[1]);
    return 2;
  }
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  quorvane::keepImageWorkOnItsThread();
  const double reference =
      millisecondsPerRun(image, runs, [](const cv::Mat& i, quorvane::TriangleList& t) {
        quorvane::reference::detectTriangles(i, t);
      });
  quorvane::TriangleDetector detector;
  const double quorvane =
      millisecondsPerRun(image, runs, [&](const cv::Mat& i, quorvane::TriangleList& t) {
        quorvane::redetectTriangles(detector, i, quorvane::ImageChange{}, t);
      });
  std::printf("%.2f %.2f\n", reference, quorvane);
  return 0;
}
