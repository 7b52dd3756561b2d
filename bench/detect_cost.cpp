// The CPU time one detection takes on a screenshot, for the straightforward pipeline and for
// Quorvane's detector on a fully changed image (kept from one detection to the next, as the
// watch cycle keeps it), each on the calling thread as in the program.
//   build/quorvane-detect-cost IMAGE [RUNS]
// Prints: reference-ms QUORVANE-ms same|differs, one line, for the measuring scripts to read:
// the median of RUNS detections each, the two pipelines taking turns, so that a machine shared
// with other work slows both alike; then whether the two found the same edges and the same
// triangles, as they must.

#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <opencv2/imgcodecs.hpp>
#include <vector>

#include "detect/detect_triangles.h"
#include "detect/edge_map.h"
#include "support/reference_detector.h"
#include "track/shared_state.h"

namespace {

double processSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Whether the detector's state holds exactly the straightforward pipeline's edges.
bool sameEdges(const quorvane::TriangleDetector& detector, const cv::Mat& image) {
  const cv::Mat edges = (detector.edges.states & quorvane::detector::edgeBit) != 0;
  const cv::Mat reference = quorvane::reference::edgeMask(image) != 0;
  return cv::countNonZero(edges != reference) == 0;
}

double median(std::vector<double> values) {
  std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
  return values[values.size() / 2];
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
  quorvane::TriangleDetector detector;
  quorvane::TriangleList triangles;
  auto milliseconds = [&](auto detect) {
    const double start = processSeconds();
    detect();
    return (processSeconds() - start) * 1000.0;
  };
  auto straightforward = [&] { quorvane::reference::detectTriangles(image, triangles); };
  auto kept = [&] {
    quorvane::redetectTriangles(detector, image, quorvane::ImageChange{}, triangles);
  };
  // Warm-up: the libraries' lookup tables, the allocator, the detector's working memory.
  straightforward();
  kept();
  std::vector<double> references;
  std::vector<double> quorvanes;
  for (int run = 0; run < runs; ++run) {
    references.push_back(milliseconds(straightforward));
    quorvanes.push_back(milliseconds(kept));
  }
  quorvane::TriangleList referenceTriangles;
  quorvane::reference::detectTriangles(image, referenceTriangles);
  kept();
  const bool same = triangles == referenceTriangles && sameEdges(detector, image);
  std::printf("%.2f %.2f %s\n", median(references), median(quorvanes), same ? "same" : "differs");
  return same ? 0 : 1;
}
