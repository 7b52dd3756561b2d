#pragma once

// Small screens drawn by the tests themselves.

#include <opencv2/core/mat.hpp>
#include <vector>

#include "track/triangle.h"

namespace quorvane::test {

const cv::Scalar white{255, 255, 255};
const cv::Scalar black{0, 0, 0};

cv::Mat blankScreen(int width, int height);
void fillTriangle(cv::Mat& screen, const std::vector<cv::Point>& corners,
                  const cv::Scalar& colour = black);

// A seeded random capture: a white screen of random size with, mostly, a window on it (title
// bar, text, noise, rectangles) and triangles of every size, outlined or filled, overlapping,
// near the area threshold and reaching past the edges; now and then a lone near-white pixel
// far from the rest, an empty screen, or content right at the screen's edges.
cv::Mat randomScreen(unsigned seed);

// The triangles the detector reports for `screen`.
TriangleList detected(const cv::Mat& screen);

// The unsigned area of a triangle.
double area(const Triangle& triangle);

}  // namespace quorvane::test
