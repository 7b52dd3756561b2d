#pragma once

// 24-bit surfaces held in process memory: every surface of a backend whose drawing happens in
// memory before it reaches the window system (X11), and of the in-memory desktop of the tests.
// This file implements the surface functions of platform.h for them; a backend adds only its
// window surface, made with createWindowSurface.
//
// Pixel surfaces hand their pixels to the core, so they lie in one block. Back buffers and
// window surfaces are only drawn through the functions of platform.h, so they keep a row only
// once it holds a colour: mostly white, with a few pictures, they cost the rows the pictures
// cover, not the screen.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <new>
#include <utility>
#include <vector>

#include "platform/platform.h"

namespace quorvane::platform {

// Takes blocks from calloc and gives the bytes a vector adds without a value none: a block
// then costs no memory until its pages are written. A screen-sized surface that is never
// drawn on, or drawn on only later, costs nothing meanwhile.
template <class T>
struct ZeroedAllocator {
  using value_type = T;
  ZeroedAllocator() = default;
  template <class U>
  ZeroedAllocator(const ZeroedAllocator<U>&) noexcept {}
  T* allocate(std::size_t count) {
    if (void* block = std::calloc(count, sizeof(T))) return static_cast<T*>(block);
    throw std::bad_alloc();
  }
  void deallocate(T* block, std::size_t) noexcept { std::free(block); }
  template <class U>
  void construct(U* place) noexcept {
    ::new (static_cast<void*>(place)) U;
  }
  template <class U, class... Arguments>
  void construct(U* place, Arguments&&... arguments) {
    ::new (static_cast<void*>(place)) U(std::forward<Arguments>(arguments)...);
  }
  friend bool operator==(const ZeroedAllocator&, const ZeroedAllocator&) { return true; }
};

using PixelBytes = std::vector<std::uint8_t, ZeroedAllocator<std::uint8_t>>;

struct MemoryImage {
  int width = 0;
  int height = 0;
  std::size_t stride = 0;
  PixelBytes bytes;
};

// An image that starts white.
MemoryImage makeMemoryImage(int width, int height);
void fillWhite(MemoryImage& image);
void fillWhite(MemoryImage& image, const Rect& area);
// Whitens what of `area` the rectangle `covered` (empty, or inside `area`) leaves out: the rows
// above and below it, and beside it in its rows. A capture that lays a window's image over
// `covered` so writes each byte once.
void whitenAround(MemoryImage& image, const Rect& area, const Rect& covered);

// Exactly white: the key of the colour-keyed copy, and what the overlay lets the desktop show
// through. Inline, as it is asked of every pixel of a row.
inline bool isWhite(const std::uint8_t* bgr) {
  return bgr[0] == 255 && bgr[1] == 255 && bgr[2] == 255;
}

// What was just drawn onto a window's surface.
enum class Drawing { fill, keyedCopy, wholeCopy };

// Hands what a window's surface holds after each drawing on to the window.
using Presenter = std::function<void(const Surface& surface, Drawing drawing)>;

struct Surface {
  int width = 0;
  int height = 0;
  // Pixel surfaces: every row, in one block.
  MemoryImage image;
  // Back buffers and window surfaces: each row 3 × width bytes, or none while it is white.
  bool rowsKeptApart = false;
  std::vector<std::vector<std::uint8_t>> rows;
  Presenter present;  // empty unless the surface is a window's
};

// Row y of a surface, 3 × width bytes; nullptr when the row is all white.
const std::uint8_t* rowOf(const Surface& surface, int y);

// A surface whose every drawing is passed to `present`. Like every surface it lives until the
// process ends; a size without pixels throws std::invalid_argument.
Surface* createWindowSurface(int width, int height, Presenter present);

// Lets go of every surface made so far, for an in-memory desktop that starts over between
// tests. No surface made before may be used afterwards.
void releaseAllSurfaces();

}  // namespace quorvane::platform
