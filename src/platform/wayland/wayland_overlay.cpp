// The overlay's Wayland objects, its two shared-memory buffers and the frames drawn into them.

#include "platform/wayland/wayland_overlay.h"

#include <wayland-client.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/wayland/wayland_client.h"
#include "platform/wayland/wayland_pixels.h"
// The generated C header names a parameter "namespace", a keyword of C++.
#define namespace layer_namespace
#include "wlr-layer-shell-unstable-v1-client-protocol.h"
#undef namespace

namespace quorvane::wayland {
namespace {

// How long the overlay waits for an answer of the compositor: its first configure, or the
// release of a buffer. A compositor that takes longer is taken for stuck.
constexpr std::chrono::milliseconds answerLimit{5000};

// Row y of a frame: 3 × width bytes, or nullptr for a white row.
using RowReader = std::function<const std::uint8_t*(int y)>;

}  // namespace

struct Overlay {
  wl_display* display = nullptr;
  wl_event_queue* queue = nullptr;
  wl_display* queuedDisplay = nullptr;  // a wrapper whose new objects go to `queue`
  wl_registry* registry = nullptr;
  wl_compositor* compositor = nullptr;
  std::uint32_t compositorVersion = 0;
  wl_shm* shm = nullptr;
  zwlr_layer_shell_v1* layerShell = nullptr;
  std::uint32_t layerShellVersion = 0;
  std::unique_ptr<Screens> screens;
  std::uint32_t screen =
      0;  // the global of the screen the overlay lies on; 0: the compositor's choice
  wl_surface* surface = nullptr;
  zwlr_layer_surface_v1* layerSurface = nullptr;
  // What the compositor said last: the size to draw at, and whether it took the overlay away.
  Size size;
  bool configured = false;
  bool closed = false;
  SharedBuffers buffers{StaleRows::buffers};
  StaleRows stale;
  bool shown = false;             // the buffers have been committed since they were made
  std::size_t lastCommitted = 0;  // the buffer that holds the frame shown, once shown
};

namespace {

// False when the global is none of the overlay's own.
bool bindOwnGlobal(Overlay& overlay, const Offer& offer) {
  // Version 4 brings damage in buffer coordinates; the overlay needs no later request.
  if (const std::uint32_t bound = bindOnce(offer, wl_compositor_interface, 4, overlay.compositor)) {
    overlay.compositorVersion = bound;
    return true;
  }
  if (const std::uint32_t bound =
          bindOnce(offer, zwlr_layer_shell_v1_interface, 3, overlay.layerShell)) {
    overlay.layerShellVersion = bound;
    return true;
  }
  return bindOnce(offer, wl_shm_interface, 1, overlay.shm) != 0;
}

void onGlobal(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
              std::uint32_t version) {
  Overlay& overlay = *static_cast<Overlay*>(data);
  const Offer offer{registry, name, interface, version};
  if (!bindOwnGlobal(overlay, offer)) overlay.screens->offer(registry, name, interface, version);
}

void onGlobalRemoved(void* data, wl_registry*, std::uint32_t name) {
  static_cast<Overlay*>(data)->screens->remove(name);
}

const wl_registry_listener registryListener{onGlobal, onGlobalRemoved};

// Acknowledged at once: the next present draws at the new size before it commits.
void onConfigure(void* data, zwlr_layer_surface_v1* layerSurface, std::uint32_t serial,
                 std::uint32_t width, std::uint32_t height) {
  Overlay& overlay = *static_cast<Overlay*>(data);
  overlay.size = {static_cast<int>(width), static_cast<int>(height)};
  overlay.configured = true;
  zwlr_layer_surface_v1_ack_configure(layerSurface, serial);
}

void onClosed(void* data, zwlr_layer_surface_v1*) {
  static_cast<Overlay*>(data)->closed = true;
}

const zwlr_layer_surface_v1_listener layerSurfaceListener{onConfigure, onClosed};

EventQueue eventsOf(const Overlay& overlay) {
  return {overlay.display, overlay.queue};
}

// Dispatches until `done` holds; false, with the reason in `error`, when the connection fails,
// the compositor closes the overlay or does not answer in time.
bool waitFor(Overlay& overlay, const std::function<bool()>& done, std::string_view answer,
             std::string& error) {
  const auto doneOrClosed = [&] { return done() || overlay.closed; };
  if (!waitFor(eventsOf(overlay), doneOrClosed, answer, answerLimit, error)) return false;
  if (done()) return true;
  error = "the compositor closed the overlay";
  return false;
}

bool bindGlobals(Overlay& overlay, std::string& error) {
  overlay.queue = wl_display_create_queue(overlay.display);
  overlay.queuedDisplay = static_cast<wl_display*>(wl_proxy_create_wrapper(overlay.display));
  wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(overlay.queuedDisplay), overlay.queue);
  overlay.registry = wl_display_get_registry(overlay.queuedDisplay);
  wl_registry_add_listener(overlay.registry, &registryListener, &overlay);
  if (wl_display_roundtrip_queue(overlay.display, overlay.queue) < 0) {
    error = connectionError(overlay.display, errno);
    return false;
  }
  if (overlay.compositor == nullptr || overlay.shm == nullptr) {
    error = "the compositor offers no wl_compositor or no wl_shm";
    return false;
  }
  if (overlay.layerShell == nullptr) {
    error = "the compositor offers no layer shell (zwlr_layer_shell_v1), which the overlay needs";
    return false;
  }
  // The outputs bound above say where they lie and what they are called, and the compositor's
  // order which of them comes first.
  if (wl_display_roundtrip_queue(overlay.display, overlay.queue) < 0) {
    error = connectionError(overlay.display, errno);
    return false;
  }
  const Screen* primary = overlay.screens->primary();
  overlay.screen = primary != nullptr ? primary->global : 0;
  return true;
}

// Clicks and touches over a surface go to it unless its input region leaves them out; the
// overlay's is empty, so they all reach what lies beneath.
void refuseInput(Overlay& overlay) {
  wl_region* nowhere = wl_compositor_create_region(overlay.compositor);
  wl_surface_set_input_region(overlay.surface, nowhere);
  wl_region_destroy(nowhere);
}

bool makeLayerSurface(Overlay& overlay, std::string& error) {
  overlay.surface = wl_compositor_create_surface(overlay.compositor);
  refuseInput(overlay);
  // On the primary screen; none named, the compositor puts it on the one in use.
  const Screen* screen = overlay.screens->find(overlay.screen);
  wl_output* output = screen != nullptr ? screen->output : nullptr;
  overlay.layerSurface = zwlr_layer_shell_v1_get_layer_surface(
      overlay.layerShell, overlay.surface, output, ZWLR_LAYER_SHELL_V1_LAYER_OVERLAY, "quorvane");
  zwlr_layer_surface_v1_add_listener(overlay.layerSurface, &layerSurfaceListener, &overlay);
  zwlr_layer_surface_v1_set_anchor(overlay.layerSurface, ZWLR_LAYER_SURFACE_V1_ANCHOR_TOP |
                                                             ZWLR_LAYER_SURFACE_V1_ANCHOR_BOTTOM |
                                                             ZWLR_LAYER_SURFACE_V1_ANCHOR_LEFT |
                                                             ZWLR_LAYER_SURFACE_V1_ANCHOR_RIGHT);
  // Over panels too, and pushing nothing aside.
  zwlr_layer_surface_v1_set_exclusive_zone(overlay.layerSurface, -1);
  zwlr_layer_surface_v1_set_keyboard_interactivity(
      overlay.layerSurface, ZWLR_LAYER_SURFACE_V1_KEYBOARD_INTERACTIVITY_NONE);
  // Committed without a buffer, the surface asks for its size.
  wl_surface_commit(overlay.surface);
  if (!waitFor(
          overlay, [&] { return overlay.configured; }, "configure the overlay", error))
    return false;
  if (overlay.size.width <= 0 || overlay.size.height <= 0) {
    error = "the compositor gave the overlay no size";
    return false;
  }
  return true;
}

void dropBuffers(Overlay& overlay) {
  overlay.buffers.drop();
  overlay.shown = false;
}

bool makeBuffers(Overlay& overlay, std::string& error) {
  overlay.shown = false;
  if (!overlay.buffers.make(overlay.shm, overlay.size, WL_SHM_FORMAT_ARGB8888, "overlay", error))
    return false;
  overlay.stale.reset(overlay.size.height);
  return true;
}

// The buffer the compositor let go of; waits for a release while it holds both.
std::optional<std::size_t> freeBuffer(Overlay& overlay, std::string& error) {
  const auto anyFree = [&] { return overlay.buffers.firstFree().has_value(); };
  if (!waitFor(overlay, anyFree, "release a buffer", error)) return std::nullopt;
  return overlay.buffers.firstFree();
}

// Draws the buffer's stale rows; a see-through row where the buffer holds one already is left
// untouched.
void drawStaleRows(Overlay& overlay, std::size_t index, const RowReader& row, Size frame) {
  const SharedBuffer& buffer = overlay.buffers[index];
  const int width = overlay.buffers.size().width;
  const int columns = std::min(frame.width, width);
  const Rows rows = overlay.stale.takeFor(index);
  for (int y = rows.top; y < rows.top + rows.count; ++y) {
    const std::uint8_t* source = y < frame.height ? row(y) : nullptr;
    if (source == nullptr && overlay.stale.clear(index, y)) continue;
    std::uint32_t* target = buffer.pixels + static_cast<std::size_t>(y) * width;
    encodeRow(source, columns, target);
    std::fill(target + columns, target + width, seeThrough);
    overlay.stale.drawn(index, y, source == nullptr);
  }
}

void damageRows(Overlay& overlay, Rows rows) {
  const int width = overlay.buffers.size().width;
  // Before version 4 damage is in surface coordinates, which are the buffer's at scale 1.
  if (overlay.compositorVersion >= 4) {
    wl_surface_damage_buffer(overlay.surface, 0, rows.top, width, rows.count);
  } else {
    wl_surface_damage(overlay.surface, 0, rows.top, width, rows.count);
  }
}

bool presentRows(Overlay& overlay, const RowReader& row, Size frame, Rows changed,
                 std::string& error) {
  // Configures and releases that came since the last present.
  if (!dispatchWithin(eventsOf(overlay), std::chrono::milliseconds{0})) {
    error = connectionError(overlay.display, errno);
    return false;
  }
  if (overlay.closed) {
    error = "the compositor closed the overlay";
    return false;
  }
  if (overlay.buffers.size() != overlay.size && !makeBuffers(overlay, error)) return false;
  const int height = overlay.buffers.size().height;
  const Rows damage = overlay.shown ? clipped(changed, height) : Rows{0, height};
  if (damage.count == 0) return true;
  overlay.stale.frameChanged(damage);
  const std::optional<std::size_t> index = freeBuffer(overlay, error);
  if (!index) return false;
  SharedBuffer& buffer = overlay.buffers[*index];
  drawStaleRows(overlay, *index, row, frame);
  wl_surface_attach(overlay.surface, buffer.buffer, 0, 0);
  damageRows(overlay, damage);
  wl_surface_commit(overlay.surface);
  buffer.held = true;
  overlay.shown = true;
  overlay.lastCommitted = *index;
  if (wl_display_flush(overlay.display) < 0 && errno != EAGAIN) {
    error = connectionError(overlay.display, errno);
    return false;
  }
  return true;
}

// The frame the overlay shows, as its buffer holds it.
struct ShownFrame {
  std::vector<std::uint32_t> pixels;
  Size size;
};

// Rows known to be see-through are not read: their pages may never have been made.
ShownFrame shownFrame(const Overlay& overlay) {
  if (!overlay.shown) return {};
  const Size size = overlay.buffers.size();
  const auto width = static_cast<std::size_t>(size.width);
  ShownFrame shown{std::vector<std::uint32_t>(width * size.height, seeThrough), size};
  const std::uint32_t* pixels = overlay.buffers[overlay.lastCommitted].pixels;
  for (int y = 0; y < size.height; ++y) {
    if (overlay.stale.clear(overlay.lastCommitted, y)) continue;
    std::copy_n(pixels + y * width, width, shown.pixels.data() + y * width);
  }
  return shown;
}

// Lays a new layer surface on `screen` (0: the compositor's choice) in place of the one the
// compositor closed, as it does when the surface's screen goes away, or of one on a screen no
// longer primary, and shows there what the overlay showed. The frame is read back from the
// buffer that shows it: what the overlay shows has not changed, so nothing else would present
// it again.
bool remakeLayerSurface(Overlay& overlay, std::uint32_t screen, std::string& error) {
  const ShownFrame shown = shownFrame(overlay);
  dropBuffers(overlay);
  zwlr_layer_surface_v1_destroy(overlay.layerSurface);
  overlay.layerSurface = nullptr;
  wl_surface_destroy(overlay.surface);
  overlay.surface = nullptr;
  overlay.closed = false;
  overlay.configured = false;
  overlay.screen = screen;
  if (!makeLayerSurface(overlay, error)) return false;
  if (shown.pixels.empty()) return true;
  std::vector<std::uint8_t> row(3 * static_cast<std::size_t>(shown.size.width));
  const RowReader decoded = [&](int y) -> const std::uint8_t* {
    const std::uint32_t* argb =
        shown.pixels.data() + static_cast<std::size_t>(y) * shown.size.width;
    return decodeRow(argb, shown.size.width, row.data()) ? row.data() : nullptr;
  };
  return presentRows(overlay, decoded, shown.size, Rows{0, shown.size.height}, error);
}

struct OverlayDeleter {
  void operator()(Overlay* overlay) const { destroyOverlay(overlay); }
};

}  // namespace

Overlay* createOverlay(wl_display* display, std::string& error, ScreenOrderSource order) {
  if (display == nullptr) {
    error = "there is no Wayland connection";
    return nullptr;
  }
  std::unique_ptr<Overlay, OverlayDeleter> overlay(new Overlay);
  overlay->display = display;
  overlay->screens = std::make_unique<Screens>(order);
  if (!bindGlobals(*overlay, error) || !makeLayerSurface(*overlay, error)) return nullptr;
  return overlay.release();
}

void destroyOverlay(Overlay* overlay) {
  if (overlay == nullptr) return;
  dropBuffers(*overlay);
  if (overlay->layerSurface != nullptr) zwlr_layer_surface_v1_destroy(overlay->layerSurface);
  if (overlay->surface != nullptr) wl_surface_destroy(overlay->surface);
  // The shell's destroy request came with version 3.
  if (overlay->layerShell != nullptr && overlay->layerShellVersion >= 3) {
    zwlr_layer_shell_v1_destroy(overlay->layerShell);
  } else if (overlay->layerShell != nullptr) {
    wl_proxy_destroy(reinterpret_cast<wl_proxy*>(overlay->layerShell));
  }
  overlay->screens.reset();
  if (overlay->shm != nullptr) wl_shm_destroy(overlay->shm);
  if (overlay->compositor != nullptr) wl_compositor_destroy(overlay->compositor);
  if (overlay->registry != nullptr) wl_registry_destroy(overlay->registry);
  if (overlay->queuedDisplay != nullptr) wl_proxy_wrapper_destroy(overlay->queuedDisplay);
  wl_display_flush(overlay->display);
  if (overlay->queue != nullptr) wl_event_queue_destroy(overlay->queue);
  delete overlay;
}

Size overlaySize(const Overlay& overlay) {
  return overlay.size;
}

bool placeOnScreen(Overlay& overlay, std::uint32_t screen, std::string& error) {
  if (!dispatchWithin(eventsOf(overlay), std::chrono::milliseconds{0})) {
    error = connectionError(overlay.display, errno);
    return false;
  }
  const Screen* wanted = overlay.screens->find(screen);
  if (wanted == nullptr) wanted = overlay.screens->primary();
  const std::uint32_t global = wanted != nullptr ? wanted->global : 0;
  if (!overlay.closed && global == overlay.screen) return true;
  return remakeLayerSurface(overlay, global, error);
}

bool present(Overlay& overlay, const platform::Surface& frame, Rows changed, std::string& error) {
  const RowReader row = [&](int y) { return platform::rowOf(frame, y); };
  return presentRows(overlay, row, {frame.width, frame.height}, changed, error);
}

bool present(Overlay& overlay, platform::PixelMemory pixels, Size frame, Rows changed,
             std::string& error) {
  const RowReader row = [&](int y) -> const std::uint8_t* {
    return pixels.data + static_cast<std::size_t>(y) * pixels.stride;
  };
  return presentRows(overlay, row, frame, changed, error);
}

}  // namespace quorvane::wayland
