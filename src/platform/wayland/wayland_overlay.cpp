// The overlay's Wayland objects, its two shared-memory buffers and the frames drawn into them.

#include "platform/wayland/wayland_overlay.h"

#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/wayland/wayland_pixels.h"
// The generated C header names a parameter "namespace", a keyword of C++.
#define namespace layer_namespace
#include "wlr-layer-shell-unstable-v1-client-protocol.h"
#undef namespace

namespace quorvane::wayland {
namespace {

constexpr int bytesPerPixel = 4;  // ARGB8888
// How long the overlay waits for an answer of the compositor: its first configure, or the
// release of a buffer. A compositor that takes longer is taken for stuck.
constexpr std::chrono::milliseconds answerLimit{5000};

// Row y of a frame: 3 × width bytes, or nullptr for a white row.
using RowReader = std::function<const std::uint8_t*(int y)>;

struct Buffer {
  wl_buffer* buffer = nullptr;
  std::uint32_t* pixels = nullptr;  // in the overlay's shared mapping
  bool held = false;  // by the compositor, from the commit that hands it over to its release
};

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
  std::unique_ptr<Screens> screens = std::make_unique<Screens>();
  std::uint32_t screen =
      0;  // the global of the screen the overlay lies on; 0: the compositor's choice
  wl_surface* surface = nullptr;
  zwlr_layer_surface_v1* layerSurface = nullptr;
  // What the compositor said last: the size to draw at, and whether it took the overlay away.
  Size size;
  bool configured = false;
  bool closed = false;
  // Both buffers lie in one mapping, at the size they were made for.
  void* mapping = nullptr;
  std::size_t mappingBytes = 0;
  Size buffersSize;
  std::array<Buffer, StaleRows::buffers> buffers;
  StaleRows stale;
  bool shown = false;             // the buffers have been committed since they were made
  std::size_t lastCommitted = 0;  // the buffer that holds the frame shown, once shown
};

namespace {

template <class Proxy>
Proxy* bind(wl_registry* registry, std::uint32_t name, const wl_interface& interface,
            std::uint32_t version) {
  return static_cast<Proxy*>(wl_registry_bind(registry, name, &interface, version));
}

void onGlobal(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
              std::uint32_t version) {
  Overlay& overlay = *static_cast<Overlay*>(data);
  const std::string_view offered = interface;
  // Version 4 brings damage in buffer coordinates; the overlay needs no later request.
  if (offered == wl_compositor_interface.name && overlay.compositor == nullptr) {
    overlay.compositorVersion = std::min(version, 4u);
    overlay.compositor =
        bind<wl_compositor>(registry, name, wl_compositor_interface, overlay.compositorVersion);
  } else if (offered == wl_shm_interface.name && overlay.shm == nullptr) {
    overlay.shm = bind<wl_shm>(registry, name, wl_shm_interface, 1);
  } else if (offered == zwlr_layer_shell_v1_interface.name && overlay.layerShell == nullptr) {
    overlay.layerShellVersion = std::min(version, 3u);
    overlay.layerShell = bind<zwlr_layer_shell_v1>(registry, name, zwlr_layer_shell_v1_interface,
                                                   overlay.layerShellVersion);
  } else {
    overlay.screens->offer(registry, name, offered, version);
  }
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

void onRelease(void* data, wl_buffer*) {
  static_cast<Buffer*>(data)->held = false;
}

const wl_buffer_listener bufferListener{onRelease};

// `lastErrno` is the failed call's: a write that finds the compositor gone leaves the
// connection without an error of its own.
std::string connectionError(wl_display* display, int lastErrno) {
  const int code = wl_display_get_error(display);
  if (code == EPROTO) {
    const wl_interface* interface = nullptr;
    std::uint32_t object = 0;
    const std::uint32_t error = wl_display_get_protocol_error(display, &interface, &object);
    return "the compositor ended the connection for protocol error " + std::to_string(error) +
           " on " + (interface != nullptr ? interface->name : "an unknown object");
  }
  return std::string("the Wayland connection failed: ") +
         std::strerror(code != 0 ? code : (lastErrno != 0 ? lastErrno : EPIPE));
}

// Sends what is queued and dispatches the overlay's events that arrive within `limit`; false
// when the connection failed.
bool dispatchWithin(Overlay& overlay, std::chrono::milliseconds limit) {
  wl_display* display = overlay.display;
  while (wl_display_prepare_read_queue(display, overlay.queue) != 0) {
    if (wl_display_dispatch_queue_pending(display, overlay.queue) < 0) return false;
  }
  if (wl_display_flush(display) < 0 && errno != EAGAIN) {
    wl_display_cancel_read(display);
    return false;
  }
  pollfd ready{wl_display_get_fd(display), POLLIN, 0};
  if (::poll(&ready, 1, static_cast<int>(limit.count())) <= 0) {
    wl_display_cancel_read(display);
    return true;
  }
  return wl_display_read_events(display) == 0 &&
         wl_display_dispatch_queue_pending(display, overlay.queue) >= 0;
}

// Dispatches until `done` holds; false, with the reason in `error`, when the connection fails,
// the compositor closes the overlay or does not answer in time.
bool waitFor(Overlay& overlay, const std::function<bool()>& done, std::string_view answer,
             std::string& error) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + answerLimit;
  while (!done()) {
    if (overlay.closed) {
      error = "the compositor closed the overlay";
      return false;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      error = "the compositor did not " + std::string(answer) + " in time";
      return false;
    }
    if (!dispatchWithin(overlay, left)) {
      error = connectionError(overlay.display, errno);
      return false;
    }
  }
  return true;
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
  // The outputs bound above say where they lie and what they are called, and Plasma's order
  // which of them comes first.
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

// The compositor may still show a buffer destroyed here; it keeps the memory it reads.
void dropBuffers(Overlay& overlay) {
  for (Buffer& buffer : overlay.buffers) {
    if (buffer.buffer != nullptr) wl_buffer_destroy(buffer.buffer);
    buffer = Buffer{};
  }
  if (overlay.mapping != nullptr) ::munmap(overlay.mapping, overlay.mappingBytes);
  overlay.mapping = nullptr;
  overlay.mappingBytes = 0;
  overlay.buffersSize = {};
  overlay.shown = false;
}

bool mapSharedMemory(Overlay& overlay, std::size_t bytes, int& fd, std::string& error) {
  fd = ::memfd_create("quorvane-overlay", MFD_CLOEXEC);
  if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(bytes)) != 0) {
    error = std::string("cannot make the overlay's shared memory: ") + std::strerror(errno);
    return false;
  }
  void* mapping = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (mapping == MAP_FAILED) {
    error = std::string("cannot map the overlay's shared memory: ") + std::strerror(errno);
    return false;
  }
  overlay.mapping = mapping;
  overlay.mappingBytes = bytes;
  return true;
}

bool makeBuffers(Overlay& overlay, std::string& error) {
  dropBuffers(overlay);
  const Size size = overlay.size;
  const std::size_t stride = static_cast<std::size_t>(size.width) * bytesPerPixel;
  const std::size_t bufferBytes = stride * static_cast<std::size_t>(size.height);
  const std::size_t bytes = bufferBytes * overlay.buffers.size();
  if (bytes > INT32_MAX) {  // the most a pool holds
    error = "the overlay is too large for a shared-memory buffer";
    return false;
  }
  int fd = -1;
  const bool mapped = mapSharedMemory(overlay, bytes, fd, error);
  if (!mapped) {
    if (fd >= 0) ::close(fd);
    return false;
  }
  wl_shm_pool* pool = wl_shm_create_pool(overlay.shm, fd, static_cast<std::int32_t>(bytes));
  ::close(fd);
  for (std::size_t i = 0; i < overlay.buffers.size(); ++i) {
    Buffer& buffer = overlay.buffers[i];
    buffer.buffer = wl_shm_pool_create_buffer(
        pool, static_cast<std::int32_t>(i * bufferBytes), size.width, size.height,
        static_cast<std::int32_t>(stride), WL_SHM_FORMAT_ARGB8888);
    wl_buffer_add_listener(buffer.buffer, &bufferListener, &buffer);
    buffer.pixels =
        reinterpret_cast<std::uint32_t*>(static_cast<char*>(overlay.mapping) + i * bufferBytes);
  }
  wl_shm_pool_destroy(pool);
  overlay.stale.reset(size.height);
  overlay.buffersSize = size;
  return true;
}

// The buffer the compositor let go of; waits for a release while it holds both.
Buffer* freeBuffer(Overlay& overlay, std::string& error) {
  const auto isFree = [](const Buffer& buffer) { return !buffer.held; };
  const auto anyFree = [&] {
    return std::any_of(overlay.buffers.begin(), overlay.buffers.end(), isFree);
  };
  if (!waitFor(overlay, anyFree, "release a buffer", error)) return nullptr;
  return &*std::find_if(overlay.buffers.begin(), overlay.buffers.end(), isFree);
}

// Draws the buffer's stale rows; a see-through row where the buffer holds one already is left
// untouched.
void drawStaleRows(Overlay& overlay, std::size_t index, const RowReader& row, Size frame) {
  const Buffer& buffer = overlay.buffers[index];
  const int width = overlay.buffersSize.width;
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
  const int width = overlay.buffersSize.width;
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
  if (!dispatchWithin(overlay, std::chrono::milliseconds{0})) {
    error = connectionError(overlay.display, errno);
    return false;
  }
  if (overlay.closed) {
    error = "the compositor closed the overlay";
    return false;
  }
  if (overlay.buffersSize != overlay.size && !makeBuffers(overlay, error)) return false;
  const int height = overlay.buffersSize.height;
  const Rows damage = overlay.shown ? clipped(changed, height) : Rows{0, height};
  if (damage.count == 0) return true;
  overlay.stale.frameChanged(damage);
  Buffer* buffer = freeBuffer(overlay, error);
  if (buffer == nullptr) return false;
  const auto index = static_cast<std::size_t>(buffer - overlay.buffers.data());
  drawStaleRows(overlay, index, row, frame);
  wl_surface_attach(overlay.surface, buffer->buffer, 0, 0);
  damageRows(overlay, damage);
  wl_surface_commit(overlay.surface);
  buffer->held = true;
  overlay.shown = true;
  overlay.lastCommitted = index;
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
  const Size size = overlay.buffersSize;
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

Overlay* createOverlay(wl_display* display, std::string& error) {
  if (display == nullptr) {
    error = "there is no Wayland connection";
    return nullptr;
  }
  std::unique_ptr<Overlay, OverlayDeleter> overlay(new Overlay);
  overlay->display = display;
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
  if (!dispatchWithin(overlay, std::chrono::milliseconds{0})) {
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
