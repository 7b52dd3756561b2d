#pragma once

// The raw pixels KWin's ScreenShot2 writes into a pipe, as its reply describes them, read row by
// row as the 8-bit blue, green, red rows the core reads, the frame's part of them alone, and
// laid onto a capture surface.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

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

// The image as KWin describes it in its reply to a capture.
struct ImageDescription {
  int width = 0;
  int height = 0;
  std::size_t stride = 0;  // bytes from one row to the next
  std::uint32_t format = 0;
};

// Where the window's frame lies in KWin's image of it, `imageWidth` × `imageHeight` pixels.
// KWin renders all the window draws: its frame, and around it whatever of the client's buffer
// reaches beyond, as the shadow a client draws itself. `frame` and `buffer` are where KWin
// has them on the screen. An image that is neither the frame's size nor that of both is
// taken to surround the frame evenly, as KWin's own shadow would.
platform::Rect frameWithinImage(int imageWidth, int imageHeight, const platform::Rect& frame,
                                const platform::Rect& buffer);

// Reads the frame's part of the image's rows as the core's pixels. Rows come one at a time,
// as KWin sends them: the image as a whole is never held.
class FrameReader {
 public:
  // The part `frameInImage` of images as `image` describes; nullopt, with `error` set, when
  // the format is not one of the above, the rows are shorter than the width or the image or
  // the frame is empty.
  static std::optional<FrameReader> of(const ImageDescription& image,
                                       const platform::Rect& frameInImage, std::string& error);
  // The same for the frame of a window, `frame` and `buffer` being where KWin has them on the
  // screen, found in the image as frameWithinImage finds it.
  static std::optional<FrameReader> ofWindow(const ImageDescription& image,
                                             const platform::Rect& frame,
                                             const platform::Rect& buffer, std::string& error);

  const ImageDescription& image() const { return image_; }
  // Where the frame lies in the image; it may reach beyond it.
  const platform::Rect& frame() const { return frame_; }

  // Columns [x, x + count) of the frame, inside it, from `imageRow`, the image's row of 4 ×
  // width bytes that shows them, into `target` as 3 × count bytes of blue, green, red. What
  // the image does not cover is white, and translucent pixels are laid over white, as a window
  // over the capture's white background.
  void read(const std::uint8_t* imageRow, int x, int count, std::uint8_t* target) const;
  // Whether read would give exactly the 3 × count bytes `bgr`; `scratch` holds as many bytes,
  // for reading the row when the answer needs it.
  bool shows(const std::uint8_t* imageRow, int x, int count, const std::uint8_t* bgr,
             std::uint8_t* scratch) const;

 private:
  FrameReader(const ImageDescription& image, const platform::Rect& frame)
      : image_(image), frame_(frame) {}

  ImageDescription image_;
  platform::Rect frame_;
};

// The bytes of pixel (x, y) of a capture surface, const or not.
template <class Image>
auto* surfacePixel(Image& image, int x, int y) {
  return image.bytes.data() + image.stride * static_cast<std::size_t>(y) +
         3 * static_cast<std::size_t>(x);
}

// Lays what image row `imageY` (its bytes `imageRow`) shows of the frame inside `area` onto
// `surface`, where the frame lies at `frame` (screen and surface coordinates); what lies
// outside the frame or the surface is left as it was. Gives the part of the surface it wrote.
platform::Rect layImageRow(const FrameReader& reader, int imageY, const std::uint8_t* imageRow,
                           const platform::Rect& frame, const platform::Rect& area,
                           platform::MemoryImage& surface);

}  // namespace quorvane::kwin
