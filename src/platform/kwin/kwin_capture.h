#pragma once

// A window's own image, frame included, from KWin's ScreenShot2 interface.
//
// One capture is one call: KWin renders the window afresh each time, which costs it a
// noticeable share of a CPU without a GPU, so the caller captures only when the window changed.
// The connection passed in is the caller's own, used by one thread at a time (the watcher's).
//
// KWin lets a program capture only when a desktop entry names the program's absolute path in
// Exec= and lists org.kde.KWin.ScreenShot2 in X-KDE-DBUS-Restricted-Interfaces.

#include <systemd/sd-bus.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/kwin/kwin_pixels.h"
#include "platform/platform.h"

namespace quorvane::kwin {

// What a capture hands on, row by row as KWin sends them.
class CaptureReceiver {
 public:
  // The image KWin is about to send, before any of its rows. False, with `error` set, refuses
  // it: the capture then fails with that error.
  virtual bool begin(const ImageDescription& image, std::string& error) = 0;
  // Row `y` of the image: 4 × width bytes in its format. Rows come top to bottom, each once.
  virtual void row(int y, const std::uint8_t* pixels) = 0;

 protected:
  ~CaptureReceiver() = default;
};

// Captures the window KWin knows by `windowId` (its internal id, as the foreground script
// reports it), with its decoration, and hands its rows to `receiver` as they arrive. They
// arrive in `buffer`, kept by the caller from one capture to the next: about a pipe's worth of
// memory, mapped once, not on every capture. Gives up after `timeout`, whether KWin has not
// answered or not finished writing the pixels. True once every row came; false, with `error`
// set to one line, otherwise, the rows handed on so far then being only part of the image.
bool captureWindow(sd_bus* bus, const std::string& windowId, std::chrono::milliseconds timeout,
                   CaptureReceiver& receiver, std::vector<std::uint8_t>& buffer,
                   std::string& error);

// The frame of a window, without the shadow around it, collected into an image of its own:
// for tools and tests, which want a capture whole. `frame` and `buffer` are the window's as
// the foreground script reported them.
class FrameCollector final : public CaptureReceiver {
 public:
  FrameCollector(const platform::Rect& frame, const platform::Rect& buffer)
      : frame_(frame), buffer_(buffer) {}
  bool begin(const ImageDescription& image, std::string& error) override;
  void row(int y, const std::uint8_t* pixels) override;
  const platform::MemoryImage& image() const { return image_; }

 private:
  platform::Rect frame_;
  platform::Rect buffer_;
  std::optional<FrameReader> reader_;
  platform::MemoryImage image_;
};

// Whether KWin lets this program capture windows: false, with `error` set to one line saying
// what to install or change, when it refuses or offers no capture at all. It asks for a window
// that does not exist, which KWin answers without rendering anything, after checking the
// caller.
bool capturesAllowed(sd_bus* bus, std::string& error);

}  // namespace quorvane::kwin
