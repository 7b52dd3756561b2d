#pragma once

// What a screenshot shows of Quorvane's pictures, and the test images that give it triangles.

#include <opencv2/core/mat.hpp>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "support/picture_ink.h"
// After OpenCV, whose headers Xlib's macros would break, here and in every file including this.
#include "support/x11_desktop.h"

namespace quorvane::e2e {

using Corners = std::vector<cv::Point>;
using test::pictureInk;
using test::screenOrigin;

// Most of the triangle's inside is covered with the picture's ink.
bool covered(const cv::Mat& screen, const Corners& corners);

// Ink anywhere but on (or right at the edge of) these triangles.
int strayInk(const cv::Mat& screen, const std::vector<Corners>& triangles);

Corners shifted(const Corners& corners, cv::Point by);

// Black triangles on a plain background.
cv::Mat imageWith(const std::vector<Corners>& triangles, cv::Size size = {760, 400},
                  cv::Scalar background = cv::Scalar(255, 255, 255));

}  // namespace quorvane::e2e
