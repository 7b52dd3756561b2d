#pragma once

#include <opencv2/core/mat.hpp>

namespace quorvane::bench {

// A desktop-like capture: white outside a foreground window of `windowSize` (the whole screen
// when it is as large), with a title bar, lines of text, a toolbar and a few triangles.
cv::Mat desktopScreen(cv::Size screenSize, cv::Size windowSize, unsigned seed = 1);

// A terminal filling the screen: lines of small dark text on white, 15 pixels apart, as a
// shell shows a listing, starting at line `firstLine` of an endless seeded text; a block
// cursor at the start of the last line when `cursor`.
cv::Mat terminalScreen(cv::Size screenSize, int firstLine = 0, bool cursor = false,
                       unsigned seed = 1);

// Where terminalScreen draws its cursor.
cv::Rect terminalCursor(cv::Size screenSize);

}  // namespace quorvane::bench
