#pragma once

// A raw video stream received from a node of the session's PipeWire, its images in shared
// memory: each newest image handed on as it arrives, on the stream's own thread.
//
// A source may send an image as the stream starts and then only when its picture changes; if
// that first one is lost (it may come before the stream's buffers exist), a still picture
// would never arrive, so the stream asks for it again a few times.
//
// Threads: the stream runs a PipeWire thread loop of its own, which calls the receiver and
// serves, besides the stream, one descriptor its owner hands it (a connection whose events
// belong on that thread too). The destructor stops that thread before it returns.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace quorvane::pipewire {

// One image of the stream, as a buffer holds it: 4 bytes a pixel, rows `stride` bytes apart.
struct VideoImage {
  const std::uint8_t* pixels = nullptr;
  int width = 0;
  int height = 0;
  std::size_t stride = 0;
  bool redFirst = false;  // red, green, blue, x rather than blue, green, red, x
  // What changed since the image handed on before, as the sender's damage says, in the
  // image's coordinates; nullptr when that is not known (no damage sent, the first image, the
  // format changed, a buffer in between was spoilt).
  const std::vector<platform::Rect>* damage = nullptr;
};

class VideoStream {
 public:
  // Called on the stream's thread.
  class Receiver {
   public:
    // The newest image since the last one, and the part of it that the buffer's crop names
    // (empty when it names none); the pixels are the stream's again once this returns.
    virtual void receive(const VideoImage& image, const platform::Rect& crop) = 0;
    // The stream ended for good: the node went, or the connection to PipeWire broke.
    virtual void streamEnded() = 0;

   protected:
    ~Receiver() = default;
  };

  // A descriptor the stream's thread watches too: `ready` is called when it is readable or
  // `broken` (hung up, in error) and returns whether to go on watching it.
  struct Served {
    int fd = -1;
    std::function<bool(bool broken)> ready;
  };

  // Connects to `node` of the session's PipeWire and starts the thread, which hands the
  // images to `receiver` and serves `served`; nullptr, with `error` set to one line, when
  // PipeWire cannot be reached or the stream not made.
  static std::unique_ptr<VideoStream> start(std::uint32_t node, Receiver& receiver, Served served,
                                            std::string& error);

  ~VideoStream();
  VideoStream(const VideoStream&) = delete;
  VideoStream& operator=(const VideoStream&) = delete;

 private:
  struct Loop;
  explicit VideoStream(std::unique_ptr<Loop> loop);
  std::unique_ptr<Loop> loop_;
};

}  // namespace quorvane::pipewire
