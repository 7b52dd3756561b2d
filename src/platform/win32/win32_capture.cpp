// The foreground window and its capture, on the watcher thread.
//
// PrintWindow asks the window to draw itself, frame included, into a bitmap of ours, so
// windows that cover it (the overlay's pictures among them) never show in the capture. Wine
// passes no device context to another process: there a window of another program prints
// nothing, and its capture stays white.

#include "platform/win32/win32_backend.h"

namespace quorvane::win32 {

// Windows whose content the compositor takes from GPU surfaces (browsers, most modern
// programs) print black or nothing unless asked for their full content; systems before
// Windows 8.1 refuse that flag, and print the rest with none.
bool printWholeImage(HWND window, HDC dc, PrintFunction print) {
  return print(window, dc, PW_RENDERFULLCONTENT) != 0 || print(window, dc, 0) != 0;
}

}  // namespace quorvane::win32

namespace quorvane::platform {
namespace {

// A window's own image: its frame on the screen and a memory context holding what it drew.
struct WindowImage {
  RECT frame{};
  HDC dc = nullptr;
  HBITMAP bitmap = nullptr;
  bool drawn = false;
};

WindowImage printWindow(HWND window, HDC compatibleWith) {
  WindowImage image;
  if (!GetWindowRect(window, &image.frame)) return image;  // gone since it was in front
  const int width = image.frame.right - image.frame.left;
  const int height = image.frame.bottom - image.frame.top;
  if (width <= 0 || height <= 0) return image;
  image.dc = CreateCompatibleDC(compatibleWith);
  image.bitmap = CreateCompatibleBitmap(compatibleWith, width, height);
  if (image.dc == nullptr || image.bitmap == nullptr) return image;
  SelectObject(image.dc, image.bitmap);
  // What the window leaves undrawn (a frame it does not paint for PrintWindow, as under Wine)
  // stays white, like the rest of the capture, instead of a new bitmap's black.
  BitBlt(image.dc, 0, 0, width, height, nullptr, 0, 0, WHITENESS);
  image.drawn = win32::printWholeImage(window, image.dc);
  return image;
}

void release(WindowImage& image) {
  if (image.dc != nullptr) DeleteDC(image.dc);  // first, so the bitmap is selected nowhere
  if (image.bitmap != nullptr) DeleteObject(image.bitmap);
}

}  // namespace

WindowHandle foregroundWindow() {
  return reinterpret_cast<WindowHandle>(GetForegroundWindow());
}

void captureForegroundWindow(WindowHandle window, Surface& surface) {
  WindowImage image;
  if (window != noWindow) image = printWindow(reinterpret_cast<HWND>(window), surface.dc);
  BitBlt(surface.dc, 0, 0, surface.width, surface.height, nullptr, 0, 0, WHITENESS);
  // At the window's screen position; GDI drops whatever falls outside the surface.
  if (image.drawn) {
    BitBlt(surface.dc, image.frame.left, image.frame.top, image.frame.right - image.frame.left,
           image.frame.bottom - image.frame.top, image.dc, 0, 0, SRCCOPY);
  }
  release(image);
  // The core reads the DIB's bits next.
  GdiFlush();
}

// GDI keeps no record of whether a window has drawn since it was last printed, so this
// desktop can never tell: the watcher compares the captures itself.
PendingChange pendingChange(WindowHandle, Surface&) {
  return {};
}

// Never called, since pendingChange reports no rectangles; a whole capture is what it asks.
void captureParts(WindowHandle window, Surface& surface, std::span<const Rect>) {
  captureForegroundWindow(window, surface);
}

}  // namespace quorvane::platform
