#pragma once

// What the overlay shows, judged from its pixels alone.

#include <gtest/gtest.h>

#include <opencv2/core/mat.hpp>

#include "track/triangle.h"

namespace quorvane::test {

int nonWhitePixels(const cv::Mat& image);

// The overlay shows a picture on each of `triangles` (its middle is drawn) and nothing
// elsewhere: every drawn pixel lies on one of them or right at its edge.
testing::AssertionResult showsExactly(const cv::Mat& overlay, const TriangleList& triangles);

}  // namespace quorvane::test
