#pragma once

// What the files of the Windows backend share. Nothing outside src/platform/win32 and the
// backend's own tests includes it.

#include <windows.h>

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

namespace quorvane::win32 {

// The whole screen's device context, taken once and kept: the device that memory surfaces
// are made compatible with.
HDC screenContext();

// Draws a window's whole image, frame included, into `dc`, with all of its content where the
// system can give it; false if the window drew nothing.
using PrintFunction = BOOL(WINAPI*)(HWND, HDC, UINT);
bool printWholeImage(HWND window, HDC dc, PrintFunction print = PrintWindow);

}  // namespace quorvane::win32

namespace quorvane::platform {

// A device context and, for memory surfaces, the bitmap selected into it. Pixel surfaces are
// 24-bit top-down DIB sections whose bits the core reads and writes directly; the overlay
// window's surface and the back buffer have no bits of their own to hand out.
struct Surface {
  HDC dc;
  HBITMAP bitmap;      // nullptr for the window's own context
  std::uint8_t* bits;  // nullptr unless a DIB section
  std::size_t stride;
  int width;
  int height;
  HWND window = nullptr;  // the window whose context this is; nullptr for memory surfaces
};

}  // namespace quorvane::platform
