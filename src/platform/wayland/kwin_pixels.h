#pragma once

// The raw pixels KWin's ScreenShot2 writes into a pipe, turned into the 8-bit blue, green, red
// rows the core reads, the size of the window's frame.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace quorvane::kwin {

// The QImage::Format numbers KWin names in its reply, of those it produces.
enum class QImageFormat : std::uint32_t {
  rgb32 = 4,                   // 0xffRRGGBB in a native 32-bit word
  argb32 = 5,                  // 0xAARRGGBB, colours not multiplied by alpha
  argb32Premultiplied = 6,     // 0xAARRGGBB, colours multiplied by alpha
  rgbx8888 = 16,               // bytes R, G, B, 255
  rgba8888 = 17,               // bytes R, G, B, A
  rgba8888Premultiplied = 18,  // bytes R, G, B, A, colours multiplied by alpha
};

// The image as KWin describes it in its reply, with the bytes read from the pipe.
struct RawImage {
  std::span<const std::uint8_t> bytes;
  int width = 0;
  int height = 0;
  std::size_t stride = 0;
  std::uint32_t format = 0;
};

// Blue, green, red; rows `stride` apart (platform::rowStride of the width).
struct FrameImage {
  int width = 0;
  int height = 0;
  std::size_t stride = 0;
  std::vector<std::uint8_t> bgr;
};

// Where the window's frame lies in KWin's image of it, `imageWidth` × `imageHeight` pixels.
// KWin renders all the window draws: its frame, and around it whatever of the client's buffer
// reaches beyond, as the shadow a client draws itself. `frame` and `buffer` are where KWin
// has them on the screen. An image that is neither the frame's size nor that of both is
// taken to surround the frame evenly, as KWin's own shadow would.
platform::Rect frameWithinImage(int imageWidth, int imageHeight, const platform::Rect& frame,
                                const platform::Rect& buffer);

// The part `frameInImage` of the image, laid onto a white image of its size: what the image
// does not cover stays white, and translucent pixels are laid over white, as a window over
// the capture's white background. False, with `error` set, when the format is not one of the
// above, the bytes are fewer than its rows need or the frame is empty.
bool frameFromRaw(const RawImage& raw, const platform::Rect& frameInImage, FrameImage& frame,
                  std::string& error);

}  // namespace quorvane::kwin
