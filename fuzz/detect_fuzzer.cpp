// The detector over images of every size from 1x1 to 512x512 and every content, held as a
// view with bytes past each row. Besides not crashing, it must report only whole-pixel
// triangles inside the image, each larger than 1200 square pixels and none overlapping
// another; leave the image untouched; answer the same again, and the same for a continuous
// copy of the image; and agree with the straightforward pipeline triangle for triangle (the
// last two on images of up to 256x256 pixels).

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <sstream>
#include <string>

#include "detect/detect_triangles.h"
#include "detect/detector_constants.h"
#include "fuzz_input.h"
#include "require.h"
#include "support/reference_detector.h"

namespace quorvane::fuzz {
namespace {

// A noisy 512x512 image gives the pipeline hundreds of thousands of contours and takes a
// second under the sanitizers; the comparisons that run it twice more are kept to images
// that take a tenth of that, which still leaves room for content away from every edge.
constexpr int maxComparedPixels = 256 * 256;

std::string describe(const TriangleList& triangles) {
  std::ostringstream text;
  for (const Triangle& triangle : triangles) text << cv::Mat(triangle).reshape(1, 1) << " ";
  return text.str();
}

bool isWholePixelInside(const cv::Point2f& corner, cv::Size size) {
  return std::floor(corner.x) == corner.x && std::floor(corner.y) == corner.y && corner.x >= 0 &&
         corner.y >= 0 && corner.x < static_cast<float>(size.width) &&
         corner.y < static_cast<float>(size.height);
}

double area(const Triangle& triangle) {
  const cv::Point2d a = triangle[0], b = triangle[1], c = triangle[2];
  return std::abs((b - a).cross(c - a)) / 2;
}

std::vector<cv::Point> pixelCorners(const Triangle& triangle) {
  std::vector<cv::Point> corners;
  for (const cv::Point2f& corner : triangle) corners.emplace_back(corner);
  return corners;
}

// Filled the way the detector's overlap rule fills them, no two share a pixel.
bool noneOverlap(const TriangleList& triangles, cv::Size size) {
  cv::Mat occupied = cv::Mat::zeros(size, CV_8U);
  for (const Triangle& triangle : triangles) {
    cv::Mat filled = cv::Mat::zeros(size, CV_8U);
    cv::fillConvexPoly(filled, pixelCorners(triangle), detector::filled, detector::fillLineType,
                       detector::fillShift);
    if (cv::countNonZero(filled & occupied) != 0) return false;
    occupied |= filled;
  }
  return true;
}

void checkEachTriangle(const TriangleList& triangles, cv::Size size) {
  for (const Triangle& triangle : triangles) {
    if (triangle.size() != 3) fail("a triangle without three corners: " + describe(triangles));
    for (const cv::Point2f& corner : triangle) {
      if (!isWholePixelInside(corner, size)) {
        fail("a corner off the pixel grid or outside the image: " + describe(triangles));
      }
    }
    if (!(area(triangle) > detector::minimumArea))
      fail("a triangle too small: " + describe(triangles));
  }
  if (!noneOverlap(triangles, size)) fail("overlapping triangles: " + describe(triangles));
}

void requireSame(const TriangleList& actual, const TriangleList& expected, const char* what) {
  if (actual == expected) return;
  fail(std::string(what) + "\n  expected: " + describe(expected) +
       "\n  actual:   " + describe(actual));
}

}  // namespace
}  // namespace quorvane::fuzz

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // One thread: the machine's other cores stay free, and a run is reproducible.
  cv::setNumThreads(0);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorvane;
  using namespace quorvane::fuzz;
  ByteReader reader({data, size});
  const ImageInMemory input = readImage(reader);
  const Bytes before = input.memory;

  // Stale content: the call must replace it, not add to it.
  TriangleList found{{{1, 2}, {3, 4}, {5, 6}}};
  detectTriangles(input.image, found);
  require(input.memory == before, "the detector wrote into its image or past its rows");
  checkEachTriangle(found, input.image.size());

  TriangleList again{found};
  detectTriangles(input.image, again);
  requireSame(again, found, "a second call on the same image gave another list");

  if (input.image.total() > maxComparedPixels) return 0;
  TriangleList fromCopy;
  detectTriangles(input.image.clone(), fromCopy);
  requireSame(fromCopy, found, "a continuous copy of the image gave another list");

  TriangleList reference;
  reference::detectTriangles(input.image, reference);
  requireSame(found, reference, "the straightforward pipeline gave another list");
  return 0;
}
