#include "render/picture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace quorvane {
namespace {

const cv::Scalar white{255, 255, 255};

bool isWhite(const cv::Vec3b& pixel) {
  return pixel == cv::Vec3b(255, 255, 255);
}

Triangle moved(const Triangle& triangle, float dx, float dy) {
  Triangle result = triangle;
  for (cv::Point2f& corner : result) corner += cv::Point2f(dx, dy);
  return result;
}

// The parallelogram onto which placing on `triangle` carries the picture's rectangle.
std::vector<cv::Point> mappedRectangle(const cv::Mat& picture, const Triangle& source,
                                       const Triangle& triangle) {
  const cv::Matx23d map(cv::getAffineTransform(source, triangle));
  std::vector<cv::Point> corners;
  for (const cv::Point2d corner :
       {cv::Point2d(0, 0), cv::Point2d(picture.cols, 0), cv::Point2d(picture.cols, picture.rows),
        cv::Point2d(0, picture.rows)}) {
    const cv::Vec3d at(corner.x, corner.y, 1);
    corners.emplace_back(cvRound((map * at)[0]), cvRound((map * at)[1]));
  }
  return corners;
}

// Pixels more than two pixels outside `region` are exactly white.
int nonWhiteOutside(const cv::Mat& target, const std::vector<cv::Point>& region) {
  cv::Mat near = cv::Mat::zeros(target.size(), CV_8U);
  cv::fillConvexPoly(near, region, cv::Scalar(255));
  cv::dilate(near, near, cv::Mat(), cv::Point(-1, -1), 2);
  int count = 0;
  for (int y = 0; y < target.rows; ++y) {
    for (int x = 0; x < target.cols; ++x) {
      count += near.at<std::uint8_t>(y, x) == 0 && !isWhite(target.at<cv::Vec3b>(y, x));
    }
  }
  return count;
}

class BuiltInPicture : public testing::Test {
 protected:
  const cv::Mat picture = loadPicture();
  const Triangle source = makeSourceTriangle(picture);
};

TEST_F(BuiltInPicture, DecodesToTheExpectedSize) {
  EXPECT_EQ(picture.cols, 624);
  EXPECT_EQ(picture.rows, 638);
  EXPECT_EQ(picture.type(), CV_8UC3);
  // Pixel for pixel what OpenCV's own reading of the file gives.
  const cv::Mat read = cv::imread(std::string(QUORVANE_RESOURCES_DIR) + "/picture.png");
  ASSERT_EQ(read.size(), picture.size());
  const cv::Mat differing = picture != read;
  EXPECT_EQ(cv::countNonZero(differing.reshape(1)), 0);
}

TEST_F(BuiltInPicture, SourceTriangleSitsOnTheDrawnTriangle) {
  ASSERT_EQ(source.size(), 3u);
  EXPECT_EQ(source[0].x, static_cast<float>(624.0 / 1.868));
  EXPECT_GT(source[0].x, 334.0f);
  EXPECT_LT(source[0].x, 334.1f);
  EXPECT_EQ(source[0].y, 0.0f);
  EXPECT_EQ(source[1], cv::Point2f(0, 638));
  EXPECT_EQ(source[2], cv::Point2f(624, 638));

  // The drawing's tip: the ink of its first rows lies around the apex column.
  for (int y = 0; y < 6; ++y) {
    for (int x = 0; x < picture.cols; ++x) {
      if (isWhite(picture.at<cv::Vec3b>(y, x))) continue;
      EXPECT_NEAR(x, 334, 4) << "ink far from the apex in row " << y;
    }
  }
  EXPECT_FALSE(isWhite(picture.at<cv::Vec3b>(5, 333)));
}

TEST_F(BuiltInPicture, IsWhiteOutsideItsTriangleOnly) {
  std::vector<cv::Point2f> triangle(source.begin(), source.end());
  int whiteInside = 0;
  double deepestWhite = 0;
  for (int y = 0; y < picture.rows; ++y) {
    for (int x = 0; x < picture.cols; ++x) {
      const double inside = cv::pointPolygonTest(triangle, cv::Point2f(x + 0.5f, y + 0.5f), true);
      const bool white = isWhite(picture.at<cv::Vec3b>(y, x));
      if (inside < 0) {
        ASSERT_TRUE(white) << "ink outside the triangle at " << x << ", " << y;
      } else if (white) {
        ++whiteInside;
        deepestWhite = std::max(deepestWhite, inside);
      }
    }
  }
  EXPECT_LT(whiteInside, 1000);
  EXPECT_LE(deepestWhite, 5.0) << "see-through holes inside the drawing";
}

// The start of a PNG file whose header claims `width` x `height` pixels, and no pixels.
std::vector<std::uint8_t> pngHeaderClaiming(std::uint32_t width, std::uint32_t height) {
  std::vector<std::uint8_t> bytes{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  const auto put32 = [&](std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) bytes.push_back((value >> shift) & 0xff);
  };
  put32(13);
  const std::size_t chunk = bytes.size();
  for (const char c : {'I', 'H', 'D', 'R'}) bytes.push_back(static_cast<std::uint8_t>(c));
  put32(width);
  put32(height);
  for (const std::uint8_t field : {8, 2, 0, 0, 0}) bytes.push_back(field);  // 8-bit RGB
  std::uint32_t crc = 0xffffffff;  // the chunk's CRC-32, bit by bit
  for (std::size_t i = chunk; i < bytes.size(); ++i) {
    crc ^= bytes[i];
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xedb88320 & (0 - (crc & 1)));
  }
  put32(~crc);
  return bytes;
}

std::vector<std::uint8_t> encodedPng(const cv::Mat& image) {
  std::vector<std::uint8_t> png;
  EXPECT_TRUE(cv::imencode(".png", image, png));
  return png;
}

cv::Mat decoded(const std::vector<std::uint8_t>& bytes) {
  return decodePicture(std::as_bytes(std::span(bytes)));
}

TEST(DecodePicture, RejectsMissingBrokenAndHugeFilesAndOtherFormats) {
  EXPECT_THROW(decodePicture({}), PictureError);
  const std::string notAnImage = "\x89PNG\r\n\x1a\n but then nothing";
  EXPECT_THROW(decodePicture(std::as_bytes(std::span(notAnImage))), PictureError);
  // Refused from the header alone, before a picture of that size is made.
  EXPECT_THROW(decoded(pngHeaderClaiming(100000, 100000)), PictureError);
  EXPECT_THROW(decoded(pngHeaderClaiming(1u << 20, 17)), PictureError);
  std::vector<std::uint8_t> bitmap;
  ASSERT_TRUE(cv::imencode(".bmp", cv::Mat(4, 4, CV_8UC3, white), bitmap));
  EXPECT_THROW(decoded(bitmap), PictureError) << "the program's picture is a PNG";
  const cv::Mat small(3, 5, CV_8UC3, cv::Scalar(10, 20, 30));
  const std::vector<std::uint8_t> png = encodedPng(small);
  const std::vector<std::uint8_t> cut(png.begin(), png.end() - 20);
  EXPECT_THROW(decoded(cut), PictureError) << "a file cut short";
}

// Every kind of PNG comes back as blue, green and red; alpha is laid over white.
TEST(DecodePicture, ReadsEveryKindOfPngAsBlueGreenRed) {
  cv::Mat colour(7, 9, CV_8UC3);
  cv::randu(colour, 0, 256);
  cv::Mat grey(7, 9, CV_8UC1);
  cv::randu(grey, 0, 256);
  cv::Mat greyAsColour;
  cv::cvtColor(grey, greyAsColour, cv::COLOR_GRAY2BGR);
  cv::Mat withAlpha(2, 2, CV_8UC4, cv::Scalar(10, 20, 30, 255));
  withAlpha.at<cv::Vec4b>(0, 1) = cv::Vec4b(10, 20, 30, 0);
  cv::Mat overWhite(2, 2, CV_8UC3, cv::Scalar(10, 20, 30));
  overWhite.at<cv::Vec3b>(0, 1) = cv::Vec3b(255, 255, 255);
  const struct {
    const char* what;
    cv::Mat stored;
    cv::Mat expected;
  } cases[] = {
      {"colour", colour, colour},
      {"grey", grey, greyAsColour},
      {"colour with alpha", withAlpha, overWhite},
  };
  for (const auto& test : cases) {
    const cv::Mat picture = decoded(encodedPng(test.stored));
    ASSERT_EQ(picture.type(), CV_8UC3) << test.what;
    ASSERT_EQ(picture.size(), test.expected.size()) << test.what;
    const cv::Mat differing = picture != test.expected;
    EXPECT_EQ(cv::countNonZero(differing.reshape(1)), 0) << test.what;
  }
}

// A small picture whose halves tell left from right.
struct TwoToned {
  cv::Mat image{60, 80, CV_8UC3, cv::Scalar(0, 0, 200)};                       // left: red
  TwoToned() { image(cv::Rect(40, 0, 40, 60)).setTo(cv::Scalar(200, 0, 0)); }  // right: blue
  Triangle source = makeSourceTriangle(image);
};

TEST(PlacePicture, ATranslatedSourceTriangleGivesAnUnscaledCopy) {
  const cv::Mat picture = loadPicture();
  const Triangle source = makeSourceTriangle(picture);
  cv::Mat target(900, 1000, CV_8UC3, cv::Scalar(10, 20, 30));
  placePicture(target, moved(source, 150, 70), picture, source);
  // Bilinear sampling needs a neighbour below and to the right, so the transparent border
  // leaves the picture's last row and column undrawn; everything else is copied exactly.
  const cv::Rect sampled(0, 0, 623, 637);
  EXPECT_EQ(cv::norm(target(sampled + cv::Point(150, 70)), picture(sampled), cv::NORM_INF), 0.0);
  EXPECT_EQ(nonWhiteOutside(target, {{150, 70}, {774, 70}, {774, 708}, {150, 708}}), 0);
}

TEST(PlacePicture, SwappingTheBaseCornersMirrorsThePicture) {
  const TwoToned picture;
  const Triangle triangle{{100, 10}, {20, 150}, {180, 150}};
  const Triangle swapped{triangle[0], triangle[2], triangle[1]};
  const cv::Vec3b red(0, 0, 200), blue(200, 0, 0);

  cv::Mat target(200, 200, CV_8UC3);
  placePicture(target, triangle, picture.image, picture.source);
  EXPECT_EQ(target.at<cv::Vec3b>(140, 40), red);
  EXPECT_EQ(target.at<cv::Vec3b>(140, 160), blue);

  placePicture(target, swapped, picture.image, picture.source);
  EXPECT_EQ(target.at<cv::Vec3b>(140, 40), blue);
  EXPECT_EQ(target.at<cv::Vec3b>(140, 160), red);
}

TEST(PlacePicture, LeavesOnlyTheLatestPictureOnAWhiteGround) {
  const cv::Mat picture = loadPicture();
  const Triangle source = makeSourceTriangle(picture);
  const Triangle first{{300, 40}, {60, 420}, {560, 400}};
  const Triangle second{{100, 300}, {250, 100}, {420, 330}};

  cv::Mat target(480, 640, CV_8UC3);
  cv::randu(target, 0, 256);
  placePicture(target, first, picture, source);
  placePicture(target, second, picture, source);

  cv::Mat fresh(480, 640, CV_8UC3);
  placePicture(fresh, second, picture, source);
  EXPECT_EQ(cv::norm(target, fresh, cv::NORM_INF), 0.0);
  EXPECT_EQ(nonWhiteOutside(target, mappedRectangle(picture, source, second)), 0);
  EXPECT_GT(cv::countNonZero(target.reshape(1) != 255), 1000);
}

TEST(PlacePicture, DrawsTheVisiblePartOfATriangleReachingOffScreen) {
  const cv::Mat picture = loadPicture();
  const Triangle source = makeSourceTriangle(picture);
  const Triangle cases[] = {
      {{-300, -500}, {-900, 200}, {150, 120}},  // past the top left
      {{600, 100}, {400, 2000}, {3000, 900}},   // far past the bottom right
      {{100, 100}, {100, 100}, {100, 100}},     // all corners on one point
      {{10, 10}, {200, 200}, {400, 400}},       // on one line
  };
  for (const Triangle& triangle : cases) {
    cv::Mat target(300, 640, CV_8UC3);
    EXPECT_NO_THROW(placePicture(target, triangle, picture, source)) << triangle;
  }
  cv::Mat target(300, 640, CV_8UC3);
  placePicture(target, cases[0], picture, source);
  EXPECT_GT(cv::countNonZero(target.reshape(1) != 255), 1000) << "nothing of it was drawn";
}

// Each target pixel is found through the inverse of the map; a triangle without area or with
// a corner that is not a finite number gives a map without one, and so does one whose map's
// determinant rounds to zero. OpenCV then samples the picture's first pixel for every pixel
// of the target.
TEST(PlacePicture, DrawsNothingForATriangleWithoutAreaOrWithACornerThatIsNotANumber) {
  const TwoToned picture;  // red at its first pixel, where the built-in picture is white
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float infinity = std::numeric_limits<float>::infinity();
  const Triangle cases[] = {
      {{100, 100}, {100, 100}, {100, 100}},       // all corners on one point
      {{10, 10}, {40, 40}, {70, 70}},             // on one line
      {{0, 0}, {20, 29395}, {0, 0}},              // two corners on one point
      {{nan, 10}, {20, 150}, {180, 150}},         // a corner that is not a number
      {{100, 10}, {-infinity, 150}, {180, 150}},  // corners at infinity
      {{100, 10}, {20, 150}, {180, infinity}},
      {{nan, nan}, {nan, nan}, {nan, nan}},
      {{16, 0}, {0, 0}, {-1e30f, -2e30f}},  // an area, but the map's determinant rounds to 0
  };
  for (const Triangle& triangle : cases) {
    cv::Mat target(120, 160, CV_8UC3, cv::Scalar(1, 2, 3));
    placePicture(target, triangle, picture.image, picture.source);
    EXPECT_EQ(cv::countNonZero(target.reshape(1) != 255), 0) << triangle;
  }
}

TEST(PlacePicture, WritesIntoTheCallersPixelsWithTheirOwnRowStride) {
  const cv::Mat picture = loadPicture();
  const Triangle source = makeSourceTriangle(picture);
  constexpr int width = 203;
  constexpr int height = 120;
  std::vector<std::uint8_t> memory(platform::rowStride(width) * height, 0);
  cv::Mat target(height, width, CV_8UC3, memory.data(), platform::rowStride(width));
  ASSERT_EQ(target.step, 612u);

  placePicture(target, {{100, 5}, {10, 110}, {195, 110}}, picture, source);
  EXPECT_EQ(target.data, memory.data());
  EXPECT_EQ(target.step, 612u);
  EXPECT_EQ(memory[3], 255) << "the pixels were not written in place";
  EXPECT_EQ(memory[611], 0) << "a padding byte was written";
}

}  // namespace
}  // namespace quorvane
