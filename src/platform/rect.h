#pragma once

// Arithmetic on rectangles of pixels, for the backends: where a window meets a surface, which
// part of a reported change lies on it, one rectangle for many.

#include <algorithm>

#include "platform/platform.h"

namespace quorvane::platform {

constexpr bool empty(const Rect& r) {
  return r.width <= 0 || r.height <= 0;
}

// The pixels both cover; Rect{} when they share none, edges that merely touch included.
constexpr Rect intersection(const Rect& a, const Rect& b) {
  const int left = std::max(a.x, b.x);
  const int top = std::max(a.y, b.y);
  const int right = std::min(a.x + a.width, b.x + b.width);
  const int bottom = std::min(a.y + a.height, b.y + b.height);
  if (right <= left || bottom <= top) return {};
  return {left, top, right - left, bottom - top};
}

// The smallest rectangle that covers both. An empty one covers no pixel, so it adds nothing,
// wherever it lies.
constexpr Rect boundingBox(const Rect& a, const Rect& b) {
  if (empty(a)) return b;
  if (empty(b)) return a;
  const int left = std::min(a.x, b.x);
  const int top = std::min(a.y, b.y);
  const int right = std::max(a.x + a.width, b.x + b.width);
  const int bottom = std::max(a.y + a.height, b.y + b.height);
  return {left, top, right - left, bottom - top};
}

}  // namespace quorvane::platform
