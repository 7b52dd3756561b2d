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

  // Working memory, kept so that updates do not allocate.
  cv::Mat filtered;
  std::vector<std::int16_t> gradients;
  std::vector<std::int16_t> gradientRows;
  std::vector<int> stack;
  std::vector<int> component;
  std::vector<int> weakPixels;  // pixels found weak in some plane
  std::vector<int> touched;
  std::vector<int> edgeChanges;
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
