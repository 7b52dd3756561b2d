// ScreenShot2's raw pixels into the core's 24-bit rows.

#include "platform/kwin/kwin_pixels.h"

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

// Whether `count` pixels of a 32-bit word format would read as the blue, green, red bytes
// `bgr`, told without writing them: most rows of a capture are unchanged, and comparing them
// is most of its work. Alpha is and-ed on the way: where a pixel is not opaque, its colour
// would first be laid over white, and the answer is left to reading the row.
enum class Verdict { equal, differs, unsure };

template <Alpha alpha>
Verdict compareWords(const std::uint8_t* source, int count, const std::uint8_t* bgr) {
  static_assert(std::endian::native == std::endian::little);
  std::uint64_t pairs = ~std::uint64_t{0};
  std::uint64_t differences = 0;
  int x = 0;
  // Eight bytes of `bgr` at a time while a pixel follows the pair, so as not to read past it.
  for (; x + 3 <= count; x += 2, source += 8, bgr += 6) {
    std::uint64_t pair = 0;
    std::memcpy(&pair, source, sizeof pair);
    pairs &= pair;
    std::uint64_t shown = 0;
    std::memcpy(&shown, bgr, sizeof shown);
    differences |=
        (((pair & 0xffffffu) | ((pair >> 8) & 0xffffff000000u)) ^ shown) & 0xffffffffffffu;
  }
  for (; x + 2 <= count; x += 2, source += 8, bgr += 6) {
    std::uint64_t pair = 0;
    std::memcpy(&pair, source, sizeof pair);
    pairs &= pair;
    std::uint64_t shown = 0;
    std::memcpy(&shown, bgr, 6);
    differences |= ((pair & 0xffffffu) | ((pair >> 8) & 0xffffff000000u)) ^ shown;
  }
  std::uint32_t alphas = static_cast<std::uint32_t>((pairs >> 24) & (pairs >> 56)) & 0xffu;
  if (x < count) {
    std::uint32_t word = 0;
    std::memcpy(&word, source, sizeof word);
    alphas &= word >> 24;
    std::uint32_t shown = 0;
    std::memcpy(&shown, bgr, 3);
    differences |= (word & 0xffffffu) ^ shown;
  }
  if (alpha != Alpha::ignored && alphas != 0xffu) return Verdict::unsure;
  return differences == 0 ? Verdict::equal : Verdict::differs;
}

using RowComparer = Verdict (*)(const std::uint8_t*, int, const std::uint8_t*);

RowComparer comparerOf(std::uint32_t format) {
  if constexpr (std::endian::native == std::endian::little) {
    switch (static_cast<QImageFormat>(format)) {
      case QImageFormat::rgb32:
        return compareWords<Alpha::ignored>;
      case QImageFormat::argb32:
        return compareWords<Alpha::straight>;
      case QImageFormat::argb32Premultiplied:
        return compareWords<Alpha::premultiplied>;
      default:
        break;
    }
  }
  return nullptr;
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

std::optional<FrameReader> FrameReader::of(const ImageDescription& image,
                                           const platform::Rect& frameInImage, std::string& error) {
  if (converterOf(image.format) == nullptr) {
    error = "KWin sent pixels in QImage format " + std::to_string(image.format) +
            ", which Quorvane does not read";
    return std::nullopt;
  }
  if (image.width <= 0 || image.height <= 0 ||
      image.stride < 4 * static_cast<std::size_t>(image.width)) {
    error = "KWin described an image of " + std::to_string(image.width) + "x" +
            std::to_string(image.height) + " with rows " + std::to_string(image.stride) +
            " bytes apart";
    return std::nullopt;
  }
  if (platform::empty(frameInImage)) {
    error = "the window's frame is empty";
    return std::nullopt;
  }
  return FrameReader(image, frameInImage);
}

std::optional<FrameReader> FrameReader::ofWindow(const ImageDescription& image,
                                                 const platform::Rect& frame,
                                                 const platform::Rect& buffer, std::string& error) {
  return of(image, frameWithinImage(image.width, image.height, frame, buffer), error);
}

void FrameReader::read(const std::uint8_t* imageRow, int x, int count, std::uint8_t* target) const {
  const int from = std::max(frame_.x + x, 0);
  const int to = std::min(frame_.x + x + count, image_.width);
  if (from >= to) {
    std::memset(target, 255, 3 * static_cast<std::size_t>(count));
    return;
  }
  const std::size_t whiteBefore = 3 * static_cast<std::size_t>(from - frame_.x - x);
  const std::size_t pixelBytes = 3 * static_cast<std::size_t>(to - from);
  std::memset(target, 255, whiteBefore);
  converterOf(image_.format)(imageRow + 4 * static_cast<std::size_t>(from), to - from,
                             target + whiteBefore);
  std::memset(target + whiteBefore + pixelBytes, 255,
              3 * static_cast<std::size_t>(count) - whiteBefore - pixelBytes);
}

bool FrameReader::shows(const std::uint8_t* imageRow, int x, int count, const std::uint8_t* bgr,
                        std::uint8_t* scratch) const {
  const RowComparer compare = comparerOf(image_.format);
  const bool insideImage = frame_.x + x >= 0 && frame_.x + x + count <= image_.width;
  if (compare != nullptr && insideImage) {
    const Verdict verdict =
        compare(imageRow + 4 * static_cast<std::size_t>(frame_.x + x), count, bgr);
    if (verdict != Verdict::unsure) return verdict == Verdict::equal;
  }
  read(imageRow, x, count, scratch);
  return std::memcmp(scratch, bgr, 3 * static_cast<std::size_t>(count)) == 0;
}

platform::Rect layImageRow(const FrameReader& reader, int imageY, const std::uint8_t* imageRow,
                           const platform::Rect& frame, const platform::Rect& area,
                           platform::MemoryImage& surface) {
  const int y = frame.y + imageY - reader.frame().y;
  const platform::Rect laid = platform::intersection(
      platform::intersection(platform::intersection(frame, area), {frame.x, y, frame.width, 1}),
      {0, 0, surface.width, surface.height});
  if (platform::empty(laid)) return {};
  reader.read(imageRow, laid.x - frame.x, laid.width, surfacePixel(surface, laid.x, y));
  return laid;
}

}  // namespace quorvane::kwin
