// What the test under Wine asks of the Windows side, one command per run:
//
//   probe wait-window CLASS SECONDS   waits until a visible window of that class exists
//   probe focus                       the classes of the foreground window and of the window
//                                     with the keyboard focus in its thread
//   probe centres                     where the test window's triangles have their centroids
//   probe window-at X Y               the class of the top-level window that gets a click there
//   probe show-triangles 0|1          makes the test window hide or show its triangles
//   probe overlay                     whether Quorvane's overlay is exactly as the program
//                                     makes it: its styles, its colour key, its class, shown
//                                     over the whole screen
//   probe quit                        posts WM_QUIT to the thread of Quorvane's overlay window
//   probe judge SCREENSHOT covered|bare|blank|any
//                                     whether a screenshot of the whole screen shows a
//                                     picture on each of the test window's triangles
//                                     (covered), the triangles as drawn (bare), neither
//                                     pictures nor triangles (blank) or any of these (any),
//                                     and nothing else of the picture, with the test window's
//                                     white and the black desktop seen through the overlay
//
// Exit code 0 when the command did what it says or the screenshot is as expected, 1 if not,
// 2 for a wrong command line.

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "support/picture_ink.h"
#include "test_scene.h"

namespace {

using namespace quorvane::wine;
using quorvane::test::pictureInk;

std::wstring wide(const char* text) {
  return std::wstring(text, text + std::char_traits<char>::length(text));
}

std::string shown(unsigned long long value, bool isNumber) {
  char text[24];
  std::snprintf(text, sizeof(text), isNumber ? "%lld" : "%#llx", static_cast<long long>(value));
  return text;
}

std::string className(HWND window) {
  if (window == nullptr) return "(none)";
  wchar_t name[256] = L"";
  GetClassNameW(window, name, 256);
  std::string narrow;
  for (const wchar_t* c = name; *c != L'\0'; ++c) narrow += static_cast<char>(*c);
  return narrow;
}

int waitWindow(const char* windowClass, double seconds) {
  const DWORD start = GetTickCount();
  while (GetTickCount() - start < seconds * 1000) {
    const HWND window = FindWindowW(wide(windowClass).c_str(), nullptr);
    if (window != nullptr && IsWindowVisible(window)) return 0;
    Sleep(100);
  }
  std::printf("no visible window of class %s after %.0f s\n", windowClass, seconds);
  return 1;
}

// The test window's triangles on the screen, from where the window lies now.
std::vector<std::vector<cv::Point>> trianglesOnScreen(HWND window) {
  POINT origin{0, 0};
  ClientToScreen(window, &origin);
  std::vector<std::vector<cv::Point>> result;
  for (const Corners& corners : triangles) {
    std::vector<cv::Point>& onScreen = result.emplace_back();
    for (const POINT& corner : corners)
      onScreen.emplace_back(corner.x + origin.x, corner.y + origin.y);
  }
  return result;
}

int centres() {
  const HWND window = FindWindowW(testWindowClass, nullptr);
  if (window == nullptr) return 1;
  for (const std::vector<cv::Point>& corners : trianglesOnScreen(window)) {
    std::printf("%d %d\n", (corners[0].x + corners[1].x + corners[2].x) / 3,
                (corners[0].y + corners[1].y + corners[2].y) / 3);
  }
  return 0;
}

int windowAt(int x, int y) {
  const HWND window = WindowFromPoint(POINT{x, y});
  std::printf("%s\n",
              className(window == nullptr ? nullptr : GetAncestor(window, GA_ROOT)).c_str());
  return window == nullptr ? 1 : 0;
}

int showTriangles(bool shown) {
  const HWND window = FindWindowW(testWindowClass, nullptr);
  if (window == nullptr) return 1;
  SendMessageW(window, showTriangleMessage, shown ? 1 : 0, 0);
  return 0;
}

// One property of the overlay window as made, against the value the program sets.
struct Property {
  const char* name;
  unsigned long long expected;
  unsigned long long actual;
  bool isNumber = false;  // printed in decimal; flags and colours in hexadecimal
};

// Every property exactly, not only the bits the program relies on: a stray style bit changes
// how Windows treats the window (activation, the taskbar, painting).
int overlay() {
  const HWND window = FindWindowW(overlayWindowClass, nullptr);
  if (window == nullptr) {
    std::printf("no overlay window\n");
    return 1;
  }
  COLORREF key = 0;
  BYTE alpha = 0;
  DWORD layeredFlags = 0;
  if (!GetLayeredWindowAttributes(window, &key, &alpha, &layeredFlags)) layeredFlags = ~0u;
  RECT area{};
  GetWindowRect(window, &area);
  // Windows gives every top-level window WS_CLIPSIBLINGS whatever it was created with.
  const Property properties[] = {
      {"extended style", WS_EX_LAYERED | WS_EX_TOOLWINDOW | WS_EX_TRANSPARENT | WS_EX_TOPMOST,
       static_cast<unsigned long long>(GetWindowLongPtrW(window, GWL_EXSTYLE))},
      {"style", WS_POPUP | WS_VISIBLE | WS_CLIPSIBLINGS,
       static_cast<unsigned long long>(GetWindowLongPtrW(window, GWL_STYLE))},
      {"colour key", RGB(255, 255, 255), key},
      {"layered flags", LWA_COLORKEY, layeredFlags},
      {"class style", 0, static_cast<unsigned long long>(GetClassLongPtrW(window, GCL_STYLE))},
      {"left", 0, static_cast<unsigned long long>(area.left), true},
      {"top", 0, static_cast<unsigned long long>(area.top), true},
      {"right", static_cast<unsigned long long>(GetSystemMetrics(SM_CXSCREEN)),
       static_cast<unsigned long long>(area.right), true},
      {"bottom", static_cast<unsigned long long>(GetSystemMetrics(SM_CYSCREEN)),
       static_cast<unsigned long long>(area.bottom), true},
  };
  bool asMade = true;
  for (const Property& property : properties) {
    const bool same = property.actual == property.expected;
    std::printf(
        "overlay %-14s %s%s\n", property.name, shown(property.actual, property.isNumber).c_str(),
        same ? "" : (" but should be " + shown(property.expected, property.isNumber)).c_str());
    asMade = asMade && same;
  }
  return asMade ? 0 : 1;
}

// The foreground window and, in its thread, the window with the keyboard focus.
int focus() {
  const HWND foreground = GetForegroundWindow();
  GUITHREADINFO thread{};
  thread.cbSize = sizeof(thread);
  const bool known = foreground != nullptr &&
                     GetGUIThreadInfo(GetWindowThreadProcessId(foreground, nullptr), &thread);
  std::printf("%s %s\n", className(foreground).c_str(),
              className(known ? thread.hwndFocus : nullptr).c_str());
  return 0;
}

int quit() {
  const HWND overlay = FindWindowW(overlayWindowClass, nullptr);
  if (overlay == nullptr) {
    std::printf("no overlay window\n");
    return 1;
  }
  const DWORD thread = GetWindowThreadProcessId(overlay, nullptr);
  return PostThreadMessageW(thread, WM_QUIT, 0, 0) ? 0 : 1;
}

cv::Mat triangleMask(cv::Size size, const std::vector<cv::Point>& corners, int grow) {
  cv::Mat mask = cv::Mat::zeros(size, CV_8U);
  cv::fillConvexPoly(mask, corners, cv::Scalar(255));
  if (grow > 0) cv::dilate(mask, mask, cv::Mat(), cv::Point(-1, -1), grow);
  if (grow < 0) cv::erode(mask, mask, cv::Mat(), cv::Point(-1, -1), -grow);
  return mask;
}

cv::Mat rectangleMask(cv::Size size, const RECT& area) {
  cv::Mat mask = cv::Mat::zeros(size, CV_8U);
  cv::rectangle(mask, cv::Rect(area.left, area.top, area.right - area.left, area.bottom - area.top),
                cv::Scalar(255), cv::FILLED);
  return mask;
}

double fraction(const cv::Mat& selected, const cv::Mat& within) {
  const int all = cv::countNonZero(within);
  return all == 0 ? 0.0 : static_cast<double>(cv::countNonZero(selected & within)) / all;
}

enum class Triangle { covered, bare, blank, any };

int judge(const char* screenshot, Triangle expectation) {
  const cv::Mat screen = cv::imread(screenshot, cv::IMREAD_COLOR);
  const HWND window = FindWindowW(testWindowClass, nullptr);
  if (screen.empty() || window == nullptr) {
    std::printf("cannot read %s or find the test window\n", screenshot);
    return 1;
  }
  POINT origin{0, 0};
  ClientToScreen(window, &origin);
  RECT client, frame;
  GetClientRect(window, &client);
  OffsetRect(&client, origin.x, origin.y);
  GetWindowRect(window, &frame);

  const cv::Mat ink = pictureInk(screen);
  cv::Mat white;
  cv::inRange(screen, cv::Scalar(255, 255, 255), cv::Scalar(255, 255, 255), white);
  cv::Mat nearTriangles = cv::Mat::zeros(screen.size(), CV_8U);
  bool expected = true;
  for (const std::vector<cv::Point>& corners : trianglesOnScreen(window)) {
    const cv::Mat inside = triangleMask(screen.size(), corners, -6);
    nearTriangles |= triangleMask(screen.size(), corners, 4);
    const double inkInside = fraction(ink, inside);
    const double darkInside = fraction(~ink & ~white, inside);
    const double whiteInside = fraction(white, inside);
    std::printf("inside the triangle at %d,%d: ink %.3f, dark %.3f, white %.3f\n", corners[0].x,
                corners[0].y, inkInside, darkInside, whiteInside);
    if (expectation == Triangle::covered) expected = expected && inkInside > 0.5;
    if (expectation == Triangle::bare) expected = expected && inkInside < 0.01 && darkInside > 0.99;
    if (expectation == Triangle::blank)
      expected = expected && inkInside < 0.01 && whiteInside > 0.99;
  }
  const cv::Mat clientElsewhere = rectangleMask(screen.size(), client) & ~nearTriangles;
  const cv::Mat desktop = ~rectangleMask(screen.size(), frame);
  const int strayInk = cv::countNonZero(ink & ~nearTriangles);
  const double windowWhite = fraction(white, clientElsewhere);
  const double desktopWhite = fraction(white, desktop);
  std::printf("elsewhere: ink %d pixels, window white %.3f, desktop white %.3f\n", strayInk,
              windowWhite, desktopWhite);
  expected = expected && strayInk < 20 && windowWhite > 0.99 && desktopWhite < 0.01;
  return expected ? 0 : 1;
}

int usage() {
  std::fputs(
      "usage: probe wait-window CLASS SECONDS | foreground | focus | centres | "
      "window-at X Y | show-triangles 0|1 | overlay | quit | "
      "judge SCREENSHOT covered|bare|blank|any\n",
      stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  const std::string command = arguments.empty() ? "" : arguments[0];
  const std::size_t count = arguments.size();
  if (command == "wait-window" && count == 3)
    return waitWindow(arguments[1].c_str(), std::atof(arguments[2].c_str()));
  if (command == "focus" && count == 1) return focus();
  if (command == "centres" && count == 1) return centres();
  if (command == "window-at" && count == 3)
    return windowAt(std::atoi(arguments[1].c_str()), std::atoi(arguments[2].c_str()));
  if (command == "show-triangles" && count == 2) return showTriangles(arguments[1] == "1");
  if (command == "overlay" && count == 1) return overlay();
  if (command == "quit" && count == 1) return quit();
  if (command == "judge" && count == 3) {
    const std::string& expectation = arguments[2];
    if (expectation == "covered") return judge(arguments[1].c_str(), Triangle::covered);
    if (expectation == "bare") return judge(arguments[1].c_str(), Triangle::bare);
    if (expectation == "blank") return judge(arguments[1].c_str(), Triangle::blank);
    if (expectation == "any") return judge(arguments[1].c_str(), Triangle::any);
  }
  return usage();
}
