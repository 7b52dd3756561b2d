// A cast's frame cut out of the stream's image: the crop, clipped to the image, rows read
// `stride` apart, red and blue put in place, the frame's block reused.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/gnome/window_cast.h"

namespace quorvane::gnome {
namespace {

using platform::Rect;

// An image whose every pixel tells where it lies: x, y, 7, 9 in its four bytes, with `padding`
// bytes of 0xee after each row.
struct NumberedImage {
  int width;
  int height;
  std::size_t stride;
  std::vector<std::uint8_t> bytes;

  NumberedImage(int w, int h, std::size_t padding)
      : width(w), height(h), stride(4 * std::size_t(w) + padding), bytes(stride * h, 0xee) {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        std::uint8_t* pixel = &bytes[y * stride + 4 * std::size_t(x)];
        pixel[0] = static_cast<std::uint8_t>(x);
        pixel[1] = static_cast<std::uint8_t>(y);
        pixel[2] = 7;
        pixel[3] = 9;
      }
  }
  pipewire::VideoImage view(bool redFirst = false) const {
    return {bytes.data(), width, height, stride, redFirst};
  }
};

// The frame's pixel at (x, y) came from the image's (x + left, y + top).
void expectCutFrom(const CastFrame& frame, int left, int top) {
  ASSERT_EQ(frame.pixels.size(), 4 * std::size_t(frame.width) * frame.height);
  for (int y = 0; y < frame.height; ++y)
    for (int x = 0; x < frame.width; ++x) {
      const std::uint8_t* pixel = &frame.pixels[4 * (std::size_t(y) * frame.width + x)];
      ASSERT_EQ(pixel[0], x + left) << "at " << x << "," << y;
      ASSERT_EQ(pixel[1], y + top) << "at " << x << "," << y;
      ASSERT_EQ(pixel[2], 7);
      ASSERT_EQ(pixel[3], 9);
    }
}

struct CropCase {
  const char* name;
  Rect crop;
  Rect expected;  // what of the image the frame holds
};

class CopyCropTest : public testing::TestWithParam<CropCase> {};

TEST_P(CopyCropTest, TakesTheCroppedPartOfRowsStrideApart) {
  const NumberedImage image(40, 30, 12);
  CastFrame frame;
  const Rect part = copyCrop(image.view(), GetParam().crop, frame);
  EXPECT_EQ(part, GetParam().expected);
  EXPECT_EQ(frame.width, GetParam().expected.width);
  EXPECT_EQ(frame.height, GetParam().expected.height);
  expectCutFrom(frame, GetParam().expected.x, GetParam().expected.y);
}

INSTANTIATE_TEST_SUITE_P(
    Crops, CopyCropTest,
    testing::Values(CropCase{"TopLeft", {0, 0, 25, 10}, {0, 0, 25, 10}},
                    CropCase{"Inside", {3, 5, 17, 11}, {3, 5, 17, 11}},
                    CropCase{"Whole", {0, 0, 40, 30}, {0, 0, 40, 30}},
                    CropCase{"NoneMeansWhole", {}, {0, 0, 40, 30}},
                    CropCase{"ClippedRightAndBelow", {30, 20, 50, 50}, {30, 20, 10, 10}},
                    CropCase{"ClippedLeftAndAbove", {-5, -2, 10, 10}, {0, 0, 5, 8}},
                    CropCase{"OutsideIsEmpty", {45, 0, 10, 10}, {0, 0, 0, 0}}),
    [](const testing::TestParamInfo<CropCase>& info) { return info.param.name; });

TEST(CopyCrop, PutsRedAndBlueInPlaceForRedFirstStreams) {
  const NumberedImage image(6, 4, 0);
  CastFrame frame;
  copyCrop(image.view(/*redFirst=*/true), {1, 1, 4, 2}, frame);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x) {
      const std::uint8_t* pixel = &frame.pixels[4 * (std::size_t(y) * 4 + x)];
      EXPECT_EQ(pixel[0], 7);
      EXPECT_EQ(pixel[1], y + 1);
      EXPECT_EQ(pixel[2], x + 1);
      EXPECT_EQ(pixel[3], 9);
    }
}

TEST(CopyCrop, ReusesTheFramesBlockAndKeepsOnlyTheNewSize) {
  const NumberedImage large(40, 30, 0);
  const NumberedImage small(8, 6, 4);
  CastFrame frame;
  copyCrop(large.view(), {}, frame);
  const std::uint8_t* block = frame.pixels.data();
  copyCrop(small.view(), {2, 1, 5, 4}, frame);
  EXPECT_EQ(frame.pixels.data(), block);
  EXPECT_EQ(frame.width, 5);
  EXPECT_EQ(frame.height, 4);
  expectCutFrom(frame, 2, 1);
}

}  // namespace
}  // namespace quorvane::gnome
