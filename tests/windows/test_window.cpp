// The test scene's window: the triangle on white, for Quorvane to find.
//
// It draws the same picture for WM_PAINT and for WM_PRINTCLIENT: PrintWindow, which Quorvane
// captures with, asks for the latter.

#include <cstddef>
#include <cstdint>

#include "test_scene.h"

namespace quorvane::wine {
namespace {

constexpr int sceneWidth = clientArea.right - clientArea.left;
constexpr int sceneHeight = clientArea.bottom - clientArea.top;
constexpr int samplesPerSide = 4;

// Which side of the edge from a to b the point lies on.
double side(POINT a, POINT b, double x, double y) {
  return (b.x - a.x) * (y - a.y) - (b.y - a.y) * (x - a.x);
}

bool insideTriangle(const Corners& corners, double x, double y) {
  const double first = side(corners[0], corners[1], x, y);
  const double second = side(corners[1], corners[2], x, y);
  const double third = side(corners[2], corners[0], x, y);
  return (first >= 0 && second >= 0 && third >= 0) || (first <= 0 && second <= 0 && third <= 0);
}

bool insideAnyTriangle(double x, double y) {
  for (const Corners& corners : triangles) {
    if (insideTriangle(corners, x, y)) return true;
  }
  return false;
}

std::uint8_t blend(int covered, int background, int shape) {
  constexpr int samples = samplesPerSide * samplesPerSide;
  return static_cast<std::uint8_t>((background * (samples - covered) + shape * covered) / samples);
}

// The scene, with the edges smoothed the way programs draw shapes today (GDI's Polygon draws
// them hard-stepped): each pixel is covered by the share of its samples inside a triangle.
HDC makeScene() {
  BITMAPINFO format{};
  format.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  format.bmiHeader.biWidth = sceneWidth;
  format.bmiHeader.biHeight = -sceneHeight;
  format.bmiHeader.biPlanes = 1;
  format.bmiHeader.biBitCount = 24;
  format.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  const HBITMAP bitmap = CreateDIBSection(nullptr, &format, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (bitmap == nullptr) return nullptr;
  const std::size_t stride = (static_cast<std::size_t>(sceneWidth) * 3 + 3) & ~std::size_t{3};
  for (int y = 0; y < sceneHeight; ++y) {
    std::uint8_t* pixel = static_cast<std::uint8_t*>(bits) + y * stride;
    for (int x = 0; x < sceneWidth; ++x, pixel += 3) {
      int covered = 0;
      for (int sy = 0; sy < samplesPerSide; ++sy) {
        for (int sx = 0; sx < samplesPerSide; ++sx) {
          covered +=
              insideAnyTriangle(x + (sx + 0.5) / samplesPerSide, y + (sy + 0.5) / samplesPerSide);
        }
      }
      pixel[0] = blend(covered, 255, GetBValue(triangleColour));
      pixel[1] = blend(covered, 255, GetGValue(triangleColour));
      pixel[2] = blend(covered, 255, GetRValue(triangleColour));
    }
  }
  const HDC scene = CreateCompatibleDC(nullptr);
  SelectObject(scene, bitmap);
  return scene;
}

HDC scene = nullptr;
bool trianglesShown = true;

void drawScene(HDC dc) {
  if (trianglesShown) {
    BitBlt(dc, 0, 0, sceneWidth, sceneHeight, scene, 0, 0, SRCCOPY);
  } else {
    PatBlt(dc, 0, 0, sceneWidth, sceneHeight, WHITENESS);
  }
}

LRESULT CALLBACK windowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_PAINT: {
      PAINTSTRUCT paint;
      const HDC dc = BeginPaint(window, &paint);
      drawScene(dc);
      EndPaint(window, &paint);
      return 0;
    }
    case WM_PRINTCLIENT:
      drawScene(reinterpret_cast<HDC>(wParam));
      return 0;
    case WM_ERASEBKGND:
      return 1;  // WM_PAINT covers every pixel
    case showTriangleMessage:
      trianglesShown = wParam != 0;
      InvalidateRect(window, nullptr, FALSE);
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcW(window, message, wParam, lParam);
  }
}

}  // namespace

int runTestWindow(HANDLE shown) {
  scene = makeScene();
  if (scene == nullptr) return 1;
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  WNDCLASSEXW windowClass{};
  windowClass.cbSize = sizeof(windowClass);
  windowClass.lpfnWndProc = windowProcedure;
  windowClass.hInstance = instance;
  windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  windowClass.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
  windowClass.lpszClassName = testWindowClass;
  if (!RegisterClassExW(&windowClass)) return 1;

  // No frame: Wine's PrintWindow leaves the frame undrawn and puts the client area at the
  // window's corner, so only a window that is all client area is captured where it lies.
  const HWND window =
      CreateWindowExW(0, testWindowClass, L"Quorvane test window", WS_POPUP, clientArea.left,
                      clientArea.top, clientArea.right - clientArea.left,
                      clientArea.bottom - clientArea.top, nullptr, nullptr, instance, nullptr);
  if (window == nullptr) return 1;
  ShowWindow(window, SW_SHOW);
  UpdateWindow(window);
  SetForegroundWindow(window);
  if (shown != nullptr) SetEvent(shown);

  MSG message;
  while (GetMessageW(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageW(&message);
  }
  return 0;
}

}  // namespace quorvane::wine
