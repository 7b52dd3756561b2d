#include "detect/detect_triangles.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "detect/detector_constants.h"

namespace quorvane {
namespace {

using namespace detector;

Triangle toTriangle(const std::vector<cv::Point>& corners) {
  Triangle triangle;
  cv::Mat(corners).convertTo(triangle, CV_32F);
  return triangle;
}

// A candidate's corners are points of its contour: it lies inside the contour's bounding box.
bool tooSmallForACandidate(const std::vector<cv::Point>& contour) {
  const cv::Rect bounds = cv::boundingRect(contour);
  return detector::tooSmallForACandidate(bounds.width, bounds.height);
}

// The candidate's filled pixels, as a mask over its bounding rectangle only.
cv::Mat candidateMaskOf(const std::vector<cv::Point>& polygon, const cv::Rect& bounds) {
  std::vector<cv::Point> local;
  for (const cv::Point& corner : polygon) local.push_back(corner - bounds.tl());
  cv::Mat mask = cv::Mat::zeros(bounds.size(), CV_8U);
  cv::fillConvexPoly(mask, local, filled, fillLineType, fillShift);
  return mask;
}

// Contours and candidates, steps 6 to 8, from the large edges alone: every contour runs along
// one 8-connected set of edge pixels and depends on no other, and everything nested in a set
// lies inside its bounding box, so the sets too small to give a candidate take only their own
// contours with them, and the others keep their points and their order.
void trianglesOfLargeEdges(const cv::Mat& large, TriangleList& triangles) {
  triangles.clear();
  const cv::Rect area = cv::boundingRect(large);
  if (area.empty()) return;

  // 6. Every contour of the edges, in the image's own coordinates.
  std::vector<std::vector<cv::Point>> contourList;
  cv::findContours(large(area), contourList, contourMode, contourMethod, area.tl());

  // 7-8. Each large three-cornered candidate is accepted unless it touches the pixels of an
  // earlier one; accepted or not, it then occupies its pixels. A candidate's corners are
  // points of its contour, so its pixels lie inside the edges' area and inside its own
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

void checkInput(const cv::Mat& image) {
  if (image.type() != CV_8UC3) {
    CV_Error(cv::Error::StsUnsupportedFormat, "detectTriangles needs an 8-bit 3-channel image");
  }
}

}  // namespace

void detectTriangles(cv::Mat image, TriangleList& triangles) {
  // 1. Nothing from an earlier call survives.
  triangles.clear();
  if (image.empty()) return;
  checkInput(image);
  TriangleDetector detector;
  redetectTriangles(detector, image, ImageChange{}, triangles);
}

void redetectTriangles(TriangleDetector& detector, const cv::Mat& image, const ImageChange& change,
                       TriangleList& triangles) {
  triangles.clear();
  if (image.empty()) {
    detector.started = false;
    return;
  }
  checkInput(image);
  // 2-5. The edges of the smoothed image, merged over the three colour planes, brought up to
  // date where the image changed.
  bool largeEdgesChanged = true;
  const cv::Rect whole(0, 0, image.cols, image.rows);
  if (!detector.started || detector.edges.size != image.size()) {
    detector::resetEdges(detector.edges, image.size());
    detector::updateEdges(detector.edges, image, std::span(&whole, 1));
    detector.started = true;
  } else if (change.everything) {
    // Every pixel may differ: the map of the last image, brought up to date over all of it,
    // is what a map made afresh would be, without clearing one first.
    detector::updateEdges(detector.edges, image, std::span(&whole, 1));
  } else {
    largeEdgesChanged = detector::updateEdges(detector.edges, image, change.changed, change.move);
  }
  // 6-8. The triangles depend on the large edges alone.
  if (largeEdgesChanged) trianglesOfLargeEdges(detector.edges.large, detector.lastImageTriangles);
  triangles = detector.lastImageTriangles;
}

}  // namespace quorvane
