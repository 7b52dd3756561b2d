#include "detect/detect_triangles.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <limits>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "detect/detector_constants.h"

namespace quorvane {
namespace {

using namespace detector;

cv::Mat edgeMaskOf(const cv::Mat& image) {
  cv::Mat filteredImage;
  cv::bilateralFilter(image, filteredImage, filterDiameter, filterColourSigma, filterSpaceSigma,
                      filterBorder);

  std::array<cv::Mat, 3> channelImages;
  cv::split(filteredImage, channelImages.data());

  cv::Mat edgeMask = cv::Mat::zeros(image.rows, image.cols, CV_8U);
  for (const cv::Mat& plane : channelImages) {
    cv::Mat channelEdges = cv::Mat::zeros(image.rows, image.cols, CV_8U);
    cv::Canny(plane, channelEdges, cannyLowThreshold, cannyHighThreshold, cannyAperture,
              cannyL2Gradient);
    cv::bitwise_or(edgeMask, channelEdges, edgeMask);
  }
  return edgeMask;
}

// Every pixel outside the content box is white, and a white neighbourhood gives the filter
// white, the gradient zero and Canny no edge. So the pipeline is run on the box grown by a
// margin wider than the filter, gradient and suppression reach together; where the box
// meets the image's edge, the image's edge stays the edge.
constexpr int whiteMargin = 8;

Triangle toTriangle(const std::vector<cv::Point>& corners) {
  Triangle triangle;
  cv::Mat(corners).convertTo(triangle, CV_32F);
  return triangle;
}

bool rowIsWhite(const std::uint8_t* row, const std::uint8_t* white, int bytes) {
  return std::memcmp(row, white, bytes) == 0;
}

// The smallest rectangle holding every pixel that is not pure white; empty when none is.
cv::Rect contentBounds(const cv::Mat& image) {
  const int rowBytes = image.cols * 3;
  const std::vector<std::uint8_t> white(rowBytes, 255);
  int top = 0;
  while (top < image.rows && rowIsWhite(image.ptr(top), white.data(), rowBytes)) ++top;
  if (top == image.rows) return {};
  int bottom = image.rows - 1;
  while (rowIsWhite(image.ptr(bottom), white.data(), rowBytes)) --bottom;

  // The left and right bounds only ever move outwards, so each row needs only a check of
  // what lies beyond the bounds found so far.
  int left = rowBytes;
  int right = 0;
  for (int y = top; y <= bottom; ++y) {
    const std::uint8_t* row = image.ptr(y);
    if (!rowIsWhite(row, white.data(), left)) {
      left = static_cast<int>(
          std::find_if(row, row + left, [](std::uint8_t b) { return b != 255; }) - row);
    }
    if (!rowIsWhite(row + right, white.data(), rowBytes - right)) {
      const auto last = std::find_if(std::make_reverse_iterator(row + rowBytes),
                                     std::make_reverse_iterator(row + right),
                                     [](std::uint8_t b) { return b != 255; });
      right = static_cast<int>(last.base() - row);
    }
  }
  return cv::Rect(cv::Point(left / 3, top), cv::Point((right + 2) / 3, bottom + 1));
}

cv::Rect workingArea(const cv::Mat& image) {
  const cv::Rect content = contentBounds(image);
  if (content.empty()) return {};
  const cv::Rect grown(content.x - whiteMargin, content.y - whiteMargin,
                       content.width + 2 * whiteMargin, content.height + 2 * whiteMargin);
  return grown & cv::Rect(0, 0, image.cols, image.rows);
}

// A candidate's corners are points of its contour, so the candidate lies inside the contour's
// bounding rectangle, and no triangle there is larger than half of it between the outermost
// pixel centres.
bool tooSmallForACandidate(int width, int height) {
  const double largestTriangle = (width - 1.0) * (height - 1.0) / 2.0;
  return !(largestTriangle > minimumArea);
}

bool tooSmallForACandidate(const std::vector<cv::Point>& contour) {
  const cv::Rect bounds = cv::boundingRect(contour);
  return tooSmallForACandidate(bounds.width, bounds.height);
}

// Most edges of a screen are glyphs, far too small to ever give a candidate, and tracing
// their contours is most of the detector's work. Every contour, outer or hole, runs along
// the pixels of one 8-connected set of edge pixels and depends on no other, and everything
// nested in a set lies inside its bounding rectangle. So the sets whose rectangle is too small
// can go before tracing: they take only their own contours with them, and the others keep
// their points and their order.
struct Extent {
  int left = std::numeric_limits<int>::max();
  int right = -1;
  int top = -1;
  int bottom = -1;
};

// The bounding rectangle of each labelled set; the labelling's own statistics would also sum
// areas and centroids, which cost more than the labelling itself.
std::vector<Extent> extentsOf(const cv::Mat& labels, int count) {
  std::vector<Extent> extents(static_cast<std::size_t>(count));
  for (int y = 0; y < labels.rows; ++y) {
    const int* label = labels.ptr<int>(y);
    for (int x = 0; x < labels.cols; ++x) {
      if (label[x] == 0) continue;
      Extent& extent = extents[static_cast<std::size_t>(label[x])];
      extent.left = std::min(extent.left, x);
      extent.right = std::max(extent.right, x);
      if (extent.top < 0) extent.top = y;
      extent.bottom = y;
    }
  }
  return extents;
}

void dropEdgesTooSmallForACandidate(cv::Mat& edgeMask) {
  cv::Mat labels;
  const int count = cv::connectedComponents(edgeMask, labels, 8, CV_32S);
  const std::vector<Extent> extents = extentsOf(labels, count);
  std::vector<std::uint8_t> kept(static_cast<std::size_t>(count), 0);
  bool anyDropped = false;
  for (std::size_t label = 1; label < extents.size(); ++label) {
    const Extent& extent = extents[label];
    const bool small =
        tooSmallForACandidate(extent.right - extent.left + 1, extent.bottom - extent.top + 1);
    kept[label] = small ? 0 : 255;
    anyDropped |= small;
  }
  if (!anyDropped) return;
  for (int y = 0; y < edgeMask.rows; ++y) {
    std::uint8_t* edges = edgeMask.ptr<std::uint8_t>(y);
    const int* label = labels.ptr<int>(y);
    for (int x = 0; x < edgeMask.cols; ++x) {
      if (label[x] != 0) edges[x] = kept[static_cast<std::size_t>(label[x])];
    }
  }
}

// The candidate's filled pixels, as a mask over its bounding rectangle only.
cv::Mat candidateMaskOf(const std::vector<cv::Point>& polygon, const cv::Rect& bounds) {
  std::vector<cv::Point> local;
  for (const cv::Point& corner : polygon) local.push_back(corner - bounds.tl());
  cv::Mat mask = cv::Mat::zeros(bounds.size(), CV_8U);
  cv::fillConvexPoly(mask, local, filled, fillLineType, fillShift);
  return mask;
}

}  // namespace

void detectTriangles(cv::Mat image, TriangleList& triangles) {
  // 1. Nothing from an earlier call survives.
  triangles.clear();
  if (image.empty()) return;
  if (image.type() != CV_8UC3) {
    CV_Error(cv::Error::StsUnsupportedFormat, "detectTriangles needs an 8-bit 3-channel image");
  }
  const cv::Rect area = workingArea(image);
  if (area.empty()) return;  // all white: no edge, so no contour

  // 2-5. Edges of the smoothed image, merged over the three colour planes.
  cv::Mat edgeMask = edgeMaskOf(image(area));
  dropEdgesTooSmallForACandidate(edgeMask);

  // 6. Every contour of the edge mask, in the image's own coordinates.
  std::vector<std::vector<cv::Point>> contourList;
  cv::findContours(edgeMask, contourList, contourMode, contourMethod, area.tl());

  // 7-8. Each large three-cornered candidate is accepted unless it touches the pixels of an
  // earlier one; accepted or not, it then occupies its pixels. A candidate's corners are
  // points of its contour, so its pixels lie inside the working area and inside its own
  // bounding rectangle: the masks are compared and merged there alone.
  cv::Mat occupiedMask = cv::Mat::zeros(area.size(), CV_8U);
  std::vector<cv::Point> candidatePolygon;
  for (const std::vector<cv::Point>& contour : contourList) {
    if (tooSmallForACandidate(contour)) continue;
    const double perimeter = cv::arcLength(contour, closedCurves);
    cv::approxPolyDP(contour, candidatePolygon, perimeter * approximationFraction, closedCurves);
    if (candidatePolygon.size() != cornersRequired) continue;
    if (!(cv::contourArea(candidatePolygon, false) > minimumArea)) continue;

    const cv::Rect bounds = cv::boundingRect(candidatePolygon);
    const cv::Mat candidateMask = candidateMaskOf(candidatePolygon, bounds);
    cv::Mat occupied = occupiedMask(bounds - area.tl());
    if (cv::countNonZero(candidateMask & occupied) == 0) {
      triangles.push_back(toTriangle(candidatePolygon));
    }
    cv::bitwise_or(occupied, candidateMask, occupied);
  }
}

}  // namespace quorvane
