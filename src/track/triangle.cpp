#include "track/triangle.h"

#include <algorithm>

namespace quorvane {

std::optional<std::size_t> findTriangle(const TriangleList& list, const Triangle& triangle) {
  const auto found = std::find(list.begin(), list.end(), triangle);
  if (found == list.end()) return std::nullopt;
  return static_cast<std::size_t>(found - list.begin());
}

void removeTriangle(TriangleList& list, const Triangle& triangle) {
  // A private copy keeps the comparison valid even if a caller ever passes an element of the
  // list itself, which std::erase would overwrite while still comparing against it.
  const Triangle key = triangle;
  std::erase(list, key);
}

}  // namespace quorvane
