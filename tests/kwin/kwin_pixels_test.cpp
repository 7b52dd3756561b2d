// ScreenShot2's raw pixels into the core's rows: each format KWin sends, rows with padding,
// the frame's part of the image, where the frame lies in it, and images whose description
// does not fit.

#include "platform/kwin/kwin_pixels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <vector>

#include "platform/kwin/kwin_changes.h"
#include "platform/rect.h"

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

Bgr pixelAt(const platform::MemoryImage& image, int x, int y) {
  const std::uint8_t* p = image.bytes.data() + image.stride * y + 3 * x;
  return {p[0], p[1], p[2]};
}

std::optional<FrameReader> readerOf(int width, int height, std::size_t stride, QImageFormat format,
                                    const platform::Rect& frameInImage) {
  std::string error;
  std::optional<FrameReader> reader = FrameReader::of(
      {width, height, stride, static_cast<std::uint32_t>(format)}, frameInImage, error);
  EXPECT_TRUE(reader) << error;
  return reader;
}

// Lays every row of the image, inside `area`, onto `surface`, the frame at `frame` there;
// gives the part written.
platform::Rect layImage(const FrameReader& reader, const std::vector<std::uint8_t>& bytes,
                        const platform::Rect& frame, const platform::Rect& area,
                        platform::MemoryImage& surface) {
  platform::Rect laid;
  for (int y = 0; y < reader.image().height; ++y)
    laid = platform::boundingBox(
        laid,
        layImageRow(reader, y, bytes.data() + reader.image().stride * y, frame, area, surface));
  return laid;
}

// The frame's part of the image as an image of its own.
platform::MemoryImage convert(const std::vector<std::uint8_t>& bytes, int width, int height,
                              std::size_t stride, QImageFormat format,
                              const platform::Rect& frameInImage) {
  const std::optional<FrameReader> reader = readerOf(width, height, stride, format, frameInImage);
  if (!reader) return {};
  platform::MemoryImage image = platform::makeMemoryImage(frameInImage.width, frameInImage.height);
  const platform::Rect whole{0, 0, frameInImage.width, frameInImage.height};
  layImage(*reader, bytes, whole, whole, image);
  return image;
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
  const platform::MemoryImage frame = convert(bytes, 3, 1, 12, c.format, {0, 0, 3, 1});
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
  const platform::MemoryImage frame = convert(bytes, 2, 2, 16, QImageFormat::rgb32, {0, 0, 2, 2});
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
  const platform::MemoryImage inside = frameOf({1, 1, 1, 1});
  EXPECT_EQ(inside.bytes.size(), inside.stride);
  EXPECT_EQ(pixelAt(inside, 0, 0), (Bgr{255, 0, 0}));
  const platform::MemoryImage beyond = frameOf({-1, 0, 5, 3});
  EXPECT_EQ(pixelAt(beyond, 0, 0), (Bgr{255, 255, 255}));
  EXPECT_EQ(pixelAt(beyond, 1, 0), (Bgr{0, 0, 0}));
  EXPECT_EQ(pixelAt(beyond, 2, 1), (Bgr{255, 0, 0}));
  EXPECT_EQ(pixelAt(beyond, 4, 1), (Bgr{255, 255, 255}));
  EXPECT_EQ(pixelAt(beyond, 1, 2), (Bgr{255, 255, 255}));
  const platform::MemoryImage outside = frameOf({3, 2, 2, 2});
  EXPECT_TRUE(std::all_of(outside.bytes.begin(), outside.bytes.end(),
                          [](std::uint8_t byte) { return byte == 255; }));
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

TEST(KwinPixels, RefusesWhatItCannotReadWithAReason) {
  struct Case {
    const char* what;
    ImageDescription image;
    platform::Rect frame;
  };
  const Case cases[] = {
      {"unknown format", {2, 2, 16, 3}, {0, 0, 2, 2}},
      {"rows shorter than the width", {5, 1, 16, 4}, {0, 0, 2, 2}},
      {"no pixels", {0, 2, 16, 4}, {0, 0, 2, 2}},
      {"an empty frame", {2, 2, 16, 4}, {0, 0, 0, 2}},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(FrameReader::of(c.image, c.frame, error)) << c.what;
    EXPECT_FALSE(error.empty()) << c.what;
  }
  std::string error;
  EXPECT_TRUE(FrameReader::of({2, 2, 16, 4}, {0, 0, 2, 2}, error)) << error;
}

// Telling whether a row shows given pixels takes a faster way than reading it, for the word
// formats: each row length, each pixel changed in turn, by one colour byte or by its alpha, must
// give what reading the row and comparing gives.
TEST(KwinPixels, TellsWhetherARowShowsGivenPixelsAsReadingItWould) {
  for (const QImageFormat format : {QImageFormat::rgb32, QImageFormat::argb32,
                                    QImageFormat::argb32Premultiplied, QImageFormat::rgba8888}) {
    for (int width = 1; width <= 6; ++width) {
      const std::vector<Rgba> row(width, Rgba{10, 20, 30, 255});
      const std::vector<std::uint8_t> before = encode({row}, format, 4 * width);
      const std::optional<FrameReader> reader =
          readerOf(width, 1, 4 * width, format, {0, 0, width, 1});
      std::vector<std::uint8_t> shown(3 * width), scratch(3 * width);
      reader->read(before.data(), 0, width, shown.data());
      EXPECT_TRUE(reader->shows(before.data(), 0, width, shown.data(), scratch.data()));
      for (int x = 0; x < width; ++x) {
        for (const Rgba changed : {Rgba{10, 21, 30, 255}, Rgba{10, 20, 30, 254}}) {
          std::vector<Rgba> after = row;
          after[x] = changed;
          const std::vector<std::uint8_t> bytes = encode({after}, format, 4 * width);
          std::vector<std::uint8_t> read(3 * width);
          reader->read(bytes.data(), 0, width, read.data());
          EXPECT_EQ(reader->shows(bytes.data(), 0, width, shown.data(), scratch.data()),
                    read == shown)
              << "format " << static_cast<int>(format) << ", width " << width << ", pixel " << x;
        }
      }
    }
  }
}

// A capture surface of 8 × 6 that shows a 4 × 4 frame at (2, 1): the frame's own pixels are
// grey, the rest of the surface white, as the capture leaves it.
class KwinFrameOnSurface : public testing::Test {
 protected:
  static constexpr platform::Rect frame{2, 1, 4, 4};
  static constexpr platform::Rect wholeSurface{0, 0, 8, 6};
  static constexpr Rgba grey{128, 128, 128, 255};

  KwinFrameOnSurface() { showOnly(grey); }

  // The surface shows the frame all of `colour`, which the window then shows too.
  void showOnly(Rgba colour) {
    pixels.assign(4, std::vector<Rgba>(4, colour));
    surface = platform::makeMemoryImage(8, 6);
    lay(frame, wholeSurface);
  }
  const FrameReader& reader() {
    bytes = encode(pixels, QImageFormat::rgb32, 16);
    reader_ = readerOf(4, 4, 16, QImageFormat::rgb32, {0, 0, 4, 4});
    return *reader_;
  }
  platform::Rect lay(const platform::Rect& at, const platform::Rect& area) {
    return layImage(reader(), bytes, at, area, surface);
  }
  ChangedRows changes(const platform::Rect& at) {
    ChangedRows changed(at, surface, digests);
    const FrameReader& rows = reader();
    for (int y = 0; y < 4; ++y) changed.compare(rows, y, bytes.data() + 16 * y);
    return changed;
  }

  std::vector<std::vector<Rgba>> pixels;
  std::vector<std::uint8_t> bytes;
  std::optional<FrameReader> reader_;
  platform::MemoryImage surface;
  std::vector<RowDigest> digests;  // none known unless a test takes them
};

// Each changed row run of the frame is one rectangle, as wide as its changes; a run ends at an
// unchanged row. Only what lies on the surface counts.
TEST_F(KwinFrameOnSurface, FindsEachRunOfChangedRowsAsWideAsItsChanges) {
  const Rgba black{0, 0, 0, 255};
  struct Case {
    const char* what;
    std::vector<std::pair<int, int>> changed;  // frame pixels (x, y) turned black
    std::vector<platform::Rect> expected;      // surface rectangles
  };
  const std::vector<Case> cases = {
      {"nothing", {}, {}},
      {"one pixel", {{1, 2}}, {{3, 3, 1, 1}}},
      {"first and last column of a row", {{0, 0}, {3, 0}}, {{2, 1, 4, 1}}},
      {"two adjacent rows", {{1, 1}, {2, 2}}, {{3, 2, 2, 2}}},
      {"two runs", {{0, 0}, {3, 3}}, {{2, 1, 1, 1}, {5, 4, 1, 1}}},
  };
  for (const Case& c : cases) {
    showOnly(grey);
    for (const auto& [x, y] : c.changed) pixels[y][x] = black;
    EXPECT_EQ(changes(frame).parts(), c.expected) << c.what;
  }
}

TEST_F(KwinFrameOnSurface, CountsOnlyWhatLiesOnTheSurface) {
  // The frame hangs over the surface's bottom right corner: its last two columns and its last
  // row lie off it.
  const platform::Rect overhanging{6, 3, 4, 4};
  pixels.assign(4, std::vector<Rgba>(4, Rgba{0, 0, 0, 255}));
  EXPECT_EQ(changes(overhanging).parts(), (std::vector<platform::Rect>{{6, 3, 2, 3}}));
}

// Laying a part writes that part of the frame alone: a capture of the changed parts leaves the
// rest of the surface as the last capture left it.
TEST_F(KwinFrameOnSurface, LaysOnlyThePartAskedFor) {
  pixels.assign(4, std::vector<Rgba>(4, Rgba{0, 0, 255, 255}));
  EXPECT_EQ(lay(frame, {4, 0, 4, 3}), (platform::Rect{4, 1, 2, 2}));
  for (int y = 0; y < 6; ++y) {
    for (int x = 0; x < 8; ++x) {
      const bool inFrame = x >= 2 && x < 6 && y >= 1 && y < 5;
      const bool laid = x >= 4 && x < 6 && y >= 1 && y < 3;
      const Bgr expected = laid ? Bgr{255, 0, 0} : inFrame ? Bgr{128, 128, 128} : white;
      EXPECT_EQ(pixelAt(surface, x, y), expected) << x << "," << y;
    }
  }
  // What is left to lay: the frame's left half in the rows laid, all of it below.
  EXPECT_EQ(changes(frame).parts(), (std::vector<platform::Rect>{{2, 1, 4, 4}}));
}

// The changes found are laid where asked, and nowhere else: laid inside all the parts found,
// the surface shows what laying the whole frame would.
TEST_F(KwinFrameOnSurface, LaysTheChangesFoundInsideTheAreaAskedFor) {
  const Rgba red{255, 0, 0, 255};
  pixels[0][1] = red;
  pixels[3][0] = red;
  pixels[3][3] = red;
  const ChangedRows changed = changes(frame);
  ASSERT_EQ(changed.parts(), (std::vector<platform::Rect>{{3, 1, 1, 1}, {2, 4, 4, 1}}));
  changed.lay({0, 4, 3, 2}, surface);
  EXPECT_EQ(pixelAt(surface, 2, 4), (Bgr{0, 0, 255}));
  EXPECT_EQ(pixelAt(surface, 5, 4), (Bgr{128, 128, 128}));
  EXPECT_EQ(pixelAt(surface, 3, 1), (Bgr{128, 128, 128}));
  for (const platform::Rect& part : changed.parts()) changed.lay(part, surface);
  const platform::MemoryImage laidInParts = surface;
  lay(frame, wholeSurface);
  EXPECT_TRUE(laidInParts.bytes == surface.bytes);
}

// With the digests of the rows the surface shows, an unchanged row is known by its digest
// alone, and each row that came with another digest is told, changed pixels or not.
TEST_F(KwinFrameOnSurface, KnowsAnUnchangedRowByItsDigest) {
  const FrameReader& shown = reader();
  for (int y = 0; y < 4; ++y) digests.push_back(rowDigest(shown, bytes.data() + 16 * y));
  EXPECT_NE(digests[0], RowDigest{});
  pixels[2][1] = Rgba{0, 0, 0, 255};
  const ChangedRows changed = changes(frame);
  EXPECT_EQ(changed.parts(), (std::vector<platform::Rect>{{3, 3, 1, 1}}));
  ASSERT_EQ(changed.newDigests().size(), 1u);
  EXPECT_EQ(changed.newDigests()[0].first, 2);
  EXPECT_EQ(changed.newDigests()[0].second, rowDigest(reader(), bytes.data() + 16 * 2));
  // The surface is not read for a row of a known digest: drawn over there, it still counts
  // as unchanged.
  surface.bytes[surface.stride * 1 + 3 * 2] = 7;
  EXPECT_EQ(changes(frame).parts(), (std::vector<platform::Rect>{{3, 3, 1, 1}}));
}

}  // namespace
}  // namespace quorvane::kwin
