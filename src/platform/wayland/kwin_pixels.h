#pragma once

// The raw pixels KWin's ScreenShot2 writes into a pipe, read as the 8-bit blue, green, red rows
// the core reads, the size of the window's frame, and laid onto a capture surface.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/memory_surface.h"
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

// Where the window's frame lies in KWin's image of it, `imageWidth` × `imageHeight` pixels.
// KWin renders all the window draws: its frame, and around it whatever of the client's buffer
// reaches beyond, as the shadow a client draws itself. `frame` and `buffer` are where KWin
// has them on the screen. An image that is neither the frame's size nor that of both is
// taken to surround the frame evenly, as KWin's own shadow would.
platform::Rect frameWithinImage(int imageWidth, int imageHeight, const platform::Rect& frame,
                                const platform::Rect& buffer);

// The frame's part of a raw image, read row by row as it is needed: a capture that changed a
// few rows costs the conversion of those alone. It refers to the image's bytes, which must
// outlive it.
class FrameRows {
 public:
  // The part `frameInImage` of `raw`; nullopt, with `error` set, when the format is not one of
  // the above, the bytes are fewer than its rows need or the frame is empty.
  static std::optional<FrameRows> of(const RawImage& raw, const platform::Rect& frameInImage,
                                     std::string& error);

  int width() const { return frame_.width; }
  int height() const { return frame_.height; }

  // Columns [x, x + count) of the frame's row y, inside the frame, into `target` as 3 × count
  // bytes of blue, green, red. What the image does not cover is white, and translucent pixels
  // are laid over white, as a window over the capture's white background.
  void read(int y, int x, int count, std::uint8_t* target) const;

 private:
  FrameRows(const RawImage& raw, const platform::Rect& frame) : raw_(raw), frame_(frame) {}

  RawImage raw_;
  platform::Rect frame_;  // in the image
};

// Lays the frame's rows inside `area` (screen and surface coordinates) onto `surface`, where
// the frame lies at `frame`; what lies outside the frame or the surface is left as it was.
// Gives the part of `area` it wrote.
platform::Rect layFrame(const FrameRows& rows, const platform::Rect& frame,
                        const platform::Rect& area, platform::MemoryImage& surface);

// The whole frame as an image of its own.
platform::MemoryImage wholeFrame(const FrameRows& rows);

// Where laying the whole frame at `frame` would change `surface`: one rectangle per run of
// changed rows, as wide as the changes in them.
std::vector<platform::Rect> changedParts(const FrameRows& rows, const platform::Rect& frame,
                                         const platform::MemoryImage& surface);

}  // namespace quorvane::kwin
