// Decoding arbitrary bytes as the picture: a picture of 8-bit blue, green and red comes back,
// or PictureError is thrown; nothing else may happen.

#include <cstddef>
#include <cstdint>
#include <opencv2/core.hpp>
#include <span>

#include "render/picture.h"
#include "require.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  cv::setNumThreads(0);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using quorvane::fuzz::require;
  try {
    const cv::Mat picture =
        quorvane::decodePicture(std::as_bytes(std::span<const std::uint8_t>(data, size)));
    require(!picture.empty() && picture.type() == CV_8UC3,
            "a decoded picture that is not 8-bit blue, green and red");
  } catch (const quorvane::PictureError&) {
  }
  return 0;
}
