// Makes the application icon: a black triangle outline with a heavy base on a transparent
// ground. Writes icon-16.png, icon-32.png, icon-48.png, icon-256.png and quorvane.ico (the
// three small sizes as 1-bit bitmaps, the large one as embedded PNG) into the given directory.
//
// Rebuild and rerun from the repository root:
//   CV="$(pkg-config --cflags --libs opencv4)"
//   g++ -std=c++20 -O2 -Wall -Wextra tools/resources/make_icon.cpp $CV -o /tmp/make_icon
//   /tmp/make_icon resources

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <string>
#include <vector>

namespace {

// --- Shape ---------------------------------------------------------------------------------
// All lengths are in pixels of the icon being drawn. Small sizes are tuned by hand so that the
// thresholded outline lands on whole pixels; the large size is anti-aliased.
struct IconSize {
  int size;
  double margin;     // empty space left and right of the triangle
  double side;       // thickness of the two slanted sides
  double base;       // thickness of the bottom edge; clearly heavier than the sides
  bool antialiased;  // false: every pixel is either fully black or fully transparent
};

constexpr std::array<IconSize, 4> kSizes = {{
    {16, 0.0, 1.25, 3.0, false},
    {32, 1.0, 2.2, 6.0, false},
    {48, 1.5, 3.2, 9.0, false},
    {256, 8.0, 15.0, 46.0, true},
}};

// Height of the triangle relative to its width: a little taller than equilateral (0.866) so it
// reads as a triangle rather than a wedge at 16 pixels.
constexpr double kHeightToWidth = 0.90;
constexpr int kSubsamples = 8;          // per pixel along each axis when measuring coverage
constexpr double kSolidCoverage = 0.5;  // threshold for the non-anti-aliased sizes

// --- ICO layout ----------------------------------------------------------------------------
constexpr std::uint16_t kIconType = 1;
constexpr std::uint32_t kIconDirSize = 6;
constexpr std::uint32_t kIconDirEntrySize = 16;
constexpr std::uint32_t kBitmapInfoHeaderSize = 40;
constexpr std::uint32_t kTwoColourPaletteSize = 2 * 4;

struct Point {
  double x;
  double y;
};

// A half-plane described by its inward unit normal: distance(p) > 0 means inside.
struct HalfPlane {
  Point normal;
  double offset;

  double distance(Point p) const { return normal.x * p.x + normal.y * p.y - offset; }
};

// Half-plane whose boundary runs through a and b, with the inside to the right of a->b in image
// coordinates (y down), i.e. inside a clockwise-listed triangle.
HalfPlane halfPlaneThrough(Point a, Point b) {
  const double dx = b.x - a.x;
  const double dy = b.y - a.y;
  const double length = std::hypot(dx, dy);
  const Point normal{-dy / length, dx / length};
  return {normal, normal.x * a.x + normal.y * a.y};
}

// The outline is what lies inside the outer triangle but not inside the inner one, where the
// inner triangle is the outer with each edge pushed inwards by that edge's thickness.
class Outline {
 public:
  explicit Outline(const IconSize& spec) : spec_(spec) {
    const double width = spec.size - 2.0 * spec.margin;
    const double height = width * kHeightToWidth;
    const double top = (spec.size - height) / 2.0;
    const Point apex{spec.size / 2.0, top};
    const Point right{spec.size - spec.margin, top + height};
    const Point left{spec.margin, top + height};
    edges_ = {halfPlaneThrough(apex, right), halfPlaneThrough(right, left),
              halfPlaneThrough(left, apex)};
  }

  bool contains(Point p) const {
    const std::array<double, 3> thickness = {spec_.side, spec_.base, spec_.side};
    bool insideOuter = true;
    bool insideInner = true;
    for (std::size_t i = 0; i < edges_.size(); ++i) {
      const double d = edges_[i].distance(p);
      insideOuter = insideOuter && d >= 0.0;
      insideInner = insideInner && d > thickness[i];
    }
    return insideOuter && !insideInner;
  }

 private:
  IconSize spec_;
  std::array<HalfPlane, 3> edges_{};
};

double coverage(const Outline& outline, int column, int row) {
  int hits = 0;
  for (int sy = 0; sy < kSubsamples; ++sy) {
    for (int sx = 0; sx < kSubsamples; ++sx) {
      const Point p{column + (sx + 0.5) / kSubsamples, row + (sy + 0.5) / kSubsamples};
      hits += outline.contains(p) ? 1 : 0;
    }
  }
  return static_cast<double>(hits) / (kSubsamples * kSubsamples);
}

// Black BGRA image whose alpha channel is the outline.
cv::Mat4b renderIcon(const IconSize& spec) {
  const Outline outline(spec);
  cv::Mat4b image(spec.size, spec.size, cv::Vec4b(0, 0, 0, 0));
  for (int row = 0; row < spec.size; ++row) {
    for (int column = 0; column < spec.size; ++column) {
      const double cover = coverage(outline, column, row);
      const double alpha = spec.antialiased ? cover : (cover >= kSolidCoverage ? 1.0 : 0.0);
      image(row, column)[3] = static_cast<std::uint8_t>(std::lround(alpha * 255.0));
    }
  }
  return image;
}

std::vector<std::uint8_t> encodePng(const cv::Mat4b& image) {
  std::vector<std::uint8_t> bytes;
  if (!cv::imencode(".png", image, bytes)) throw std::runtime_error("PNG encoding failed");
  return bytes;
}

void putU8(std::vector<std::uint8_t>& out, std::uint8_t value) {
  out.push_back(value);
}

void putU16(std::vector<std::uint8_t>& out, std::uint16_t value) {
  out.push_back(static_cast<std::uint8_t>(value & 0xFF));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
}

void putU32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) {
    out.push_back(static_cast<std::uint8_t>((value >> shift) & 0xFF));
  }
}

// Bitmap rows are padded to a multiple of four bytes.
std::uint32_t maskRowBytes(int width) {
  return static_cast<std::uint32_t>((width + 31) / 32 * 4);
}

// One bit per pixel, rows bottom-up, leftmost pixel in the most significant bit.
std::vector<std::uint8_t> packMask(const cv::Mat4b& image, bool bitForOpaque,
                                   bool bitForTransparent) {
  const std::uint32_t rowBytes = maskRowBytes(image.cols);
  std::vector<std::uint8_t> mask;
  mask.reserve(rowBytes * image.rows);
  for (int row = image.rows - 1; row >= 0; --row) {
    std::vector<std::uint8_t> packed(rowBytes, 0);
    for (int column = 0; column < image.cols; ++column) {
      const bool opaque = image(row, column)[3] != 0;
      if (opaque ? bitForOpaque : bitForTransparent) {
        packed[column / 8] |= static_cast<std::uint8_t>(0x80 >> (column % 8));
      }
    }
    mask.insert(mask.end(), packed.begin(), packed.end());
  }
  return mask;
}

// A 1-bit icon image as a DIB: header, two-entry palette, colour (XOR) mask, then the AND mask.
// Both palette entries are black and the XOR mask is all zeros, so every pixel the AND mask
// leaves opaque is black and the rest show the background.
std::vector<std::uint8_t> encodeMonochromeDib(const cv::Mat4b& image) {
  const std::vector<std::uint8_t> colourMask = packMask(image, false, false);
  const std::vector<std::uint8_t> transparencyMask = packMask(image, false, true);
  const auto masksSize = static_cast<std::uint32_t>(colourMask.size() + transparencyMask.size());

  std::vector<std::uint8_t> out;
  putU32(out, kBitmapInfoHeaderSize);
  putU32(out, static_cast<std::uint32_t>(image.cols));
  putU32(out, static_cast<std::uint32_t>(2 * image.rows));  // both masks are counted
  putU16(out, 1);                                           // planes
  putU16(out, 1);                                           // bits per pixel
  putU32(out, 0);                                           // uncompressed
  putU32(out, masksSize);
  putU32(out, 0);                                          // horizontal resolution
  putU32(out, 0);                                          // vertical resolution
  putU32(out, 0);                                          // colours used: all of the palette
  putU32(out, 0);                                          // important colours: all
  for (int entry = 0; entry < 2; ++entry) putU32(out, 0);  // black, black
  out.insert(out.end(), colourMask.begin(), colourMask.end());
  out.insert(out.end(), transparencyMask.begin(), transparencyMask.end());
  return out;
}

struct IconImage {
  int size;
  bool isPng;
  std::vector<std::uint8_t> bytes;
};

// ICONDIR followed by one ICONDIRENTRY per image, then the images in the same order.
std::vector<std::uint8_t> encodeIco(const std::vector<IconImage>& images) {
  std::vector<std::uint8_t> out;
  putU16(out, 0);  // reserved
  putU16(out, kIconType);
  putU16(out, static_cast<std::uint16_t>(images.size()));

  std::uint32_t offset =
      kIconDirSize + kIconDirEntrySize * static_cast<std::uint32_t>(images.size());
  for (const IconImage& image : images) {
    const auto dimension = static_cast<std::uint8_t>(image.size >= 256 ? 0 : image.size);
    putU8(out, dimension);              // width; 0 stands for 256
    putU8(out, dimension);              // height
    putU8(out, image.isPng ? 0 : 2);    // palette colours
    putU8(out, 0);                      // reserved
    putU16(out, 1);                     // planes
    putU16(out, image.isPng ? 32 : 1);  // bits per pixel
    putU32(out, static_cast<std::uint32_t>(image.bytes.size()));
    putU32(out, offset);
    offset += static_cast<std::uint32_t>(image.bytes.size());
  }
  for (const IconImage& image : images)
    out.insert(out.end(), image.bytes.begin(), image.bytes.end());
  return out;
}

void writeFile(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream file(path, std::ios::binary);
  file.write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  if (!file) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: " << argv[0] << " OUTPUT_DIRECTORY\n";
    return 2;
  }
  const std::filesystem::path directory = argv[1];
  try {
    std::vector<IconImage> icoImages;
    for (const IconSize& spec : kSizes) {
      const cv::Mat4b image = renderIcon(spec);
      const std::vector<std::uint8_t> png = encodePng(image);
      writeFile(directory / ("icon-" + std::to_string(spec.size) + ".png"), png);
      // The large image goes into the .ico as the very same PNG; the small ones as bitmaps,
      // which every reader of the format understands.
      icoImages.push_back(spec.antialiased
                              ? IconImage{spec.size, true, png}
                              : IconImage{spec.size, false, encodeMonochromeDib(image)});
    }
    writeFile(directory / "quorvane.ico", encodeIco(icoImages));
  } catch (const std::exception& error) {
    std::cerr << error.what() << "\n";
    return 1;
  }
  return 0;
}
