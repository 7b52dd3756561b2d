#pragma once

// What the stages behind the edge map share, inside the detector: how far each reaches into
// the image, the grid they work on, and what each offers the next. The filter over parts of
// the image (area_filter.cpp) serves Canny's classification (edge_classification.cpp), which
// serves the map (edge_map.cpp).

#include <opencv2/core/mat.hpp>
#include <span>
#include <vector>

#include "detect/detector_constants.h"
#include "detect/edge_map.h"

namespace quorvane::detector {

// OpenCV's bilateral filter computes each row's pixels with vector instructions, all but the
// last ones, whose number is the row's width modulo the vector width, which a scalar loop
// computes, summing in another order. So that every pixel takes the same path as in a filter
// of the whole image, the filter runs on columns that start at a multiple of `filterColumns`
// and end at one or at the image's right edge; every vector width OpenCV uses divides it.
inline constexpr int filterColumns = 64;
// Rows are classified a band at a time, to keep the working memory small.
inline constexpr int bandRows = 64;

inline constexpr int filterReach = filterDiameter / 2;
inline constexpr int gradientReach = 1;     // Sobel's 3x3 aperture
inline constexpr int suppressionReach = 1;  // the neighbours across an edge
static_assert(classificationReach == filterReach + gradientReach + suppressionReach);

inline cv::Rect grown(const cv::Rect& rect, int by) {
  return {rect.x - by, rect.y - by, rect.width + 2 * by, rect.height + 2 * by};
}

inline cv::Rect shrunk(const cv::Rect& rect, int by) {
  const cv::Rect result(rect.x + by, rect.y + by, rect.width - 2 * by, rect.height - 2 * by);
  return result.width > 0 && result.height > 0 ? result : cv::Rect();
}

inline int rowStride(const EdgeMap& map) {
  return static_cast<int>(map.stateBuffer.step[0]);
}

inline int indexOf(const EdgeMap& map, int x, int y) {
  return (y + 1) * rowStride(map) + x + 1;
}

// ---------------------------------------------------------------------------------------------
// The filter over parts of the image.

struct ColumnGrid {
  int left;
  int right;
};

// The filter's columns that cover the columns [first, end) of an image `width` wide.
ColumnGrid filterGrid(int first, int end, int width);

// True when every pixel of `area` has the colour of its first one.
bool uniform(const cv::Mat& image, const cv::Rect& area);

// The filtered image over `rows` (all of them inside the image) and the columns of `grid`,
// into `filtered` (its columns from grid.left), and where it is one colour around, into
// `plain`.
void filterBand(const cv::Mat& image, const cv::Range& rows, const ColumnGrid& grid,
                cv::Mat& filtered, PlainCells& plain, FilterScratch& scratch);

// The bilateral filter of `image` over `area`, pixel for pixel what a filter of the whole
// image gives there.
void filterArea(const cv::Mat& image, const cv::Rect& area, cv::Mat& filtered);

// ---------------------------------------------------------------------------------------------
// Canny's classification of each plane.

// Classifies every pixel of `areas` (inside the image, apart from one another) afresh, in the
// map's filter and classification scratch; the pixels' edge bits stay as they were, for the
// caller to compare. Gives the pixels found weak in some plane.
const std::vector<int>& classify(EdgeMap& map, const cv::Mat& image,
                                 std::span<const cv::Rect> areas);

}  // namespace quorvane::detector
