/*
 * Dispatches one event queue under a time limit and manages pixel buffers in memory shared with
 * the compositor. waitFor repeats dispatchWithin until its condition holds and words a failure
 * through connectionError. SharedBuffers cuts one mapping into equal buffers. A release clears a
 * buffer's `held`, which firstFree reads, only when the queue is dispatched, so waiting for a free
 * buffer means dispatching.
 */
#include "platform/wayland/wayland_client.h"

#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace quorvane::wayland {
namespace {

constexpr std::size_t bytesPerPixel = 4;

void onRelease(void* data, wl_buffer*) {
  static_cast<SharedBuffer*>(data)->held = false;
}

const wl_buffer_listener bufferListener{onRelease};

}  // namespace

std::string connectionError(wl_display* display, int lastErrno) {
  const int code = wl_display_get_error(display);
  if (code == EPROTO) {
    const wl_interface* interface = nullptr;
    std::uint32_t object = 0;
    const std::uint32_t error = wl_display_get_protocol_error(display, &interface, &object);
    return "the compositor ended the connection for protocol error " + std::to_string(error) +
           " on " + (interface != nullptr ? interface->name : "an unknown object");
  }
  // The display's own error comes first, then the failed call's; EPIPE stands in when both are 0,
  // so the text never reads as success.
  return std::string("the Wayland connection failed: ") +
         std::strerror(code != 0 ? code : (lastErrno != 0 ? lastErrno : EPIPE));
}

bool dispatchWithin(EventQueue events, std::chrono::milliseconds limit) {
  wl_display* display = events.display;
  // Preparing fails while the queue still holds events. They are dispatched first, or poll could
  // sleep although the answer has already arrived.
  while (wl_display_prepare_read_queue(display, events.queue) != 0) {
    if (wl_display_dispatch_queue_pending(display, events.queue) < 0) return false;
  }
  // EAGAIN only means the socket is full, and the rest goes out with a later flush. From here each
  // way out must read or cancel, since other threads reading the display wait for this one.
  if (wl_display_flush(display) < 0 && errno != EAGAIN) {
    wl_display_cancel_read(display);
    return false;
  }
  pollfd ready{wl_display_get_fd(display), POLLIN, 0};
  // A timeout and an interrupted poll both count as nothing having arrived; waitFor then looks at
  // its deadline again.
  if (::poll(&ready, 1, static_cast<int>(limit.count())) <= 0) {
    wl_display_cancel_read(display);
    return true;
  }
  return wl_display_read_events(display) == 0 &&
         wl_display_dispatch_queue_pending(display, events.queue) >= 0;
}

bool waitFor(EventQueue events, const std::function<bool()>& done, std::string_view answer,
             std::chrono::milliseconds limit, std::string& error) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + limit;
  while (!done()) {
    // Rounded down to whole milliseconds, so with 0.6 ms left the wait is over.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
      error = "the compositor did not " + std::string(answer) + " in time";
      return false;
    }
    if (!dispatchWithin(events, left)) {
      error = connectionError(events.display, errno);
      return false;
    }
  }
  return true;
}

bool SharedBuffers::make(wl_shm* shm, Size size, std::uint32_t format, std::string_view owner,
                         std::string& error) {
  drop();
  const std::size_t stride = static_cast<std::size_t>(size.width) * bytesPerPixel;
  const std::size_t bufferBytes = stride * static_cast<std::size_t>(size.height);
  const std::size_t bytes = bufferBytes * buffers_.size();
  // Two buffers of 3840 × 2160 take 2 × 33,177,600 = 66,355,200 bytes, well within it. The check
  // also keeps the offsets and stride below within 32 bits.
  if (bytes > INT32_MAX) {  // the most a pool holds
    error = "the " + std::string(owner) + " is too large for a shared-memory buffer";
    return false;
  }
  int fd = -1;
  if (!map(bytes, owner, fd, error)) {
    if (fd >= 0) ::close(fd);
    return false;
  }
  wl_shm_pool* pool = wl_shm_create_pool(shm, fd, static_cast<std::int32_t>(bytes));
  ::close(fd);
  for (std::size_t i = 0; i < buffers_.size(); ++i) {
    SharedBuffer& buffer = buffers_[i];
    buffer.buffer =
        wl_shm_pool_create_buffer(pool, static_cast<std::int32_t>(i * bufferBytes), size.width,
                                  size.height, static_cast<std::int32_t>(stride), format);
    // The listener keeps the element's address, so `buffers_` must not be resized while its
    // buffers live.
    wl_buffer_add_listener(buffer.buffer, &bufferListener, &buffer);
    buffer.pixels =
        reinterpret_cast<std::uint32_t*>(static_cast<char*>(mapping_) + i * bufferBytes);
  }
  wl_shm_pool_destroy(pool);
  size_ = size;
  return true;
}

void SharedBuffers::drop() {
  for (SharedBuffer& buffer : buffers_) {
    // Destroying the proxy ends its events, so a late release cannot clear `held` of the next
    // buffer in this place.
    if (buffer.buffer != nullptr) wl_buffer_destroy(buffer.buffer);
    buffer = SharedBuffer{};
  }
  if (mapping_ != nullptr) ::munmap(mapping_, mappingBytes_);
  mapping_ = nullptr;
  mappingBytes_ = 0;
  size_ = {};
}

std::optional<std::size_t> SharedBuffers::firstFree() const {
  const auto free = std::find_if(buffers_.begin(), buffers_.end(),
                                 [](const SharedBuffer& buffer) { return !buffer.held; });
  if (free == buffers_.end()) return std::nullopt;
  return static_cast<std::size_t>(free - buffers_.begin());
}

bool SharedBuffers::map(std::size_t bytes, std::string_view owner, int& fd, std::string& error) {
  const std::string name = "quorvane-" + std::string(owner);
  fd = ::memfd_create(name.c_str(), MFD_CLOEXEC);
  // A new memfd is empty; ftruncate extends it with zeros, which StaleRows::reset counts on.
  if (fd < 0 || ::ftruncate(fd, static_cast<off_t>(bytes)) != 0) {
    error = "cannot make the " + std::string(owner) + "'s shared memory: " + std::strerror(errno);
    return false;
  }
  void* mapping = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (mapping == MAP_FAILED) {
    error = "cannot map the " + std::string(owner) + "'s shared memory: " + std::strerror(errno);
    return false;
  }
  mapping_ = mapping;
  mappingBytes_ = bytes;
  return true;
}

}  // namespace quorvane::wayland
