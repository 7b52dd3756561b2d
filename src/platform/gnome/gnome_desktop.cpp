// The window system's part of platform.h on GNOME Shell.

#include "platform/gnome/gnome_desktop.h"

#include <unistd.h>

#include <chrono>
#include <optional>
#include <utility>
#include <vector>

#include "platform/capture_record.h"
#include "platform/gnome/cast_frames.h"
#include "platform/gnome/overlay_frames.h"
#include "platform/gnome/window_cast.h"
#include "platform/memory_surface.h"
#include "platform/rect.h"

namespace quorvane::gnome {

namespace {

// Where the cast's frame lies on the surface, whole, and the part of the surface it may cover.
struct Placement {
  platform::Rect frame;
  platform::Rect within;
  bool operator==(const Placement&) const = default;
};

// The shell starts a cast and sends its first frame within a few frames' time even in
// software; a window whose first frame takes longer is captured white, and again next cycle.
constexpr std::chrono::milliseconds firstFrameLimit{1000};

// How a capture saw its window: where its frame lay on the surface, and where the cast's frame
// was laid. The same place and no newer frame later: the window still shows what that capture
// found.
struct CapturedAs {
  platform::Rect frame;
  Placement placed;
};
using LastCapture = platform::CaptureRecord<CapturedAs>;

// The watcher thread's own: the cast of the window it watches and where the window lay when
// it started. The surface shows the cast's frame taken last, but for the parts pendingChange
// found changed, waiting to be laid; the cast's newest frame differs from it only within its
// damage, so that no frame is kept here beside the cast's.
struct Watcher {
  std::unique_ptr<WindowCast> cast;
  std::uint64_t castWindow = 0;
  platform::Rect castFrame;
  // Where the window lay at the last capture while it moves away from castFrame.
  platform::Rect moving;
  LastCapture last;
  platform::PendingCapture<CapturedAs> partsPending;
};

Watcher& watcher() {
  thread_local Watcher state;
  return state;
}

// The focused window's frame on the surface, which covers the primary screen.
platform::Rect frameOnSurface(const Foreground& foreground) {
  return {foreground.frame.x - foreground.screen.x, foreground.frame.y - foreground.screen.y,
          foreground.frame.width, foreground.frame.height};
}

// Where a cast's frames lie on the surface. The cast shows what the window's client draws
// into: the frame alone for most windows, and beyond it for those with borders or a shadow
// outside their frame, whose part outside the frame is not the window's to show.
Placement placementOf(const Foreground& foreground, const CastFrame& frame) {
  const platform::Rect onSurface = frameOnSurface(foreground);
  const bool wholeBuffer =
      frame.width == foreground.buffer.width && frame.height == foreground.buffer.height;
  if (!wholeBuffer) return {{onSurface.x, onSurface.y, frame.width, frame.height}, onSurface};
  return {{foreground.buffer.x - foreground.screen.x, foreground.buffer.y - foreground.screen.y,
           frame.width, frame.height},
          onSurface};
}

// The user stopped the sharing in the shell: Quorvane starts no cast again, and ends.
void endOnAStop(WindowCast& cast) {
  if (cast.ended() && cast.stoppedInShell())
    posix::finish("The screen sharing was stopped in GNOME Shell, so Quorvane has stopped");
}

// The cast of the focused window, started anew when it is another window's or it ended, and
// when the window moved or changed its size and has since kept still for a cycle: the shell
// sends the frame it draws while a window moves with the window out of place, and a still
// window no other. While the window moves, the cast is held, and the surface shows the frame
// from before, which the move did not change. nullptr when the shell refuses a cast (the window
// went meanwhile). A cast the user stopped ends Quorvane.
WindowCast* castOf(const Foreground& foreground) {
  Watcher& state = watcher();
  if (state.cast) endOnAStop(*state.cast);
  if (state.cast && state.castWindow == foreground.window && !state.cast->ended() &&
      state.castFrame != foreground.frame) {
    const bool keptStill = state.moving == foreground.frame;
    state.moving = foreground.frame;
    if (!keptStill) {
      state.cast->hold();
      return state.cast.get();
    }
    state.cast.reset();
  }
  // A held cast missed the frames of the move, also when the window comes back to its place.
  if (state.cast &&
      (state.castWindow != foreground.window || state.cast->ended() || state.cast->held()))
    state.cast.reset();
  if (!state.cast) {
    std::string error;
    state.cast = WindowCast::start(foreground.window, error);
    state.castWindow = foreground.window;
    state.castFrame = foreground.frame;
    state.moving = {};
  }
  return state.cast.get();
}

// Calls `use` with the cast's newest frame, taken, waiting for the first; with the frame from
// before the move, while the cast is held.
bool useNewestFrame(WindowCast& cast, const WindowCast::FrameUse& use) {
  if (cast.held()) return cast.look(use);
  return cast.take(use) || (cast.waitForFrame(0, firstFrameLimit) && cast.take(use));
}

}  // namespace

class GnomeWindowSystem final : public posix::WindowSystem {
 public:
  explicit GnomeWindowSystem(ShellLink& link) : link_(link) {}

  platform::WindowHandle foregroundWindow() override {
    return static_cast<platform::WindowHandle>(link_.foreground().window);
  }

  void captureForegroundWindow(platform::WindowHandle window, platform::Surface& surface) override {
    Watcher& state = watcher();
    state.last = {};  // known again only once this capture is complete
    state.partsPending.drop();
    const Foreground foreground = link_.foreground();
    const bool focused = window != platform::noWindow && foreground.window == window;
    WindowCast* cast = focused ? castOf(foreground) : nullptr;
    Placement placed;
    platform::Rect laid;
    const auto layWhole = [&](const CastFrame& frame) {
      placed = placementOf(foreground, frame);
      laid = layFrame(frame, placed.frame.x, placed.frame.y, placed.within, surface.image);
    };
    if (cast == nullptr || !useNewestFrame(*cast, layWhole)) {
      platform::captureWhite(state.last, surface, window);
      return;
    }
    platform::whitenAround(surface.image, {0, 0, surface.image.width, surface.image.height}, laid);
    state.last = {&surface, window, {frameOnSurface(foreground), placed}};
  }

  // The cast's new frame differs from the one the surface shows within its damage, where the
  // cast found the colours changed, so that the core reads, and its detector redoes, only that.
  platform::PendingChange pendingChange(platform::WindowHandle window,
                                        platform::Surface& surface) override {
    Watcher& state = watcher();
    state.partsPending.drop();
    if (auto known = platform::pendingFromRecord(state.last, surface, window)) return *known;
    const CapturedAs& last = state.last.where;
    const Foreground foreground = link_.foreground();
    if (foreground.window != window || frameOnSurface(foreground) != last.frame) return {};
    if (!state.cast || state.cast->ended() || foreground.frame != state.castFrame) return {};
    Damage changed;
    Placement placed;
    const auto readDamage = [&](const CastFrame& newest) {
      changed = newest.damage;
      placed = placementOf(foreground, newest);
    };
    if (!state.cast->takeNewer(readDamage)) return platform::nothingPending();
    if (!changed || placed != last.placed) return {};
    std::vector<platform::Rect> parts;
    const platform::Rect within = platform::intersection(
        last.placed.within, {0, 0, surface.image.width, surface.image.height});
    for (const platform::Rect& part : *changed) {
      const platform::Rect onSurface = platform::intersection(
          {part.x + last.placed.frame.x, part.y + last.placed.frame.y, part.width, part.height},
          within);
      if (!platform::empty(onSurface)) parts.push_back(onSurface);
    }
    if (parts.empty()) return platform::nothingPending();
    state.partsPending.expect(state.last);
    return platform::pendingIn(std::move(parts));
  }

  void captureParts(platform::WindowHandle window, platform::Surface& surface,
                    std::span<const platform::Rect> rectangles) override {
    Watcher& state = watcher();
    const std::optional<LastCapture> compared = state.partsPending.take(surface, window);
    if (!compared || !state.cast) {
      // Not the frame pendingChange compared: the surface keeps its pixels, and the next cycle
      // captures the whole window.
      state.last = {};
      return;
    }
    const Placement& placed = compared->where.placed;
    // The frame taken may have changed since, within its damage, which the next cycle reads: the
    // parts laid show it as it is now. One of another size is the next cycle's, whole.
    bool sized = false;
    state.cast->look([&](const CastFrame& frame) {
      sized = frame.width == placed.frame.width && frame.height == placed.frame.height;
      if (!sized) return;
      for (const platform::Rect& rectangle : rectangles)
        layFrame(frame, placed.frame.x, placed.frame.y,
                 platform::intersection(rectangle, placed.within), surface.image);
    });
    if (!sized) state.last = {};
  }

  platform::Surface* windowSurface(platform::WindowHandle) override {
    const Foreground foreground = link_.foreground();
    const int width = foreground.screen.width;
    const int height = foreground.screen.height;
    // What the shell shows, the renderer thread's alone.
    auto shown = std::make_shared<ShownFrame>(width, height);
    return platform::createWindowSurface(
        width, height,
        [link = &link_, shown, width, height](const platform::Surface& frame, platform::Drawing) {
          const platform::Rect area = shown->changedArea(frame);
          if (platform::empty(area)) return;
          std::string error;
          const int pixels = premultipliedFile(frame, area, error);
          if (pixels < 0) posix::fail(error);
          const bool taken = link->present(width, height, area, pixels, error);
          close(pixels);
          if (!taken) posix::reportLost(error);
          shown->take(frame, area);
        });
  }

  void showWindow(platform::WindowHandle) override {
    // The extension shows the overlay with its first pixels.
  }

 private:
  ShellLink& link_;
};

posix::WindowSystem& windowSystem(ShellLink& link) {
  static GnomeWindowSystem windows(link);
  return windows;
}

}  // namespace quorvane::gnome
