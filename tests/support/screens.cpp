#include "support/screens.h"

#include <opencv2/imgproc.hpp>

#include "detect/detect_triangles.h"

namespace quorvane::test {

cv::Mat blankScreen(int width, int height) {
  return cv::Mat(height, width, CV_8UC3, white);
}

void fillTriangle(cv::Mat& screen, const std::vector<cv::Point>& corners,
                  const cv::Scalar& colour) {
  cv::fillConvexPoly(screen, corners, colour, cv::LINE_8);
}

TriangleList detected(const cv::Mat& screen) {
  TriangleList triangles;
  detectTriangles(screen, triangles);
  return triangles;
}

double area(const Triangle& triangle) {
  return cv::contourArea(triangle, false);
}

}  // namespace quorvane::test
