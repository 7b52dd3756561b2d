// ScreenShot2's raw pixels into the core's 24-bit rows.

#include "platform/wayland/kwin_pixels.h"

#include <algorithm>
#include <cstring>

#include "platform/rect.h"

namespace quorvane::kwin {
namespace {

struct Rgba {
  std::uint8_t r, g, b, a;
};

// The 32-bit word formats are in the machine's own byte order: read as a word, not as bytes.
Rgba fromWord(const std::uint8_t* pixel) {
  std::uint32_t word = 0;
  std::memcpy(&word, pixel, sizeof word);
  return {static_cast<std::uint8_t>(word >> 16), static_cast<std::uint8_t>(word >> 8),
          static_cast<std::uint8_t>(word), static_cast<std::uint8_t>(word >> 24)};
}

Rgba fromBytes(const std::uint8_t* pixel) {
  return {pixel[0], pixel[1], pixel[2], pixel[3]};
}

std::uint8_t overWhite(std::uint8_t colour, std::uint8_t alpha) {
  return static_cast<std::uint8_t>((colour * alpha + 255 * (255 - alpha) + 127) / 255);
}

// Premultiplied colours already hold their share; white adds the rest.
std::uint8_t premultipliedOverWhite(std::uint8_t colour, std::uint8_t alpha) {
  return static_cast<std::uint8_t>(std::min(255, colour + 255 - alpha));
}

enum class Alpha { ignored, straight, premultiplied };

struct Layout {
  std::uint32_t format;
  Rgba (*read)(const std::uint8_t*);
  Alpha alpha;
};

constexpr Layout layouts[] = {
    {static_cast<std::uint32_t>(QImageFormat::rgb32), fromWord, Alpha::ignored},
    {static_cast<std::uint32_t>(QImageFormat::argb32), fromWord, Alpha::straight},
    {static_cast<std::uint32_t>(QImageFormat::argb32Premultiplied), fromWord, Alpha::premultiplied},
    {static_cast<std::uint32_t>(QImageFormat::rgbx8888), fromBytes, Alpha::ignored},
    {static_cast<std::uint32_t>(QImageFormat::rgba8888), fromBytes, Alpha::straight},
    {static_cast<std::uint32_t>(QImageFormat::rgba8888Premultiplied), fromBytes,
     Alpha::premultiplied},
};

const Layout* layoutOf(std::uint32_t format) {
  for (const Layout& layout : layouts)
    if (layout.format == format) return &layout;
  return nullptr;
}

void layRow(const std::uint8_t* source, int width, const Layout& layout, std::uint8_t* target) {
  for (int x = 0; x < width; ++x, source += 4, target += 3) {
    Rgba pixel = layout.read(source);
    if (layout.alpha == Alpha::straight) {
      pixel = {overWhite(pixel.r, pixel.a), overWhite(pixel.g, pixel.a),
               overWhite(pixel.b, pixel.a), 255};
    } else if (layout.alpha == Alpha::premultiplied) {
      pixel = {premultipliedOverWhite(pixel.r, pixel.a), premultipliedOverWhite(pixel.g, pixel.a),
               premultipliedOverWhite(pixel.b, pixel.a), 255};
    }
    target[0] = pixel.b;
    target[1] = pixel.g;
    target[2] = pixel.r;
  }
}

bool describesItsBytes(const RawImage& raw) {
  if (raw.width <= 0 || raw.height <= 0) return false;
  if (raw.stride < static_cast<std::size_t>(raw.width) * 4) return false;
  // The last row needs only its pixels, not the padding after them.
  const std::size_t needed = raw.stride * static_cast<std::size_t>(raw.height - 1) +
                             static_cast<std::size_t>(raw.width) * 4;
  return raw.bytes.size() >= needed;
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

bool frameFromRaw(const RawImage& raw, const platform::Rect& frameInImage, FrameImage& frame,
                  std::string& error) {
  const Layout* layout = layoutOf(raw.format);
  if (layout == nullptr) {
    error = "KWin sent pixels in QImage format " + std::to_string(raw.format) +
            ", which Quorvane does not read";
    return false;
  }
  if (!describesItsBytes(raw)) {
    error = "KWin sent " + std::to_string(raw.bytes.size()) + " bytes for an image of " +
            std::to_string(raw.width) + "x" + std::to_string(raw.height) + " with rows " +
            std::to_string(raw.stride) + " bytes apart";
    return false;
  }
  if (platform::empty(frameInImage)) {
    error = "the window's frame is empty";
    return false;
  }
  frame.width = frameInImage.width;
  frame.height = frameInImage.height;
  frame.stride = platform::rowStride(frame.width);
  frame.bgr.assign(frame.stride * static_cast<std::size_t>(frame.height), 255);
  const platform::Rect shared =
      platform::intersection(frameInImage, platform::Rect{0, 0, raw.width, raw.height});
  for (int y = shared.y; y < shared.y + shared.height; ++y) {
    const std::uint8_t* source = raw.bytes.data() + raw.stride * y + 4 * shared.x;
    std::uint8_t* target =
        frame.bgr.data() + frame.stride * (y - frameInImage.y) + 3 * (shared.x - frameInImage.x);
    layRow(source, shared.width, *layout, target);
  }
  return true;
}

}  // namespace quorvane::kwin
