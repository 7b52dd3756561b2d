/*
 * Checks the conversion of X pixels to and from three-byte blue, green, red, the laying of
 * converted rows on a surface, and the search for rectangles of visible pixels. White ties these
 * together: a fully transparent pixel decodes to white, exact white encodes as transparent where
 * the format has alpha, and opaqueRectangles leaves white out. The round-trip tests chain the
 * one-pixel helpers, while the layout tables and the padding checks compare literal bytes, so that
 * two matching mistakes in encoder and decoder cannot hide each other.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>
#include <vector>

#include "platform/x11/x11_pixels.h"

namespace quorvane::x11 {
namespace {

using Bgr = std::array<std::uint8_t, 3>;
using Bytes = std::vector<std::uint8_t>;

// The values are bits per pixel, whether the most significant byte comes first, then the red,
// green, blue and alpha masks; an alpha mask of 0 means no alpha. Masks apply to the assembled
// number, not to memory order: this format lies in memory as blue, green, red, spare.
constexpr PixelFormat rgb32{32, false, 0xff0000, 0x00ff00, 0x0000ff, 0};
constexpr PixelFormat rgb32Msb{32, true, 0xff0000, 0x00ff00, 0x0000ff, 0};
constexpr PixelFormat bgr32{32, false, 0x0000ff, 0x00ff00, 0xff0000, 0};
constexpr PixelFormat argb32{32, false, 0xff0000, 0x00ff00, 0x0000ff, 0xff000000};
constexpr PixelFormat rgb24Packed{24, false, 0xff0000, 0x00ff00, 0x0000ff, 0};
constexpr PixelFormat rgb565{16, false, 0xf800, 0x07e0, 0x001f, 0};
constexpr PixelFormat rgb565Msb{16, true, 0xf800, 0x07e0, 0x001f, 0};
// Depth 30: ten bits a channel in a 32-bit pixel whose top two bits are unused.
constexpr PixelFormat rgb30{32, false, 0x3ff00000, 0x000ffc00, 0x000003ff, 0};
constexpr PixelFormat bgr30{32, false, 0x000003ff, 0x000ffc00, 0x3ff00000, 0};

// The pixel must hold all bytes of the format, because decodeRow receives a bare pointer and no
// length.
Bgr decodeOne(const PixelFormat& format, const Bytes& pixel) {
  Bgr bgr{};
  decodeRow(pixel.data(), format, 1, bgr.data());
  return bgr;
}

Bytes encodeOne(const PixelFormat& format, const Bgr& bgr) {
  // The size is right only for whole-byte formats; four bits per pixel would give an empty buffer.
  Bytes pixel(static_cast<std::size_t>(format.bitsPerPixel / 8));
  encodeRow(bgr.data(), format, 1, pixel.data());
  return pixel;
}

struct DecodeCase {
  const char* name;
  PixelFormat format;
  Bytes pixel;
  Bgr expected;
};

TEST(DecodeRow, ReadsEveryLayoutThroughItsMasks) {
  // Narrow channels scale to 255 with rounding: 0x8410 holds red 16 of 31, giving 132, and green
  // 32 of 63, giving 130. ARGB colours are already multiplied by alpha, so white adds 255 - alpha
  // to each channel: at alpha 0x80, red is 128 + 127 = 255 and blue 0 + 127. At alpha 0x10, red
  // would reach 255 + 239 and must stop at 255.
  const std::vector<DecodeCase> cases{
      {"32-bit, spare byte ignored", rgb32, {0x10, 0x20, 0x30, 0xab}, {0x10, 0x20, 0x30}},
      {"32-bit, most significant byte first",
       rgb32Msb,
       {0xab, 0x30, 0x20, 0x10},
       {0x10, 0x20, 0x30}},
      {"32-bit, red in the low byte", bgr32, {0x10, 0x20, 0x30, 0}, {0x30, 0x20, 0x10}},
      {"24-bit packed", rgb24Packed, {0x10, 0x20, 0x30}, {0x10, 0x20, 0x30}},
      {"16-bit, full red", rgb565, {0x00, 0xf8}, {0, 0, 255}},
      {"16-bit, full green", rgb565, {0xe0, 0x07}, {0, 255, 0}},
      {"16-bit, white", rgb565, {0xff, 0xff}, {255, 255, 255}},
      {"16-bit, half levels", rgb565, {0x10, 0x84}, {132, 130, 132}},
      {"16-bit, most significant byte first", rgb565Msb, {0x84, 0x10}, {132, 130, 132}},
      {"30-bit, full red, half green, a trace of blue",
       rgb30,
       {0x04, 0x00, 0xf8, 0x3f},
       {1, 128, 255}},
      {"30-bit, unused top bits ignored", rgb30, {0x04, 0x00, 0xf8, 0xff}, {1, 128, 255}},
      {"30-bit, white", rgb30, {0xff, 0xff, 0xff, 0x3f}, {255, 255, 255}},
      {"30-bit, red in the low bits", bgr30, {0xff, 0x03, 0x08, 0x00}, {0, 128, 255}},
      {"ARGB, opaque red", argb32, {0x00, 0x00, 0xff, 0xff}, {0, 0, 255}},
      {"ARGB, fully transparent", argb32, {0, 0, 0, 0}, {255, 255, 255}},
      {"ARGB, half-transparent red over white", argb32, {0x00, 0x00, 0x80, 0x80}, {127, 127, 255}},
      {"ARGB, colour above its alpha does not wrap",
       argb32,
       {0x00, 0x00, 0xff, 0x10},
       {239, 239, 255}},
  };
  for (const DecodeCase& test : cases)
    EXPECT_EQ(decodeOne(test.format, test.pixel), test.expected) << test.name;
}

// Rows of every length up to a few groups of four pixels and a remainder: each pixel's blue,
// green and red, in order, and not a byte past the row.
TEST(DecodeRow, DecodesConsecutivePixels) {
  for (int count = 0; count <= 13; ++count) {
    Bytes row(4 * static_cast<std::size_t>(count));
    // The factor 7 is odd, so the at most 52 bytes all differ and a swapped or skipped pixel
    // shows.
    for (std::size_t i = 0; i < row.size(); ++i) row[i] = static_cast<std::uint8_t>(i * 7 + 1);
    // The extra byte is a sentinel. No source byte here equals 0xee, so an overrun that copies one
    // changes it.
    Bytes bgr(3 * static_cast<std::size_t>(count) + 1, 0xee);
    decodeRow(row.data(), rgb32, count, bgr.data());
    Bytes expected;
    for (int i = 0; i < count; ++i)
      for (int c = 0; c < 3; ++c) expected.push_back(row[4 * static_cast<std::size_t>(i) + c]);
    expected.push_back(0xee);
    EXPECT_EQ(bgr, expected) << count << " pixels";
  }
}

TEST(EncodeRow, EightBitLayoutsGiveBackEveryColourExactly) {
  // The two colours one level off white matter for argb32, where white itself becomes a
  // transparent pixel and they must not.
  const std::vector<Bgr> colours{{0, 0, 0},       {255, 255, 255}, {254, 255, 255},
                                 {255, 255, 254}, {1, 2, 3},       {200, 100, 50}};
  for (const PixelFormat& format : {rgb32, rgb32Msb, bgr32, rgb24Packed, argb32}) {
    for (const Bgr& colour : colours) {
      EXPECT_EQ(decodeOne(format, encodeOne(format, colour)), colour)
          << "bits " << format.bitsPerPixel << " red mask " << format.redMask << " colour "
          << int(colour[0]) << "," << int(colour[1]) << "," << int(colour[2]);
    }
  }
}

// This goes from pixel to colour and back, since eight bits are finer than five or six: red 16
// decodes to 132, and 132 × 31 / 255 rounds to 16 again. All 16 bits belong to a mask, so whole
// pixels can be compared.
TEST(EncodeRow, SixteenBitPixelsSurviveDecodingAndEncoding) {
  for (const PixelFormat& format : {rgb565, rgb565Msb}) {
    // The counter is wider than 16 bits; a 16-bit one would wrap to 0 after 0xffff and never end
    // the loop.
    for (std::uint32_t value = 0; value <= 0xffff; ++value) {
      const Bytes pixel = format.mostSignificantByteFirst
                              ? Bytes{std::uint8_t(value >> 8), std::uint8_t(value)}
                              : Bytes{std::uint8_t(value), std::uint8_t(value >> 8)};
      ASSERT_EQ(encodeOne(format, decodeOne(format, pixel)), pixel) << "pixel " << value;
    }
  }
}

TEST(EncodeRow, TenBitLayoutsGiveBackEveryLevelExactly) {
  for (const PixelFormat& format : {rgb30, bgr30}) {
    for (int level = 0; level <= 255; ++level) {
      const auto value = static_cast<std::uint8_t>(level);
      for (const Bgr& colour : {Bgr{value, 0, 0}, Bgr{0, value, 0}, Bgr{0, 0, value}}) {
        ASSERT_EQ(decodeOne(format, encodeOne(format, colour)), colour)
            << "level " << level << " red mask " << format.redMask;
      }
    }
  }
}

// Alpha has no steps in between: one level less of blue takes it from 0 to 0xff.
TEST(EncodeRow, WithAlphaOnlyExactWhiteIsTransparent) {
  EXPECT_EQ(encodeOne(argb32, {255, 255, 255}), (Bytes{0, 0, 0, 0}));
  EXPECT_EQ(encodeOne(argb32, {255, 255, 254}), (Bytes{0xff, 0xff, 0xfe, 0xff}));
  EXPECT_EQ(encodeOne(argb32, {0, 0, 0}), (Bytes{0, 0, 0, 0xff}));
  // Without alpha, white is just white.
  EXPECT_EQ(encodeOne(rgb32, {255, 255, 255}), (Bytes{0xff, 0xff, 0xff, 0}));
}

TEST(IsConvertible, NeedsWholeBytePixelsAndColourMasks) {
  EXPECT_TRUE(isConvertible(rgb32));
  EXPECT_TRUE(isConvertible(rgb565));
  EXPECT_TRUE(isConvertible(rgb24Packed));
  EXPECT_FALSE(isConvertible(PixelFormat{}));  // a visual with a colour map
  // All three colour masks are set, so the pixel size alone must get this format refused.
  EXPECT_FALSE(isConvertible(PixelFormat{4, false, 0x8, 0x4, 0x2, 0}));
}

TEST(LayPixels, FillsOnlyThePartsPlaceOnAPaddedSurface) {
  // 5 pixels a row: 15 bytes, padded to 16.
  platform::MemoryImage surface = platform::makeMemoryImage(5, 3);
  ASSERT_EQ(surface.stride, 16u);
  // Two rows of two pixels, 12 bytes apart.
  const Bytes pixels{1, 2, 3, 0, 4,  5,  6,  0, 99, 99, 99, 99,  //
                     7, 8, 9, 0, 10, 11, 12, 0, 99, 99, 99, 99};
  // The part starts at column 3, row 1 and ends at the surface's right edge. The 99s fill the
  // source rows beyond its two pixels, and show up if the source is walked by width instead of by
  // its 12-byte stride.
  const VisiblePart part{0, 0, 3, 1, 2, 2};
  layPixels(pixels.data(), 12, rgb32, part, surface);

  platform::MemoryImage expected = platform::makeMemoryImage(5, 3);
  const std::array<Bgr, 4> laid{Bgr{1, 2, 3}, Bgr{4, 5, 6}, Bgr{7, 8, 9}, Bgr{10, 11, 12}};
  for (int i = 0; i < 4; ++i) {
    // For i = 3 this is row 2, column 4: 2 × 16 + 4 × 3 = 44.
    const std::size_t at = (1 + i / 2) * expected.stride + (3 + i % 2) * 3;
    std::copy(laid[i].begin(), laid[i].end(), expected.bytes.begin() + at);
  }
  // Comparing whole buffers also covers the padding and the pixels outside the part.
  EXPECT_EQ(surface.bytes, expected.bytes);
}

// There is no bounds check: x and y must lie inside the image.
void paint(platform::MemoryImage& image, int x, int y, const Bgr& colour) {
  std::copy(colour.begin(), colour.end(), image.bytes.begin() + y * image.stride + x * 3);
}

// XRectangle is a C struct without operator==, while arrays compare and print in a failed
// expectation.
std::vector<std::array<int, 4>> asTuples(const std::vector<XRectangle>& rectangles) {
  std::vector<std::array<int, 4>> tuples;
  for (const XRectangle& r : rectangles) tuples.push_back({r.x, r.y, r.width, r.height});
  return tuples;
}

TEST(OpaqueRectangles, SmallImages) {
  platform::MemoryImage image = platform::makeMemoryImage(7, 5);
  EXPECT_TRUE(opaqueRectangles(image).empty());

  paint(image, 3, 2, {254, 255, 255});  // one level off white still shows
  EXPECT_EQ(asTuples(opaqueRectangles(image)), (std::vector<std::array<int, 4>>{{3, 2, 1, 1}}));

  image = platform::makeMemoryImage(7, 5);
  for (int y = 1; y <= 3; ++y) {
    for (int x : {0, 1, 4}) paint(image, x, y, {0, 0, 0});
  }
  // The last pixel of the last row: its run and its band must be closed by the image's end, with
  // no white after them.
  paint(image, 6, 4, {0, 0, 0});
  EXPECT_EQ(asTuples(opaqueRectangles(image)),
            (std::vector<std::array<int, 4>>{{0, 1, 2, 3}, {4, 1, 1, 3}, {6, 4, 1, 1}}));
}

// Only adjacent rows may merge. One rectangle over rows 0 to 2 would cover the white row 1.
TEST(OpaqueRectangles, EqualRowsApartStayApart) {
  platform::MemoryImage image = platform::makeMemoryImage(4, 3);
  paint(image, 1, 0, {0, 0, 0});
  paint(image, 1, 2, {0, 0, 0});
  EXPECT_EQ(asTuples(opaqueRectangles(image)),
            (std::vector<std::array<int, 4>>{{1, 0, 1, 1}, {1, 2, 1, 1}}));
}

// Rows that repeat, rows that differ, empty rows and a width with row padding.
platform::MemoryImage randomImage() {
  // A fixed seed gives the same image in each run, so a failure can be repeated.
  std::mt19937 random(7);
  platform::MemoryImage image = platform::makeMemoryImage(37, 41);
  for (int y = 0; y < image.height; ++y) {
    // Copying the row above produces the equal neighbours that opaqueRectangles should merge; row
    // 0 has none above it.
    if (y > 0 && random() % 3 == 0) {
      std::copy_n(image.bytes.begin() + (y - 1) * image.stride, image.stride,
                  image.bytes.begin() + y * image.stride);
      continue;
    }
    if (random() % 5 == 0) continue;
    for (int x = 0; x < image.width; ++x) {
      // Painted pixels differ from white in blue alone, and a draw of 255 leaves them white. The
      // test therefore reads the image back instead of counting painted pixels.
      if (random() % 2 == 0)
        paint(image, x, y, {static_cast<std::uint8_t>(random() % 256), 255, 255});
    }
  }
  return image;
}

TEST(OpaqueRectangles, CoverExactlyTheNonWhitePixelsInYXBands) {
  const platform::MemoryImage image = randomImage();
  const std::vector<XRectangle> rectangles = opaqueRectangles(image);

  // Counting, rather than marking, exposes overlaps as well as gaps: a visible pixel must be
  // covered exactly once.
  std::vector<int> coverage(static_cast<std::size_t>(image.width * image.height), 0);
  for (const XRectangle& r : rectangles) {
    for (int y = r.y; y < r.y + r.height; ++y) {
      for (int x = r.x; x < r.x + r.width; ++x) ++coverage[y * image.width + x];
    }
  }
  bool mergedAnyRows = false;
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      const std::uint8_t* pixel = image.bytes.data() + y * image.stride + x * 3;
      const bool white = pixel[0] == 255 && pixel[1] == 255 && pixel[2] == 255;
      ASSERT_EQ(coverage[y * image.width + x], white ? 0 : 1) << "at " << x << "," << y;
    }
  }
  // YXBanded: sorted by band, then by x; one y and height per band; bands do not overlap.
  for (std::size_t i = 1; i < rectangles.size(); ++i) {
    const XRectangle& before = rectangles[i - 1];
    const XRectangle& after = rectangles[i];
    if (after.y == before.y) {
      EXPECT_EQ(after.height, before.height) << "rectangle " << i;
      EXPECT_GT(after.x, before.x + before.width) << "rectangle " << i;  // runs never touch
    } else {
      // Equality is allowed, since a band with different runs may begin directly below the
      // previous one.
      EXPECT_GE(after.y, before.y + before.height) << "rectangle " << i;
    }
    mergedAnyRows = mergedAnyRows || after.height > 1;
  }
  // Without this, a result of one-row rectangles would pass the checks above although nothing was
  // merged.
  EXPECT_TRUE(mergedAnyRows);
}

}  // namespace
}  // namespace quorvane::x11
