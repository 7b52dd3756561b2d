#pragma once

// The detector's fixed parameters, one set for the detector itself and for everything that
// checks it against the straightforward pipeline. None of them is configurable.

#include <cstddef>
#include <opencv2/core/types.hpp>
#include <opencv2/imgproc.hpp>

namespace quorvane::detector {

// Edge-preserving smoothing: a small neighbourhood, strong colour tolerance.
inline constexpr int filterDiameter = 2;
inline constexpr double filterColourSigma = 100.0;
inline constexpr double filterSpaceSigma = 2.0;
inline constexpr int filterBorder = cv::BORDER_DEFAULT;

// Only hard, high-contrast edges count: what a drawn triangle has and anti-aliased text lacks.
inline constexpr double cannyLowThreshold = 230.0;
inline constexpr double cannyHighThreshold = 250.0;
inline constexpr int cannyAperture = 3;
inline constexpr bool cannyL2Gradient = false;

// Every contour at every depth: a triangle's outline gives an outer and an inner border,
// and the overlap rule keeps only the first.
inline constexpr int contourMode = cv::RETR_TREE;
inline constexpr int contourMethod = cv::CHAIN_APPROX_TC89_L1;

// A coarse tolerance, so that only strongly three-cornered shapes come out with three points.
inline constexpr double approximationFraction = 0.2;
inline constexpr bool closedCurves = true;
inline constexpr std::size_t cornersRequired = 3;
// A candidate's area must be strictly greater.
inline constexpr double minimumArea = 1200.0;

// How a candidate's pixels are filled for the overlap rule.
inline constexpr int fillLineType = cv::LINE_8;
inline constexpr int fillShift = 0;
inline const cv::Scalar filled{255, 0, 0, 0};

}  // namespace quorvane::detector
