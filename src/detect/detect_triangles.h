#pragma once

#include <opencv2/core/mat.hpp>

#include "track/triangle.h"

namespace quorvane {

// Finds the non-overlapping triangles of more than 1200 square pixels that `image` shows and
// puts them into `triangles`, replacing what it held. The result depends on the pixels alone:
// equal images give equal lists, in the same order and vertex order.
//
// `image` must be 8-bit with three channels (blue, green, red); another type raises a
// cv::Exception, and an image without pixels gives an empty list. It is never written.
void detectTriangles(cv::Mat image, TriangleList& triangles);

}  // namespace quorvane
