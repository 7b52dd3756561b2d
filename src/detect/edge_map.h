#pragma once

// The edges of a screen image, kept from one image to the next so that an image that differs
// from the one before in a few places costs work in proportion to those places.
//
// The edges are exactly those of the straightforward pipeline: a bilateral filter of the whole
// image, Canny on each of its colour planes, their union. Canny's result at a pixel is decided
// in two stages, and the map keeps the outcome of each:
// - every pixel is classified per plane from the image around it, no further than
//   `classificationReach` pixels away: no edge, a weak edge (a local maximum of the gradient
//   above the low threshold) or a strong one (above the high threshold);
// - a weak pixel is an edge when its 8-connected set of weak and strong pixels holds a strong
//   one, however long the chain between them. The map keeps each set's verdict, and a change
//   revisits only the sets that reach it.
// On top, the map keeps the edge pixels whose 8-connected set of edge pixels is large enough
// to give a triangle candidate: all that contour tracing ever needs to see.

#include <cstddef>
#include <cstdint>
#include <opencv2/core/mat.hpp>
#include <span>
#include <vector>

#include "detect/detector_constants.h"

namespace quorvane::detector {

// How far the image can reach into a pixel's classification: the filter, the gradient and the
// suppression of non-maxima each look one pixel further.
inline constexpr int classificationReach = 3;

// Per plane, in two bits of a pixel's state.
enum PlaneEdge : std::uint8_t { noEdge = 0, weakEdge = 1, linkedWeakEdge = 2, strongEdge = 3 };

inline constexpr std::uint8_t edgeBit = 1 << 6;     // an edge in some plane
inline constexpr std::uint8_t visitedBit = 1 << 7;  // for the searches' own use

inline PlaneEdge planeEdge(std::uint8_t state, int plane) {
  return static_cast<PlaneEdge>((state >> (2 * plane)) & 3);
}

// A part of the image that moved: its pixels inside `to` are those of the previous image at
// `to` shifted back by `offset`.
struct Move {
  cv::Rect to;
  cv::Point offset;
};

// Working memory. Each stage of an update keeps its own from one update to the next, so that
// updates do not allocate, and no list serves two stages.

// A colour as one number, and a number that is no colour.
using PackedColour = std::uint32_t;
inline constexpr PackedColour mixed = 0xFFFFFFFF;

// What the filter found one colour around: per tile of its column grid and row of its band,
// the colour it filled in, or `mixed` where it filtered.
struct PlainCells {
  int tiles = 0;
  cv::Range rows;
  std::vector<PackedColour> colours;
  std::size_t cell(int tile, int y) const {
    return static_cast<std::size_t>(tile) * rows.size() + (y - rows.start);
  }
  PackedColour& colour(int tile, int y) { return colours[cell(tile, y)]; }
  PackedColour colour(int tile, int y) const { return colours[cell(tile, y)]; }
};

// A rectangle of the filter's work: rows [top, bottom) of a band, tiles [firstTile, endTile).
struct FilterCall {
  int top;
  int bottom;
  int firstTile;
  int endTile;
};

// The exact filter over parts of the image.
struct FilterScratch {
  std::vector<PackedColour> rowColours;  // per image row that a tile reads
  std::vector<std::uint64_t> rowTiles;   // per row of a band: the tiles it needs filtered
  // The planning of the calls: for each count of a band's first rows, the cost of their
  // cheapest cover and where its last run starts.
  std::vector<long> coverCost;
  std::vector<int> coverStart;
  std::vector<FilterCall> calls;
};

// Canny's classification of each plane, a band at a time.
struct ClassificationScratch {
  cv::Mat filtered;  // the band's filtered image
  PlainCells plain;  // and where the filter filled it in
  std::vector<std::int16_t> gradients;
  std::vector<std::int16_t> gradientRows;
  std::vector<cv::Range> computedColumns;
  std::vector<int> weakPixels;  // what it found: pixels weak in some plane, for the linking
};

// The searches of 8-connected sets: linking weak pixels, and marking the large sets of edges.
struct LinkScratch {
  std::vector<int> stack;
  std::vector<int> component;
  std::vector<int> relinked;     // the pixels of every set of weak pixels decided anew
  std::vector<int> edgeChanges;  // the pixels whose edge bit changed
  std::vector<int> reached;      // the pixels the search for large sets has visited
};

struct EdgeMap {
  cv::Size size;
  // Both maps have a border of one pixel that is always 0, so that a search needs no bounds;
  // `states` and `large` are the image-sized views inside it, and a pixel's index is its
  // offset in the buffers.
  cv::Mat stateBuffer;
  cv::Mat largeBuffer;
  // Per pixel: two bits per plane (PlaneEdge, plane k at bits 2k), edgeBit and visitedBit.
  cv::Mat states;
  // 255 on the edge pixels of every 8-connected set of edge pixels whose bounding box could
  // hold a triangle of more than the minimum area; 0 elsewhere.
  cv::Mat large;

  FilterScratch filterScratch;
  ClassificationScratch classificationScratch;
  LinkScratch linkScratch;
};

// Starts over at `size`: no edge anywhere.
void resetEdges(EdgeMap& map, cv::Size size);

// Brings the map up to date with `image` (8-bit, three channels, of the map's size), which
// equals the image it was last brought up to date with except inside `changed`, and, when
// `move` is given, inside `move->to`, where it holds the earlier image moved. True when the
// large edges changed.
bool updateEdges(EdgeMap& map, const cv::Mat& image, std::span<const cv::Rect> changed,
                 const Move* move = nullptr);

// A candidate's corners are points of its contour, so the candidate lies inside the bounding
// box of the set of edge pixels its contour runs along, and no triangle there is larger than
// half of that box between its outermost pixel centres.
constexpr bool tooSmallForACandidate(int width, int height) {
  const double largestTriangle = (width - 1.0) * (height - 1.0) / 2.0;
  return !(largestTriangle > minimumArea);
}

}  // namespace quorvane::detector
