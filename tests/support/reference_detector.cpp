#include "support/reference_detector.h"

#include <array>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <vector>

namespace quorvane::reference {
namespace {

// Edge-preserving smoothing: a small neighbourhood, strong colour tolerance.
constexpr int filterDiameter = 2;
constexpr double filterColourSigma = 100.0;
constexpr double filterSpaceSigma = 2.0;
constexpr int filterBorder = cv::BORDER_DEFAULT;

// Only hard, high-contrast edges count: what a drawn triangle has and anti-aliased text lacks.
constexpr double cannyLowThreshold = 230.0;
constexpr double cannyHighThreshold = 250.0;
constexpr int cannyAperture = 3;
constexpr bool cannyL2Gradient = false;

// Every contour at every depth: a triangle's outline gives an outer and an inner border,
// and the overlap rule below keeps only the first.
constexpr int contourMode = cv::RETR_TREE;
constexpr int contourMethod = cv::CHAIN_APPROX_TC89_L1;

// A coarse tolerance, so that only strongly three-cornered shapes come out with three points.
constexpr double approximationFraction = 0.2;
constexpr bool closedCurves = true;
constexpr std::size_t cornersRequired = 3;
constexpr double minimumArea = 1200.0;

constexpr int fillLineType = cv::LINE_8;
constexpr int fillShift = 0;
const cv::Scalar filled{255, 0, 0, 0};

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
  cv::Mat edgeMask = edgeMaskOf(image);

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
