// The window system's part of platform.h on KWin: the window in front and its captures from
// KWin, the overlay through the layer shell.

#include "platform/kwin/kwin_desktop.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "platform/capture_record.h"
#include "platform/kwin/kwin_capture.h"
#include "platform/kwin/kwin_changes.h"
#include "platform/memory_surface.h"
#include "platform/rect.h"
#include "platform/wayland/overlay_session.h"

namespace quorvane::kwin {

namespace {

// KWin answers a window capture in a fraction of this even in software; a capture it never
// answers (it has been seen to hold one back until something else is captured) leaves the
// watcher waiting no longer.
constexpr std::chrono::milliseconds captureTimeout{2000};

// How a capture saw its window: where its frame lay, the size of KWin's image of it and how
// much damage KWin had reported by then. The same frame and count later: the window still
// shows what that capture found.
struct CapturedAs {
  platform::Rect frame;
  std::uint64_t damages = 0;
  int imageWidth = 0;
  int imageHeight = 0;
};
using LastCapture = platform::CaptureRecord<CapturedAs>;

// The watcher thread's own: its connection for captures, opened on first use, the buffer
// KWin's pixels arrive in, the last capture, and a capture taken to learn where the window
// changed, waiting to be laid onto the surface there.
struct Watcher {
  dbus::Bus bus;
  std::vector<std::uint8_t> buffer;
  LastCapture last;
  std::vector<RowDigest> digests;  // of the last capture's frame rows, if known
  std::optional<ChangedRows> changes;
  platform::PendingCapture<CapturedAs> afterChanges;
};

Watcher& watcher() {
  thread_local Watcher state;
  return state;
}

sd_bus* captureBus() {
  Watcher& state = watcher();
  if (!state.bus) {
    std::string error;
    state.bus = dbus::openSessionBus(error);
    if (!state.bus) posix::fail(error);
  }
  return state.bus.get();
}

// The foreground window as the script last reported it, placed on the surface, which lies
// where the overlay does.
ForegroundState foregroundOnSurface(const ForegroundWatch& watch) {
  ForegroundState state = watch.state();
  const wayland::Position origin = wayland::overlaySession.origin.load();
  for (platform::Rect* placed : {&state.frame, &state.buffer}) {
    placed->x -= origin.x;
    placed->y -= origin.y;
  }
  return state;
}

// Reads a capture of the window's frame, as the foreground script last placed it.
class FrameReceiver : public CaptureReceiver {
 public:
  explicit FrameReceiver(const ForegroundState& foreground) : foreground_(foreground) {}

  bool begin(const ImageDescription& image, std::string& error) override {
    reader_ = FrameReader::ofWindow(image, foreground_.frame, foreground_.buffer, error);
    return reader_.has_value();
  }

 protected:
  ~FrameReceiver() = default;

  const ForegroundState& foreground_;
  std::optional<FrameReader> reader_;
};

// Lays the frame's rows onto the surface as they come.
class SurfaceLayer final : public FrameReceiver {
 public:
  SurfaceLayer(const ForegroundState& foreground, platform::MemoryImage& surface)
      : FrameReceiver(foreground), surface_(surface) {}

  bool begin(const ImageDescription& image, std::string& error) override {
    if (!FrameReceiver::begin(image, error)) return false;
    digests_.assign(static_cast<std::size_t>(foreground_.frame.height), RowDigest{});
    return true;
  }

  void row(int y, const std::uint8_t* pixels) override {
    const int frameRow = y - reader_->frame().y;
    if (frameRow >= 0 && frameRow < foreground_.frame.height)
      digests_[static_cast<std::size_t>(frameRow)] = rowDigest(*reader_, pixels);
    laid_ = platform::boundingBox(laid_,
                                  layImageRow(*reader_, y, pixels, foreground_.frame,
                                              {0, 0, surface_.width, surface_.height}, surface_));
  }
  const platform::Rect& laid() const { return laid_; }
  const ImageDescription& image() const { return reader_->image(); }
  std::vector<RowDigest>& digests() { return digests_; }

 private:
  platform::MemoryImage& surface_;
  platform::Rect laid_;
  std::vector<RowDigest> digests_;
};

// Compares the frame's rows with the surface as they come. The surface shows KWin's last image
// of the window, laid the same way: an image of another size would lay out differently.
class ChangeFinder final : public FrameReceiver {
 public:
  ChangeFinder(const ForegroundState& foreground, const CapturedAs& last,
               const std::vector<RowDigest>& digests, const platform::MemoryImage& surface)
      : FrameReceiver(foreground), last_(last), changes_(foreground.frame, surface, digests) {}

  bool begin(const ImageDescription& image, std::string& error) override {
    if (image.width != last_.imageWidth || image.height != last_.imageHeight) {
      error = "KWin's image of the window changed its size";
      return false;
    }
    return FrameReceiver::begin(image, error);
  }
  void row(int y, const std::uint8_t* pixels) override { changes_.compare(*reader_, y, pixels); }
  ChangedRows& changes() { return changes_; }

 private:
  const CapturedAs& last_;
  ChangedRows changes_;
};

// The surface shows the rows of `changes` now.
void takeDigests(const ChangedRows& changes, std::vector<RowDigest>& digests) {
  for (const auto& [frameRow, digest] : changes.newDigests())
    if (static_cast<std::size_t>(frameRow) < digests.size())
      digests[static_cast<std::size_t>(frameRow)] = digest;
}

// Captures the foreground window into `receiver`, if it is still `window`; false when another
// window came to the front since it was asked for, the window went away or KWin did not answer
// in time.
bool captureIfForeground(platform::WindowHandle window, const ForegroundState& foreground,
                         CaptureReceiver& receiver) {
  if (window == platform::noWindow || handleOf(foreground.windowId) != window) return false;
  std::string error;
  return captureWindow(captureBus(), foreground.windowId, captureTimeout, receiver,
                       watcher().buffer, error);
}

}  // namespace

platform::WindowHandle handleOf(const std::string& windowId) {
  if (windowId.empty()) return platform::noWindow;
  // KWin's ids are UUIDs; a hash of one stands for it, never 0.
  return static_cast<platform::WindowHandle>(std::hash<std::string>{}(windowId)) | 1;
}

class KwinWindowSystem final : public posix::WindowSystem {
 public:
  explicit KwinWindowSystem(const ForegroundWatch& foreground) : foreground_(foreground) {}

  platform::WindowHandle foregroundWindow() override {
    return handleOf(foreground_.state().windowId);
  }

  void captureForegroundWindow(platform::WindowHandle window, platform::Surface& surface) override {
    Watcher& state = watcher();
    state.last = {};  // known again only once this capture is complete
    state.digests.clear();
    state.changes.reset();
    state.afterChanges.drop();
    const ForegroundState foreground = foregroundOnSurface(foreground_);
    SurfaceLayer layer(foreground, surface.image);
    if (!captureIfForeground(window, foreground, layer)) {
      platform::captureWhite(state.last, surface, window);
      return;
    }
    platform::whitenAround(surface.image, {0, 0, surface.image.width, surface.image.height},
                           layer.laid());
    state.last = {
        &surface,
        window,
        {foreground.frame, foreground.damages, layer.image().width, layer.image().height}};
    state.digests = std::move(layer.digests());
  }

  // KWin tells scripts that a window was damaged, not where: a damaged window is captured here
  // and compared with the surface as its rows come, so that the core reads, and its detector
  // redoes, only what changed, as with a desktop that names the damaged parts.
  platform::PendingChange pendingChange(platform::WindowHandle window,
                                        platform::Surface& surface) override {
    Watcher& state = watcher();
    state.changes.reset();
    state.afterChanges.drop();
    if (auto known = platform::pendingFromRecord(state.last, surface, window)) return *known;
    const LastCapture& last = state.last;
    const ForegroundState foreground = foregroundOnSurface(foreground_);
    if (handleOf(foreground.windowId) != window || foreground.frame != last.where.frame) return {};
    if (foreground.damages == last.where.damages) return platform::nothingPending();
    ChangeFinder finder(foreground, last.where, state.digests, surface.image);
    if (!captureIfForeground(window, foreground, finder)) return {};
    LastCapture afterChanges = last;
    afterChanges.where.damages = foreground.damages;
    if (finder.changes().parts().empty()) {
      state.last = afterChanges;
      takeDigests(finder.changes(), state.digests);
      return platform::nothingPending();
    }
    std::vector<platform::Rect> parts = finder.changes().parts();
    state.changes = std::move(finder.changes());
    state.afterChanges.expect(afterChanges);
    return platform::pendingIn(std::move(parts));
  }

  void captureParts(platform::WindowHandle window, platform::Surface& surface,
                    std::span<const platform::Rect> rectangles) override {
    Watcher& state = watcher();
    std::optional<ChangedRows> changes = std::exchange(state.changes, std::nullopt);
    const std::optional<LastCapture> afterChanges = state.afterChanges.take(surface, window);
    if (!changes || !afterChanges) {
      // Not the capture pendingChange took: the surface keeps its pixels, and the next cycle
      // captures the whole window.
      state.last = {};
      return;
    }
    for (const platform::Rect& rectangle : rectangles) changes->lay(rectangle, surface.image);
    state.last = *afterChanges;
    takeDigests(*changes, state.digests);
  }

  platform::Surface* windowSurface(platform::WindowHandle) override {
    return wayland::overlaySurface();
  }

  void showWindow(platform::WindowHandle) override {
    // The overlay shows with its first frame, which its surface presents when it is made.
  }

 private:
  const ForegroundWatch& foreground_;
};

posix::WindowSystem& windowSystem(const ForegroundWatch& foreground) {
  static KwinWindowSystem windows(foreground);
  return windows;
}

}  // namespace quorvane::kwin
