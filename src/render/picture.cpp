#include "render/picture.h"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "platform/platform.h"

namespace quorvane {
namespace {

const cv::Scalar white{255, 255, 255};

}  // namespace

cv::Mat decodePicture(std::span<const std::byte> bytes) {
  if (bytes.empty()) throw PictureError("the built-in picture is missing");
  const cv::Mat encoded(1, static_cast<int>(bytes.size()), CV_8U,
                        const_cast<std::byte*>(bytes.data()));
  cv::Mat picture = cv::imdecode(encoded, cv::IMREAD_COLOR);
  if (picture.empty()) throw PictureError("the built-in picture cannot be decoded");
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
  const cv::Mat pictureTransform = cv::getAffineTransform(sourceTriangle, triangle);
  // A transparent border leaves every pixel outside the mapped picture as it is: white.
  cv::warpAffine(pictureImage, target, pictureTransform, target.size(), cv::INTER_LINEAR,
                 cv::BORDER_TRANSPARENT, cv::Scalar::all(0));
}

}  // namespace quorvane
