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

// The triangles the detector reports for `screen`.
TriangleList detected(const cv::Mat& screen);

// The unsigned area of a triangle.
double area(const Triangle& triangle);

}  // namespace quorvane::test
