#include "support/reference_detector.h"

#include <array>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "detect/detector_constants.h"

namespace quorvane::reference {
namespace {

using namespace detector;

}  // namespace

cv::Mat edgeMask(const cv::Mat& image) {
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

namespace {

Triangle toTriangle(const std::vector<cv::Point>& corners) {
  Triangle triangle;
  cv::Mat(corners).convertTo(triangle, CV_32F);
  return triangle;
}

}  // namespace

void detectTriangles(cv::Mat image, TriangleList& triangles) {
  // 1. Nothing from an earlier call survives.
  triangles.clear();
  if (image.empty()) return;
  if (image.type() != CV_8UC3) {
    CV_Error(cv::Error::StsUnsupportedFormat, "detectTriangles needs an 8-bit 3-channel image");
  }

  // 2-5. Edges of the smoothed image, merged over the three colour planes.
  cv::Mat edgeMask = reference::edgeMask(image);

  // 6. Every contour of the edge mask (findContours may alter the mask; it is not used again).
  std::vector<std::vector<cv::Point>> contourList;
  cv::findContours(edgeMask, contourList, contourMode, contourMethod, cv::Point(0, 0));

  // 7-8. Each large three-cornered candidate is accepted unless it touches the pixels of an
  // earlier one; accepted or not, it then occupies its pixels.
  cv::Mat occupiedMask = cv::Mat::zeros(image.rows, image.cols, CV_8U);
  std::vector<cv::Point> candidatePolygon;
  for (const std::vector<cv::Point>& contour : contourList) {
    const double perimeter = cv::arcLength(contour, closedCurves);
    cv::approxPolyDP(contour, candidatePolygon, perimeter * approximationFraction, closedCurves);
    if (candidatePolygon.size() != cornersRequired) continue;
    if (!(cv::contourArea(candidatePolygon, false) > minimumArea)) continue;

    cv::Mat candidateMask = cv::Mat::zeros(image.rows, image.cols, CV_8U);
    cv::fillConvexPoly(candidateMask, candidatePolygon, filled, fillLineType, fillShift);
    const cv::Mat overlapMask = candidateMask & occupiedMask;
    if (cv::countNonZero(overlapMask) == 0) triangles.push_back(toTriangle(candidatePolygon));
    cv::bitwise_or(occupiedMask, candidateMask, occupiedMask);
  }
}

}  // namespace quorvane::reference
