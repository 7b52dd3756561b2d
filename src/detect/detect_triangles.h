#pragma once

#include <opencv2/core/mat.hpp>
#include <span>

#include "detect/edge_map.h"
#include "track/triangle.h"

namespace quorvane {

// Finds the non-overlapping triangles of more than 1200 square pixels that `image` shows and
// puts them into `triangles`, replacing what it held. The result depends on the pixels alone:
// equal images give equal lists, in the same order and vertex order.
//
// `image` must be 8-bit with three channels (blue, green, red); another type raises a
// cv::Exception, and an image without pixels gives an empty list. It is never written.
void detectTriangles(cv::Mat image, TriangleList& triangles);

// What the detector keeps of the last image it was given, so that the next one costs work in
// proportion to where it differs.
struct TriangleDetector {
  detector::EdgeMap edges;
  TriangleList lastImageTriangles;  // what the last image showed
  bool started = false;
};

// How an image differs from the one the detector was given before it.
struct ImageChange {
  bool everything = true;                // nothing is known: the image is new
  std::span<const cv::Rect> changed;     // otherwise: every changed pixel lies in one of these,
  const detector::Move* move = nullptr;  // or in a part that moved
};

// The same triangles as detectTriangles(image, ...), from the detector's state of the last
// image and `change`, which must tell every place where the image differs from that one.
void redetectTriangles(TriangleDetector& detector, const cv::Mat& image, const ImageChange& change,
                       TriangleList& triangles);

}  // namespace quorvane
