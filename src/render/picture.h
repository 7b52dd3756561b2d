#pragma once

#include <cstddef>
#include <opencv2/core/mat.hpp>
#include <span>
#include <stdexcept>

#include "track/triangle.h"

namespace quorvane {

// Where the apex of the picture's own triangle lies on its top edge: at width / apexDivisor.
inline constexpr double apexDivisor = 1.868;

// The built-in picture is missing or cannot be decoded.
struct PictureError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The largest picture decodePicture takes, in pixels: far more than the built-in one has.
inline constexpr double maximumPicturePixels = 16 * 1024 * 1024;

// Decodes a PNG file held in memory into 8-bit blue-green-red, whatever kind of PNG it is; an
// alpha channel is laid over white. Anything else, a broken file or one that claims more than
// maximumPicturePixels, throws PictureError.
cv::Mat decodePicture(std::span<const std::byte> bytes);

// The picture built into the program, decoded.
cv::Mat loadPicture();

// The picture's own triangle: apex on the top edge, base on the picture's bottom corners
// (the outer corners, at cols and rows).
Triangle makeSourceTriangle(const cv::Mat& pictureImage);

// Makes `target` white, then warps the whole picture onto it with the affine map that carries
// `sourceTriangle` onto `triangle`, corner for corner. Whatever falls outside `target` is cut
// off. `target` is 8-bit with three channels and keeps its own pixels. A triangle without
// area, with a corner that is not a finite number, or whose map cannot be inverted in double
// precision, leaves `target` all white.
void placePicture(cv::Mat& target, const Triangle& triangle, const cv::Mat& pictureImage,
                  const Triangle& sourceTriangle);

}  // namespace quorvane
