#pragma once

#include <opencv2/core/mat.hpp>

namespace quorvane::bench {

// A desktop-like capture: white outside a foreground window of `windowSize` (the whole screen
// when it is as large), with a title bar, lines of text, a toolbar and a few triangles.
cv::Mat desktopScreen(cv::Size screenSize, cv::Size windowSize, unsigned seed = 1);

}  // namespace quorvane::bench
