/*
 * Paints synthetic screens as 8-bit three-channel images from seeded generators, so equal
 * arguments give equal pictures. One entry point centres a window on white and hands the helpers a
 * view of the screen's pixels, so they draw in window coordinates and share one random sequence.
 * The other prints numbered lines whose content depends only on number, seed and column count, so
 * calls with neighbouring first lines look like a scroll. The cursor's place has its own function,
 * used for the drawing and by callers that need the rectangle.
 */
#include "desktop_screen.h"

#include <opencv2/imgproc.hpp>
#include <random>
#include <string>
#include <vector>

namespace quorvane::bench {
namespace {

const cv::Scalar white{255, 255, 255};
const cv::Scalar ink{30, 30, 30};
const cv::Scalar titleBar{120, 80, 40};
const cv::Scalar panel{235, 235, 235};

// Advances the caller's generator, so the number of words picked here decides where the triangles
// drawn afterwards land.
void drawTextLines(cv::Mat& window, std::mt19937& random) {
  const std::string words[] = {"triangle", "window",  "overlay", "the",   "of",  "screen",
                               "42",       "capture", "detect",  "pixel", "and", "edge"};
  std::uniform_int_distribution<int> pick(0, std::size(words) - 1);
  for (int y = 90; y < window.rows - 10; y += 18) {
    std::string line;
    // Reckons 9 pixels to a character: a 1280-pixel window asks for at least 142. The last word
    // may overshoot, and putText clips it at the window's edge.
    while (line.size() < static_cast<std::size_t>(window.cols / 9))
      line += words[pick(random)] + " ";
    cv::putText(window, line, {20, y}, cv::FONT_HERSHEY_SIMPLEX, 0.45, ink, 1, cv::LINE_AA);
  }
}

void drawTriangles(cv::Mat& window, std::mt19937& random) {
  // A distribution's lower bound may not exceed its upper one, so the window must be at least 180
  // pixels wide and 240 high.
  std::uniform_int_distribution<int> x(40, window.cols - 140), y(100, window.rows - 140);
  for (int i = 0; i < 3; ++i) {
    const cv::Point apex(x(random), y(random));
    const std::vector<cv::Point> corners{apex, apex + cv::Point(-60, 100),
                                         apex + cv::Point(70, 100)};
    cv::fillConvexPoly(window, corners, cv::Scalar(0, 0, 200), cv::LINE_AA);
  }
}

}  // namespace

cv::Mat desktopScreen(cv::Size screenSize, cv::Size windowSize, unsigned seed) {
  std::mt19937 random(seed);
  cv::Mat screen(screenSize, CV_8UC3, white);
  const cv::Point origin((screenSize.width - windowSize.width) / 2,
                         (screenSize.height - windowSize.height) / 2);
  // A view, not a copy: drawing into it changes `screen`. The rectangle must lie within the
  // screen, so the window may not be larger.
  cv::Mat window = screen(cv::Rect(origin, windowSize));
  window.setTo(cv::Scalar(250, 250, 250));
  cv::rectangle(window, {0, 0}, {window.cols, 30}, titleBar, cv::FILLED);
  cv::putText(window, "Document - Editor", {10, 21}, cv::FONT_HERSHEY_SIMPLEX, 0.55, white, 1,
              cv::LINE_AA);
  cv::rectangle(window, {0, 30}, {window.cols, 64}, panel, cv::FILLED);
  for (int x = 8; x < window.cols - 30; x += 34) {
    cv::rectangle(window, {x, 36}, {x + 24, 58}, cv::Scalar(90, 140, 90), cv::FILLED, cv::LINE_AA);
  }
  drawTextLines(window, random);
  drawTriangles(window, random);
  cv::rectangle(window, {0, 0}, {window.cols - 1, window.rows - 1}, ink, 1);
  return screen;
}

namespace {

constexpr int lineHeight = 15;
constexpr int textTop = 4;

// Line `number` of an endless text, the same for every call: a listing's fields, ragged.
std::string terminalLine(int number, unsigned seed, int columns) {
  std::mt19937 random(seed * 7919u + static_cast<unsigned>(number));
  const std::string words[] = {
      "drwxr-xr-x",       "root", "4096", "Dec", "15", "12:41", "bin", "-rw-r--r--", "lib", "share",
      "x86_64-linux-gnu", "2>&1", "$"};
  std::uniform_int_distribution<int> pick(0, std::size(words) - 1);
  std::uniform_int_distribution<int> length(columns / 4, columns);
  std::string line;
  const auto wanted = static_cast<std::size_t>(length(random));
  while (line.size() < wanted) line += words[pick(random)] + " ";
  return line.substr(0, wanted);
}

}  // namespace

cv::Mat terminalScreen(cv::Size screenSize, int firstLine, bool cursor, unsigned seed) {
  cv::Mat screen(screenSize, CV_8UC3, white);
  const int columns = screenSize.width / 7;
  // Only rows that fit whole are drawn: at height 1080, row 70 ends at 1069 and row 71 would end
  // at 1084, so there are 71.
  for (int row = 0; textTop + (row + 1) * lineHeight <= screenSize.height; ++row) {
    cv::putText(screen, terminalLine(firstLine + row, seed, columns),
                {2, textTop + row * lineHeight + 11}, cv::FONT_HERSHEY_PLAIN, 0.85, ink, 1,
                cv::LINE_AA);
  }
  if (cursor) cv::rectangle(screen, terminalCursor(screenSize), ink, cv::FILLED);
  return screen;
}

cv::Rect terminalCursor(cv::Size screenSize) {
  // Must agree with terminalScreen's loop: 1076 / 15 gives the same 71 rows at height 1080, which
  // puts the cursor's top at 1054.
  const int rows = (screenSize.height - textTop) / lineHeight;
  return {2, textTop + (rows - 1) * lineHeight, 7, lineHeight};
}

}  // namespace quorvane::bench
