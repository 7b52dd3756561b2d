#pragma once

// What any client of a Wayland compositor needs around libwayland's own calls: binding a global
// the registry offers, dispatching one event queue until a deadline or until an answer came, the
// connection's failure told in one line, and buffers in memory shared with the compositor.

#include <wayland-client.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvane::wayland {

struct Size {
  int width = 0;
  int height = 0;
  bool operator==(const Size&) const = default;
};

// A global as the registry announces it.
struct Offer {
  wl_registry* registry = nullptr;
  std::uint32_t name = 0;
  std::string_view interface;
  std::uint32_t version = 0;
};

// Binds `offer` into `proxy` when it is of `interface` and `proxy` is still unbound, at the
// offered version but no later than `most`: the version bound, or 0 when it bound nothing.
template <class Proxy>
std::uint32_t bindOnce(const Offer& offer, const wl_interface& interface, std::uint32_t most,
                       Proxy*& proxy) {
  if (proxy != nullptr || offer.interface != interface.name) return 0;
  const std::uint32_t version = std::min(offer.version, most);
  proxy = static_cast<Proxy*>(wl_registry_bind(offer.registry, offer.name, &interface, version));
  return version;
}

// A connection and the event queue of it that one client dispatches on one thread.
struct EventQueue {
  wl_display* display = nullptr;
  wl_event_queue* queue = nullptr;
};

// Why the connection failed, in one line. `lastErrno` is the failed call's: a write that finds
// the compositor gone leaves the connection without an error of its own.
std::string connectionError(wl_display* display, int lastErrno);

// Sends what is queued and dispatches the queue's events that arrive within `limit`; false when
// the connection failed.
bool dispatchWithin(EventQueue events, std::chrono::milliseconds limit);

// Dispatches the queue until `done` holds; false, with the reason in `error`, when the
// connection fails or the compositor does not `answer` ("configure the overlay", say) within
// `limit`.
bool waitFor(EventQueue events, const std::function<bool()>& done, std::string_view answer,
             std::chrono::milliseconds limit, std::string& error);

// A buffer of shared memory, held by the compositor from the commit that hands it over (the
// committer sets `held`) to its release.
struct SharedBuffer {
  wl_buffer* buffer = nullptr;
  std::uint32_t* pixels = nullptr;  // 4 bytes a pixel, rows of the buffers' width
  bool held = false;
};

// Buffers of one size and 32-bit format side by side in one mapping of memory shared with the
// compositor. The compositor may still show a buffer dropped here; it keeps the memory it reads.
class SharedBuffers {
 public:
  explicit SharedBuffers(std::size_t count) : buffers_(count) {}
  ~SharedBuffers() { drop(); }
  SharedBuffers(const SharedBuffers&) = delete;
  SharedBuffers& operator=(const SharedBuffers&) = delete;

  // Drops the buffers there were and makes new ones of `size` and `format` (WL_SHM_FORMAT_*);
  // false, with one line in `error` that names `owner`, when the memory cannot be made or is too
  // large for one pool.
  bool make(wl_shm* shm, Size size, std::uint32_t format, std::string_view owner,
            std::string& error);
  void drop();

  // The size the buffers were made at; zero when there are none.
  Size size() const { return size_; }
  std::size_t count() const { return buffers_.size(); }
  SharedBuffer& operator[](std::size_t index) { return buffers_[index]; }
  const SharedBuffer& operator[](std::size_t index) const { return buffers_[index]; }

  // The first buffer the compositor does not hold; none while it holds them all.
  std::optional<std::size_t> firstFree() const;

 private:
  bool map(std::size_t bytes, std::string_view owner, int& fd, std::string& error);

  std::vector<SharedBuffer> buffers_;
  void* mapping_ = nullptr;
  std::size_t mappingBytes_ = 0;
  Size size_;
};

}  // namespace quorvane::wayland
