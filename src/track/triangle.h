#pragma once

#include <cstddef>
#include <opencv2/core/types.hpp>
#include <optional>
#include <vector>

namespace quorvane {

// Three corners in screen pixels, in the order the detector emitted them. The order is part
// of the value: the same corners in another order form a different triangle. Equality is the
// vector's own: counts first, then x and y of each point compared exactly as floats.
using Triangle = std::vector<cv::Point2f>;

// Ordered, duplicates allowed; removals keep the order of the rest.
using TriangleList = std::vector<Triangle>;

// Position of the first element equal to `triangle`, scanning from the front.
std::optional<std::size_t> findTriangle(const TriangleList& list, const Triangle& triangle);

// Removes every element equal to `triangle`; the others keep their relative order.
void removeTriangle(TriangleList& list, const Triangle& triangle);

}  // namespace quorvane
