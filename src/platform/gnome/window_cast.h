#pragma once

// A window's own pixels on GNOME, from Mutter's screen cast: the session asked for over the
// session bus (org.gnome.Mutter.ScreenCast), the pixels received as a PipeWire stream.
//
// Mutter sends a frame as the cast starts, then one whenever the window's image changed and
// none while it stays the same, so a still window costs neither side anything. Each cast keeps
// only the newest frame: one that arrives before the previous was taken is written over it,
// where their colours differ, and the frame's damage gathers where the frames since the one
// taken last changed it.
//
// The stream's images are monitor-sized, with the window drawn at their top left; each names
// the window's part in a crop rectangle. That part is the window's buffer rectangle
// (Meta.Window.get_buffer_rect()), not its frame rectangle: around the frame it holds what
// the window draws or leaves there (a client's own shadow, the invisible borders of an X11
// window's decoration), transparent and so black. A frame holds that part alone; the window's
// frame lies in it at the frame rectangle's offset from the buffer rectangle.
//
// Threads: each cast runs a thread of its own, which receives the frames and watches the
// session; take, takeNewer, look, hold, waitForFrame, geometry and ended may be called from
// any thread. The
// cast has a bus connection of its own too: Mutter ends a cast when the connection that asked
// for it closes, so the cast ends with this object and with nothing else.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/gnome/cast_frames.h"
#include "platform/pipewire/video_stream.h"
#include "platform/platform.h"

namespace quorvane::gnome {

// Where the newest frame lay in the stream's image, and that image's size.
struct CastGeometry {
  platform::Rect crop;
  int streamWidth = 0;
  int streamHeight = 0;
};

class WindowCast {
 public:
  // Asks Mutter to cast the window it knows by `window` (Meta.Window.get_id()), without the
  // pointer, and connects to the stream; nullptr, with `error` set to one line, when Mutter
  // refuses, no window has that id or PipeWire cannot be reached.
  static std::unique_ptr<WindowCast> start(std::uint64_t window, std::string& error);

  // Stops the session and the stream.
  ~WindowCast();
  WindowCast(const WindowCast&) = delete;
  WindowCast& operator=(const WindowCast&) = delete;

  // The cast keeps one frame, the newest, in one block written as each image comes: a frame is
  // a window's worth of memory. A taker reads it in place, under the cast's lock; the cast's
  // thread waits meanwhile, so a use is to be short (laying the frame onto a surface, say).
  using FrameUse = std::function<void(const CastFrame& newest)>;
  // Calls `use` with the newest frame and returns true; false, without a call, before the
  // first. The frame's damage says where it may differ from the frame taken before (unknown for
  // the first, and after a change of size); once taken, the damage counts from it.
  bool take(const FrameUse& use);
  // The same, but only for a frame newer than the one taken last; false, without a call, when
  // none came since.
  bool takeNewer(const FrameUse& use);
  // Calls `use` with the newest frame without taking it: its damage goes on counting from the
  // frame taken last. False, without a call, before the first frame.
  bool look(const FrameUse& use) const;
  // From now on the frames that come are dropped and the newest stays as it is: the shell
  // draws a window's frames out of place while the window moves, and a cast held for a move
  // is not taken up again, but replaced once the window keeps still.
  void hold();
  bool held() const;
  // Waits at most `limit` for a frame newer than `serial`; false when none came, or the cast
  // ended first.
  bool waitForFrame(std::uint64_t serial, std::chrono::milliseconds limit);
  // The crop and the stream's size of the newest frame; all zero before the first.
  CastGeometry geometry() const;
  // The cast ended for good: the window closed, Mutter ended the session, the shell or
  // PipeWire went away. A frame that came before stays to be taken.
  bool ended() const;
  // The cast ended because the shell closed its session while the window stayed: the user
  // stopped the sharing (the shell's screen-sharing indicator stops every cast at once). Mutter
  // closes a cast's session when its window closes as well, so it is asked once whether the
  // window still exists, after waiting a moment for the session's word should the stream have
  // ended first. False while the cast runs; call it from one thread.
  bool stoppedInShell();

 private:
  struct Cast;
  explicit WindowCast(std::unique_ptr<Cast> cast);
  std::unique_ptr<Cast> cast_;
};

// Copies the part of `image` that `crop` names, clipped to the image (all of it for an empty
// crop), into `frame`'s pixels in blue-green-red order and sets the frame's size; returns that
// part. The frame's block is reused when it is large enough.
platform::Rect copyCrop(const pipewire::VideoImage& image, const platform::Rect& crop,
                        CastFrame& frame);
// The part of the image that `crop` names, clipped to the image; all of it for an empty crop.
platform::Rect partOf(const pipewire::VideoImage& image, const platform::Rect& crop);

}  // namespace quorvane::gnome
