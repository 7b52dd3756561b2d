// The detector over images of every size from 1x1 to 512x512 and every content, held as a
// view with bytes past each row. Besides not crashing, it must report only whole-pixel
// triangles inside the image, each larger than 1200 square pixels and none overlapping
// another; leave the image untouched; answer the same again, and the same for a continuous
// copy of the image; agree with the straightforward pipeline triangle for triangle; and, told
// of an edit of the image (a part redrawn, or moved as a scroll moves it), keep edges and
// triangles equal to those of a detection of the edited image afresh (the last three on
// images of up to 256x256 pixels).

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <span>
#include <sstream>
#include <string>
#include <vector>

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

// An edit of the image, described by the input's last bytes (which are pixels as well): a
// rectangle that moves by an offset, as a scrolled area does, or that takes a colour.
struct Edit {
  cv::Mat edited;
  std::vector<cv::Rect> changed;
  bool moved = false;
  detector::Move move;
};

Edit editOf(const cv::Mat& image, std::span<const std::uint8_t> data) {
  std::uint8_t parameters[8] = {};
  const std::size_t count = std::min<std::size_t>(8, data.size());
  std::copy(data.end() - static_cast<std::ptrdiff_t>(count), data.end(), parameters);
  const cv::Size size = image.size();
  const cv::Rect whole(0, 0, size.width, size.height);
  const cv::Rect area = cv::Rect(parameters[1] % size.width, parameters[2] % size.height,
                                 1 + parameters[3] % size.width, 1 + parameters[4] % size.height) &
                        whole;
  Edit edit{image.clone(), {}, false, {}};
  if (parameters[0] % 2 == 0) {
    edit.edited(area).setTo(cv::Scalar(parameters[5], parameters[6], parameters[7]));
    edit.changed.push_back(area);
    return edit;
  }
  const cv::Point offset((parameters[5] % 9) - 4, static_cast<std::int8_t>(parameters[6]) / 4);
  const cv::Rect landed = ((area - offset) & whole) + offset;
  if (landed.empty()) return edit;
  image(landed - offset).copyTo(edit.edited(landed));
  edit.moved = true;
  edit.move = {landed, offset};
  return edit;
}

void requireEdgesAsAfresh(const TriangleDetector& kept, const cv::Mat& image) {
  TriangleDetector afresh;
  TriangleList triangles;
  redetectTriangles(afresh, image, ImageChange{}, triangles);
  require(cv::countNonZero(kept.edges.states != afresh.edges.states) == 0,
          "an edit left the edges' states apart from a detection afresh");
  require(cv::countNonZero(kept.edges.large != afresh.edges.large) == 0,
          "an edit left the large edges apart from a detection afresh");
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

  TriangleDetector detector;
  TriangleList kept;
  redetectTriangles(detector, input.image, ImageChange{}, kept);
  const Edit edit = editOf(input.image, {data, size});
  redetectTriangles(detector, edit.edited,
                    ImageChange{false, edit.changed, edit.moved ? &edit.move : nullptr}, kept);
  TriangleList afresh;
  detectTriangles(edit.edited, afresh);
  requireSame(kept, afresh, "told of an edit, the detector gave another list than afresh");
  requireEdgesAsAfresh(detector, edit.edited);
  return 0;
}
