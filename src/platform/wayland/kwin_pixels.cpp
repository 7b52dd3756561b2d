// ScreenShot2's raw pixels into the core's 24-bit rows.

#include "platform/wayland/kwin_pixels.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "platform/rect.h"

namespace quorvane::kwin {
namespace {

// The 32-bit word formats are in the machine's own byte order: read as a word, not as bytes.
enum class Order { word, bytes };
enum class Alpha { ignored, straight, premultiplied };

std::uint8_t overWhite(std::uint8_t colour, std::uint8_t alpha) {
  return static_cast<std::uint8_t>((colour * alpha + 255 * (255 - alpha) + 127) / 255);
}

// Premultiplied colours already hold their share; white adds the rest.
std::uint8_t premultipliedOverWhite(std::uint8_t colour, std::uint8_t alpha) {
  return static_cast<std::uint8_t>(std::min(255, colour + 255 - alpha));
}

struct Rgba {
  std::uint8_t r, g, b, a;
};

template <Order order>
Rgba readPixel(const std::uint8_t* source) {
  if constexpr (order == Order::word) {
    std::uint32_t word = 0;
    std::memcpy(&word, source, sizeof word);
    return {static_cast<std::uint8_t>(word >> 16), static_cast<std::uint8_t>(word >> 8),
            static_cast<std::uint8_t>(word), static_cast<std::uint8_t>(word >> 24)};
  } else {
    return {source[0], source[1], source[2], source[3]};
  }
}

// The colours as they are, alpha dropped; gives the bitwise and of the pixels' alphas, 255
// when all are opaque. On a little-endian machine a word is stored blue, green, red, alpha:
// the first three bytes of each pixel are the core's, two pixels per step.
template <Order order>
std::uint8_t copyColours(const std::uint8_t* source, int count, std::uint8_t* target) {
  int x = 0;
  std::uint8_t alphas = 255;
  if constexpr (order == Order::word && std::endian::native == std::endian::little) {
    std::uint64_t pairs = ~std::uint64_t{0};
    for (; x + 2 <= count; x += 2, source += 8, target += 6) {
      std::uint64_t pair = 0;
      std::memcpy(&pair, source, sizeof pair);
      pairs &= pair;
      const std::uint64_t packed = (pair & 0xffffffu) | ((pair >> 8) & 0xffffff000000u);
      std::memcpy(target, &packed, 6);
    }
    alphas = static_cast<std::uint8_t>((pairs >> 24) & (pairs >> 56));
  }
  for (; x < count; ++x, source += 4, target += 3) {
    const Rgba pixel = readPixel<order>(source);
    target[0] = pixel.b;
    target[1] = pixel.g;
    target[2] = pixel.r;
    alphas &= pixel.a;
  }
  return alphas;
}

template <Order order, Alpha alpha>
void blendOverWhite(const std::uint8_t* source, int count, std::uint8_t* target) {
  for (int x = 0; x < count; ++x, source += 4, target += 3) {
    const Rgba p = readPixel<order>(source);
    const auto blend = alpha == Alpha::straight ? overWhite : premultipliedOverWhite;
    target[0] = blend(p.b, p.a);
    target[1] = blend(p.g, p.a);
    target[2] = blend(p.r, p.a);
  }
}

// One loop per format, its reading and blending known to the compiler: a whole window's rows
// go through here on every capture. Most of a window is opaque, and an opaque pixel over white
// is its colour: each run of pixels is copied, and blended over white instead only when one of
// them was not opaque.
template <Order order, Alpha alpha>
void convertRow(const std::uint8_t* source, int count, std::uint8_t* target) {
  if constexpr (alpha == Alpha::ignored) {
    copyColours<order>(source, count, target);
  } else {
    constexpr int run = 16;
    for (int x = 0; x < count; x += run, source += 4 * run, target += 3 * run) {
      const int pixels = std::min(run, count - x);
      if (copyColours<order>(source, pixels, target) != 255)
        blendOverWhite<order, alpha>(source, pixels, target);
    }
  }
}

using RowConverter = void (*)(const std::uint8_t*, int, std::uint8_t*);

RowConverter converterOf(std::uint32_t format) {
  switch (static_cast<QImageFormat>(format)) {
    case QImageFormat::rgb32:
      return convertRow<Order::word, Alpha::ignored>;
    case QImageFormat::argb32:
      return convertRow<Order::word, Alpha::straight>;
    case QImageFormat::argb32Premultiplied:
      return convertRow<Order::word, Alpha::premultiplied>;
    case QImageFormat::rgbx8888:
      return convertRow<Order::bytes, Alpha::ignored>;
    case QImageFormat::rgba8888:
      return convertRow<Order::bytes, Alpha::straight>;
    case QImageFormat::rgba8888Premultiplied:
      return convertRow<Order::bytes, Alpha::premultiplied>;
  }
  return nullptr;
}

bool describesItsBytes(const RawImage& raw) {
  if (raw.width <= 0 || raw.height <= 0) return false;
  if (raw.stride < static_cast<std::size_t>(raw.width) * 4) return false;
  // The last row needs only its pixels, not the padding after them.
  const std::size_t needed = raw.stride * static_cast<std::size_t>(raw.height - 1) +
                             static_cast<std::size_t>(raw.width) * 4;
  return raw.bytes.size() >= needed;
}

std::uint8_t* pixelAt(platform::MemoryImage& image, int x, int y) {
  return image.bytes.data() + image.stride * static_cast<std::size_t>(y) +
         3 * static_cast<std::size_t>(x);
}

const std::uint8_t* pixelAt(const platform::MemoryImage& image, int x, int y) {
  return image.bytes.data() + image.stride * static_cast<std::size_t>(y) +
         3 * static_cast<std::size_t>(x);
}

// The first and one past the last pixel at which two rows of `count` pixels differ; equal rows
// give an empty range.
std::pair<int, int> differingColumns(const std::uint8_t* a, const std::uint8_t* b, int count) {
  const std::size_t bytes = 3 * static_cast<std::size_t>(count);
  std::size_t first = 0;
  while (first < bytes && a[first] == b[first]) ++first;
  if (first == bytes) return {0, 0};
  std::size_t last = bytes;
  while (a[last - 1] == b[last - 1]) --last;
  return {static_cast<int>(first / 3), static_cast<int>((last - 1) / 3 + 1)};
}

}  // namespace

platform::Rect frameWithinImage(int imageWidth, int imageHeight, const platform::Rect& frame,
                                const platform::Rect& buffer) {
  const platform::Rect drawn = platform::boundingBox(frame, buffer);
  if (imageWidth == drawn.width && imageHeight == drawn.height)
    return {frame.x - drawn.x, frame.y - drawn.y, frame.width, frame.height};
  return {(imageWidth - frame.width) / 2, (imageHeight - frame.height) / 2, frame.width,
          frame.height};
}

std::optional<FrameRows> FrameRows::of(const RawImage& raw, const platform::Rect& frameInImage,
                                       std::string& error) {
  if (converterOf(raw.format) == nullptr) {
    error = "KWin sent pixels in QImage format " + std::to_string(raw.format) +
            ", which Quorvane does not read";
    return std::nullopt;
  }
  if (!describesItsBytes(raw)) {
    error = "KWin sent " + std::to_string(raw.bytes.size()) + " bytes for an image of " +
            std::to_string(raw.width) + "x" + std::to_string(raw.height) + " with rows " +
            std::to_string(raw.stride) + " bytes apart";
    return std::nullopt;
  }
  if (platform::empty(frameInImage)) {
    error = "the window's frame is empty";
    return std::nullopt;
  }
  return FrameRows(raw, frameInImage);
}

void FrameRows::read(int y, int x, int count, std::uint8_t* target) const {
  std::memset(target, 255, 3 * static_cast<std::size_t>(count));
  const int imageY = frame_.y + y;
  if (imageY < 0 || imageY >= raw_.height) return;
  const int from = std::max(frame_.x + x, 0);
  const int to = std::min(frame_.x + x + count, raw_.width);
  if (from >= to) return;
  converterOf(raw_.format)(raw_.bytes.data() + raw_.stride * static_cast<std::size_t>(imageY) +
                               4 * static_cast<std::size_t>(from),
                           to - from, target + 3 * static_cast<std::size_t>(from - frame_.x - x));
}

platform::Rect layFrame(const FrameRows& rows, const platform::Rect& frame,
                        const platform::Rect& area, platform::MemoryImage& surface) {
  const platform::Rect laid = platform::intersection(platform::intersection(frame, area),
                                                     {0, 0, surface.width, surface.height});
  if (platform::empty(laid)) return {};
  for (int y = laid.y; y < laid.y + laid.height; ++y)
    rows.read(y - frame.y, laid.x - frame.x, laid.width, pixelAt(surface, laid.x, y));
  return laid;
}

platform::MemoryImage wholeFrame(const FrameRows& rows) {
  platform::MemoryImage image = platform::makeMemoryImage(rows.width(), rows.height());
  const platform::Rect whole{0, 0, rows.width(), rows.height()};
  layFrame(rows, whole, whole, image);
  return image;
}

std::vector<platform::Rect> changedParts(const FrameRows& rows, const platform::Rect& frame,
                                         const platform::MemoryImage& surface) {
  std::vector<platform::Rect> parts;
  const platform::Rect shown = platform::intersection(frame, {0, 0, surface.width, surface.height});
  if (platform::empty(shown)) return parts;
  std::vector<std::uint8_t> row(3 * static_cast<std::size_t>(shown.width));
  const std::size_t rowBytes = row.size();
  platform::Rect run;  // the run of changed rows so far; empty between runs
  for (int y = shown.y; y < shown.y + shown.height; ++y) {
    rows.read(y - frame.y, shown.x - frame.x, shown.width, row.data());
    const std::uint8_t* onSurface = pixelAt(surface, shown.x, y);
    if (std::memcmp(row.data(), onSurface, rowBytes) == 0) {
      if (!platform::empty(run)) parts.push_back(run);
      run = {};
      continue;
    }
    const auto [first, last] = differingColumns(row.data(), onSurface, shown.width);
    const platform::Rect changed{shown.x + first, y, last - first, 1};
    run = platform::boundingBox(run, changed);
  }
  if (!platform::empty(run)) parts.push_back(run);
  return parts;
}

}  // namespace quorvane::kwin
