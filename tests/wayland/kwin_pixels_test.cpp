// ScreenShot2's raw pixels into the core's rows: each format KWin sends, rows with padding,
// the frame's part of the image, where the frame lies in it, and images whose description
// does not fit.

#include "platform/wayland/kwin_pixels.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

namespace quorvane::kwin {
namespace {

struct Rgba {
  std::uint8_t r, g, b, a;
};
struct Bgr {
  std::uint8_t b, g, r;
  bool operator==(const Bgr&) const = default;
};

void PrintTo(const Bgr& pixel, std::ostream* out) {
  *out << "bgr(" << +pixel.b << "," << +pixel.g << "," << +pixel.r << ")";
}

bool isWordFormat(QImageFormat format) {
  return format == QImageFormat::rgb32 || format == QImageFormat::argb32 ||
         format == QImageFormat::argb32Premultiplied;
}

// Rows of `pixels` as KWin writes them in `format`, `stride` bytes apart (0xcd in the padding).
std::vector<std::uint8_t> encode(const std::vector<std::vector<Rgba>>& rows, QImageFormat format,
                                 std::size_t stride) {
  std::vector<std::uint8_t> bytes(stride * rows.size(), 0xcd);
  for (std::size_t y = 0; y < rows.size(); ++y) {
    for (std::size_t x = 0; x < rows[y].size(); ++x) {
      const Rgba p = rows[y][x];
      std::uint8_t* at = bytes.data() + y * stride + x * 4;
      if (isWordFormat(format)) {
        const std::uint32_t word =
            std::uint32_t{p.a} << 24 | std::uint32_t{p.r} << 16 | std::uint32_t{p.g} << 8 | p.b;
        std::memcpy(at, &word, 4);
      } else {
        const std::array<std::uint8_t, 4> ordered{p.r, p.g, p.b, p.a};
        std::memcpy(at, ordered.data(), 4);
      }
    }
  }
  return bytes;
}

Bgr pixelAt(const FrameImage& frame, int x, int y) {
  const std::uint8_t* p = frame.bgr.data() + frame.stride * y + 3 * x;
  return {p[0], p[1], p[2]};
}

FrameImage convert(const std::vector<std::uint8_t>& bytes, int width, int height,
                   std::size_t stride, QImageFormat format, const platform::Rect& frameInImage) {
  FrameImage frame;
  std::string error;
  EXPECT_TRUE(frameFromRaw({bytes, width, height, stride, static_cast<std::uint32_t>(format)},
                           frameInImage, frame, error))
      << error;
  return frame;
}

// An opaque colour, a colour at half coverage and a fully transparent one, in each format.
// Straight alpha lays the colour over white by its share, premultiplied alpha adds white's
// share to it; the formats without alpha keep the colour as it is.
struct FormatCase {
  const char* name;
  QImageFormat format;
  Rgba half;  // how the half-covered pixel is stored
  Bgr halfOverWhite;
  Bgr transparentOverWhite;
};

void PrintTo(const FormatCase& c, std::ostream* out) {
  *out << c.name;
}

class EachFormat : public testing::TestWithParam<FormatCase> {};

TEST_P(EachFormat, GivesBlueGreenRedOverWhite) {
  const FormatCase& c = GetParam();
  const Rgba opaque{200, 100, 50, 255};
  const Rgba transparent{10, 20, 30, 0};
  const std::vector<std::uint8_t> bytes = encode({{opaque, c.half, transparent}}, c.format, 12);
  const FrameImage frame = convert(bytes, 3, 1, 12, c.format, {0, 0, 3, 1});
  EXPECT_EQ(pixelAt(frame, 0, 0), (Bgr{50, 100, 200}));
  EXPECT_EQ(pixelAt(frame, 1, 0), c.halfOverWhite);
  EXPECT_EQ(pixelAt(frame, 2, 0), c.transparentOverWhite);
}

// Half covered, straight: 200 * 128/255 + 255 * 127/255 = 227.4, 100 → 177.2, 0 → 127.0.
// Premultiplied, stored as 100, 50, 0: plus 127 each.
constexpr Rgba halfStraight{200, 100, 0, 128};
constexpr Rgba halfPremultiplied{100, 50, 0, 128};
constexpr Bgr halfOverWhite{127, 177, 227};
constexpr Bgr white{255, 255, 255};
INSTANTIATE_TEST_SUITE_P(
    KwinPixels, EachFormat,
    testing::Values(
        FormatCase{"Rgb32", QImageFormat::rgb32, halfStraight, {0, 100, 200}, {30, 20, 10}},
        FormatCase{"Rgbx8888", QImageFormat::rgbx8888, halfStraight, {0, 100, 200}, {30, 20, 10}},
        FormatCase{"Argb32", QImageFormat::argb32, halfStraight, halfOverWhite, white},
        FormatCase{"Rgba8888", QImageFormat::rgba8888, halfStraight, halfOverWhite, white},
        FormatCase{"Argb32Premultiplied", QImageFormat::argb32Premultiplied, halfPremultiplied,
                   halfOverWhite, white},
        FormatCase{"Rgba8888Premultiplied", QImageFormat::rgba8888Premultiplied, halfPremultiplied,
                   halfOverWhite, white}),
    [](const testing::TestParamInfo<FormatCase>& info) { return std::string(info.param.name); });

TEST(KwinPixels, ReadsEachRowAtItsStrideAndPadsItsOwn) {
  const Rgba red{255, 0, 0, 255};
  const Rgba green{0, 255, 0, 255};
  const std::vector<std::uint8_t> bytes =
      encode({{red, green}, {green, red}}, QImageFormat::rgb32, 16);
  const FrameImage frame = convert(bytes, 2, 2, 16, QImageFormat::rgb32, {0, 0, 2, 2});
  EXPECT_EQ(frame.stride, 8u);  // 6 bytes of pixels, rounded up to 4
  EXPECT_EQ(pixelAt(frame, 0, 1), (Bgr{0, 255, 0}));
  EXPECT_EQ(pixelAt(frame, 1, 1), (Bgr{0, 0, 255}));
}

// A 3 × 2 image: its frame inside it (a client's shadow around), reaching beyond it (white
// there), and the image wholly outside.
TEST(KwinPixels, TakesTheFramesPartOfTheImageWhiteBeyondIt) {
  const Rgba k{0, 0, 0, 255};
  const Rgba b{0, 0, 255, 255};
  const std::vector<std::uint8_t> bytes =
      encode({{k, k, k}, {k, b, k}}, QImageFormat::argb32Premultiplied, 12);
  const auto frameOf = [&](const platform::Rect& frameInImage) {
    return convert(bytes, 3, 2, 12, QImageFormat::argb32Premultiplied, frameInImage);
  };
  const FrameImage inside = frameOf({1, 1, 1, 1});
  EXPECT_EQ(inside.bgr.size(), inside.stride);
  EXPECT_EQ(pixelAt(inside, 0, 0), (Bgr{255, 0, 0}));
  const FrameImage beyond = frameOf({-1, 0, 5, 3});
  EXPECT_EQ(pixelAt(beyond, 0, 0), (Bgr{255, 255, 255}));
  EXPECT_EQ(pixelAt(beyond, 1, 0), (Bgr{0, 0, 0}));
  EXPECT_EQ(pixelAt(beyond, 2, 1), (Bgr{255, 0, 0}));
  EXPECT_EQ(pixelAt(beyond, 4, 1), (Bgr{255, 255, 255}));
  EXPECT_EQ(pixelAt(beyond, 1, 2), (Bgr{255, 255, 255}));
  const FrameImage outside = frameOf({3, 2, 2, 2});
  EXPECT_EQ(outside.bgr, std::vector<std::uint8_t>(outside.stride * 2, 255));
}

// KWin renders the frame with what the client draws beyond it: a client-side shadow of 32
// pixels around a 742 × 427 frame gives an image of 806 × 491.
TEST(KwinPixels, FindsTheFrameInTheImage) {
  struct Case {
    const char* what;
    int imageWidth, imageHeight;
    platform::Rect frame, buffer, expected;
  };
  const Case cases[] = {
      {"frame alone", 742, 427, {100, 50, 742, 427}, {100, 50, 742, 427}, {0, 0, 742, 427}},
      {"buffer inside", 742, 427, {100, 50, 742, 427}, {104, 80, 734, 393}, {0, 0, 742, 427}},
      {"client shadow", 806, 491, {100, 50, 742, 427}, {68, 18, 806, 491}, {32, 32, 742, 427}},
      {"uneven shadow", 760, 460, {100, 50, 742, 427}, {90, 30, 760, 460}, {10, 20, 742, 427}},
      {"unreported", 782, 467, {100, 50, 742, 427}, {100, 50, 742, 427}, {20, 20, 742, 427}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(frameWithinImage(c.imageWidth, c.imageHeight, c.frame, c.buffer), c.expected)
        << c.what;
}

// The last row may end without its padding; one byte less than its pixels is too few.
TEST(KwinPixels, RefusesWhatItCannotReadWithAReason) {
  const std::vector<std::uint8_t> bytes(16 + 8, 0);
  struct Case {
    const char* what;
    RawImage raw;
  };
  const Case cases[] = {
      {"unknown format", {bytes, 2, 2, 16, 3}},
      {"rows shorter than the width", {bytes, 5, 1, 16, 4}},
      {"too few bytes", {std::span(bytes).first(23), 2, 2, 16, 4}},
      {"no pixels", {bytes, 0, 2, 16, 4}},
  };
  for (const Case& c : cases) {
    FrameImage frame;
    std::string error;
    EXPECT_FALSE(frameFromRaw(c.raw, {0, 0, 2, 2}, frame, error)) << c.what;
    EXPECT_FALSE(error.empty()) << c.what;
  }
  FrameImage frame;
  std::string error;
  EXPECT_FALSE(frameFromRaw({bytes, 2, 2, 16, 4}, {0, 0, 0, 2}, frame, error));
  EXPECT_TRUE(frameFromRaw({bytes, 2, 2, 16, 4}, {0, 0, 2, 2}, frame, error)) << error;
}

}  // namespace
}  // namespace quorvane::kwin
