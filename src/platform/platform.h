#pragma once

// Everything the core needs from a desktop. Each backend under src/platform/ implements these
// functions once; the program links exactly one backend. Nothing here names a window system.
//
// Surfaces are made once by the thread that uses them and live until the process ends.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace quorvane::platform {

// A top-level window of the desktop; noWindow when there is none.
using WindowHandle = std::uintptr_t;
inline constexpr WindowHandle noWindow = 0;

// A drawing surface, defined by the backend.
struct Surface;

// Pixels of a 24-bit surface: blue, green, red, first row at the top, rows `stride` apart.
struct PixelMemory {
  std::uint8_t* data;
  std::size_t stride;
};

// 3 × width bytes rounded up to a multiple of 4: the row stride of every 24-bit surface.
constexpr std::size_t rowStride(int width) {
  return (static_cast<std::size_t>(width) * 3 + 3) & ~std::size_t{3};
}

// Surfaces.
Surface* createPixelSurface(int width, int height);  // content undefined until first drawn
PixelMemory pixelMemory(Surface& surface);
Surface* createBackBuffer(Surface& compatibleWith, int width, int height);
void fillWhite(Surface& surface);
// The copies cover the part of the two surfaces that both have, from their top-left corners.
// Colour-keyed copy: an exactly white source pixel leaves the destination as it was; any
// other source pixel replaces the destination pixel at the same position.
void copyKeyed(Surface& destination, Surface& source);
void copyWhole(Surface& destination, Surface& source);

// A rectangle of pixels: of a surface, or inside a backend, of the screen.
struct Rect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool operator==(const Rect&) const = default;
};

// The foreground window and its capture. The capture fills the whole surface with white, then
// lays the window's own image, frame included, at its screen position; whatever lies outside
// the surface is dropped. Windows that cover it never appear.
WindowHandle foregroundWindow();
void captureForegroundWindow(WindowHandle window, Surface& surface);

// What capturing `window` into `surface` now would change on the surface, as far as the
// desktop knows: nothing at all (nothing was drawn, moved, resized, mapped or unmapped since
// the surface's last capture), nothing outside `rectangles`, or anything, whenever it cannot
// tell. Asking takes what the desktop knows: the caller captures next.
struct PendingChange {
  enum class Extent { nothing, rectangles, anything };
  Extent extent = Extent::anything;
  std::vector<Rect> rectangles;
};
PendingChange pendingChange(WindowHandle window, Surface& surface);
// Captures inside `rectangles` alone, where the surface then holds what a whole capture would
// give; elsewhere it keeps its pixels. Only after pendingChange reported these rectangles.
void captureParts(WindowHandle window, Surface& surface, std::span<const Rect> rectangles);

// The overlay window: its own drawing surface, and making it visible.
Surface* windowSurface(WindowHandle window);
void showWindow(WindowHandle window);

// Milliseconds from an arbitrary origin; wraps from 2^32 - 1 to 0.
std::uint32_t tickCount();
void pause(std::uint32_t milliseconds);

// The built-in sound: starting plays it from its beginning, cutting short a sound still
// playing; stopping silences it. Neither waits.
void startSound();
void stopSound();

// Resource identifiers carried inside the program.
inline constexpr std::string_view pictureResourceType = "PNG";
inline constexpr int pictureResourceId = 102;
inline constexpr std::string_view soundResourceType = "WAVE";
inline constexpr int soundResourceId = 101;

// The bytes of a resource built into the program; empty when there is no such resource.
std::span<const std::byte> findResource(std::string_view type, int id);

}  // namespace quorvane::platform
