#pragma once

// The detector written out step by step, each operation over the whole image: what the
// program's faster detector must match exactly, triangle for triangle and vertex for vertex.

#include <opencv2/core/mat.hpp>

#include "track/triangle.h"

namespace quorvane::reference {

void detectTriangles(cv::Mat image, TriangleList& triangles);

// Steps 2 to 5 alone: non-zero where Canny finds an edge in a plane of the filtered image.
cv::Mat edgeMask(const cv::Mat& image);

}  // namespace quorvane::reference
