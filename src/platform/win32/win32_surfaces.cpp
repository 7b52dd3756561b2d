// Surfaces as GDI device contexts. Pixel surfaces are DIB sections, so the core works on their
// bits in place while GDI blits from and to them.
//
// GDI batches drawing calls per thread, so a blit may not have reached a DIB's bits when the
// call returns, and bits written by the CPU must not be overtaken by a blit still queued.
// GdiFlush() at each hand-over keeps the two in order.

#include <algorithm>
#include <stdexcept>
#include <string>

#include "platform/win32/win32_backend.h"

namespace quorvane::win32 {

HDC screenContext() {
  static const HDC screen = GetWindowDC(GetDesktopWindow());
  return screen;
}

}  // namespace quorvane::win32

namespace quorvane::platform {
namespace {

[[noreturn]] void failSurface(const char* what, int width, int height) {
  throw std::runtime_error(std::string("cannot make a ") + std::to_string(width) + "x" +
                           std::to_string(height) + " surface: " + what + " failed");
}

void checkSize(int width, int height) {
  if (width <= 0 || height <= 0)
    throw std::invalid_argument("a surface needs a positive width and height");
}

// A memory context with `bitmap` selected into it. Surfaces live until the process ends, so
// neither is ever deleted.
Surface* keepForever(HDC compatibleWith, HBITMAP bitmap, std::uint8_t* bits, std::size_t stride,
                     int width, int height) {
  const HDC dc = CreateCompatibleDC(compatibleWith);
  if (dc == nullptr) failSurface("CreateCompatibleDC", width, height);
  SelectObject(dc, bitmap);
  return new Surface{dc, bitmap, bits, stride, width, height};
}

// The part of a copy that lies on both surfaces.
struct Extent {
  int width;
  int height;
};

Extent commonExtent(const Surface& a, const Surface& b) {
  return {std::min(a.width, b.width), std::min(a.height, b.height)};
}

// The renderer draws on the overlay from its own thread. A system may hold a window's new
// pixels, and the see-through shape made from them, until the window's own thread next goes
// back to wait for messages (Wine does); that thread waits for nothing else, so without a
// message the overlay could keep showing what it held before, opaque, indefinitely. A null
// message does nothing but send the thread round once, after this thread's drawing has run.
void letWindowShowDrawing(const Surface& surface) {
  if (surface.window == nullptr) return;
  GdiFlush();
  PostMessageW(surface.window, WM_NULL, 0, 0);
}

}  // namespace

Surface* createPixelSurface(int width, int height) {
  checkSize(width, height);
  BITMAPINFO format{};
  format.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  format.bmiHeader.biWidth = width;
  format.bmiHeader.biHeight = -height;  // negative: the first row is the top one
  format.bmiHeader.biPlanes = 1;
  format.bmiHeader.biBitCount = 24;
  format.bmiHeader.biCompression = BI_RGB;
  void* bits = nullptr;
  const HBITMAP bitmap =
      CreateDIBSection(win32::screenContext(), &format, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (bitmap == nullptr || bits == nullptr) failSurface("CreateDIBSection", width, height);
  // DIB rows are padded to whole 32-bit words, exactly as rowStride says.
  return keepForever(win32::screenContext(), bitmap, static_cast<std::uint8_t*>(bits),
                     rowStride(width), width, height);
}

PixelMemory pixelMemory(Surface& surface) {
  return {surface.bits, surface.stride};
}

// A bitmap in the device's own format, which GDI copies to the window fastest.
Surface* createBackBuffer(Surface& compatibleWith, int width, int height) {
  checkSize(width, height);
  const HBITMAP bitmap = CreateCompatibleBitmap(compatibleWith.dc, width, height);
  if (bitmap == nullptr) failSurface("CreateCompatibleBitmap", width, height);
  return keepForever(compatibleWith.dc, bitmap, nullptr, 0, width, height);
}

void fillWhite(Surface& surface) {
  BitBlt(surface.dc, 0, 0, surface.width, surface.height, nullptr, 0, 0, WHITENESS);
  // The core may write into a DIB's bits next; the white must be there before it does.
  GdiFlush();
  letWindowShowDrawing(surface);
}

// The source may have just been written by the CPU (the warped picture). Flushing first runs
// any drawing still queued before the blit reads, so it reads exactly the bytes written.
void copyKeyed(Surface& destination, Surface& source) {
  const auto [width, height] = commonExtent(destination, source);
  GdiFlush();
  TransparentBlt(destination.dc, 0, 0, width, height, source.dc, 0, 0, width, height,
                 RGB(255, 255, 255));
  letWindowShowDrawing(destination);
}

void copyWhole(Surface& destination, Surface& source) {
  const auto [width, height] = commonExtent(destination, source);
  GdiFlush();
  BitBlt(destination.dc, 0, 0, width, height, source.dc, 0, 0, SRCCOPY);
  letWindowShowDrawing(destination);
}

// The overlay's own context, frame and all, drawn on by the renderer outside any WM_PAINT: the
// window has no painting of its own.
Surface* windowSurface(WindowHandle window) {
  const HDC dc = GetWindowDC(reinterpret_cast<HWND>(window));
  if (dc == nullptr) throw std::runtime_error("cannot draw on the overlay: GetWindowDC failed");
  RECT frame{};
  GetWindowRect(reinterpret_cast<HWND>(window), &frame);
  return new Surface{dc,
                     nullptr,
                     nullptr,
                     0,
                     frame.right - frame.left,
                     frame.bottom - frame.top,
                     reinterpret_cast<HWND>(window)};
}

// Shown without being activated: the window the user works in keeps the keyboard and stays
// the foreground window, the one the watcher captures.
void showWindow(WindowHandle window) {
  ShowWindow(reinterpret_cast<HWND>(window), SW_SHOWNA);
}

}  // namespace quorvane::platform
