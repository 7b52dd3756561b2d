#include "render/picture.h"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <opencv2/imgproc.hpp>
#include <string>

#include "platform/platform.h"

namespace quorvane {
namespace {

const cv::Scalar white{255, 255, 255};

// Each target pixel finds its place in the picture through the inverse of the map; without
// one, OpenCV samples the picture's first pixel for the whole target. A triangle whose corners
// are not all finite numbers, or lie on one line, has no inverse; nor, through rounding, has
// one whose map's determinant (computed as OpenCV's inversion computes it) is zero or too
// small to invert, as far beyond the screen as 1e30.
bool spansAnArea(const Triangle& triangle) {
  const bool finite = std::all_of(triangle.begin(), triangle.end(), [](const cv::Point2f& corner) {
    return std::isfinite(corner.x) && std::isfinite(corner.y);
  });
  const cv::Point2d a = triangle[0], b = triangle[1], c = triangle[2];
  return finite && (b - a).cross(c - a) != 0;
}

bool hasInverse(const cv::Matx23d& map) {
  return std::isnormal(map(0, 0) * map(1, 1) - map(0, 1) * map(1, 0));
}

// libpng's own reading, which knows every kind of PNG: palettes, grey, 16 bits, alpha.
struct PngReading {
  png_image image{};
  PngReading() { image.version = PNG_IMAGE_VERSION; }
  ~PngReading() { png_image_free(&image); }
  PngReading(const PngReading&) = delete;
  PngReading& operator=(const PngReading&) = delete;
};

[[noreturn]] void cannotDecode(const png_image& image) {
  throw PictureError(std::string("the built-in picture cannot be decoded: ") + image.message);
}

}  // namespace

cv::Mat decodePicture(std::span<const std::byte> bytes) {
  if (bytes.empty()) throw PictureError("the built-in picture is missing");
  PngReading reading;
  png_image& image = reading.image;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) cannotDecode(image);
  // A header may claim any size; the picture is allocated before a pixel is read.
  if (static_cast<double>(image.width) * image.height > maximumPicturePixels) {
    throw PictureError("the built-in picture cannot be decoded: it claims " +
                       std::to_string(image.width) + "x" + std::to_string(image.height) +
                       " pixels");
  }
  image.format = PNG_FORMAT_BGR;
  // A picture with alpha is laid over white, the colour that is see-through on the overlay.
  cv::Mat picture(static_cast<int>(image.height), static_cast<int>(image.width), CV_8UC3, white);
  if (!png_image_finish_read(&image, nullptr, picture.data, static_cast<png_int_32>(picture.step),
                             nullptr))
    cannotDecode(image);
  return picture;
}

cv::Mat loadPicture() {
  return decodePicture(
      platform::findResource(platform::pictureResourceType, platform::pictureResourceId));
}

Triangle makeSourceTriangle(const cv::Mat& pictureImage) {
  // The apex is computed in double precision and only then rounded to float.
  const auto apexX = static_cast<float>(static_cast<double>(pictureImage.cols) / apexDivisor);
  const auto cols = static_cast<float>(pictureImage.cols);
  const auto rows = static_cast<float>(pictureImage.rows);
  return Triangle{{apexX, 0.0f}, {0.0f, rows}, {cols, rows}};
}

void placePicture(cv::Mat& target, const Triangle& triangle, const cv::Mat& pictureImage,
                  const Triangle& sourceTriangle) {
  CV_Assert(target.type() == CV_8UC3 && pictureImage.type() == CV_8UC3);
  CV_Assert(triangle.size() == 3 && sourceTriangle.size() == 3);
  target.setTo(white);
  if (!spansAnArea(triangle)) return;
  const cv::Mat pictureTransform = cv::getAffineTransform(sourceTriangle, triangle);
  if (!hasInverse(pictureTransform)) return;
  // A transparent border leaves every pixel outside the mapped picture as it is: white.
  cv::warpAffine(pictureImage, target, pictureTransform, target.size(), cv::INTER_LINEAR,
                 cv::BORDER_TRANSPARENT, cv::Scalar::all(0));
}

}  // namespace quorvane
