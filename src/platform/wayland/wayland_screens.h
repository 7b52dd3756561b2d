#pragma once

// The screens a Wayland compositor shows, and which of them is the primary one: the first of the
// compositor's own order of screens, where it has one and tells it; otherwise the screen whose
// top left corner is the origin of the compositor's space, as a primary screen's is elsewhere;
// failing both, the first screen known. Listened to on the event queue of the registry that
// offers their globals, by the thread that dispatches it.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct wl_output;
struct wl_registry;

namespace quorvane::wayland {

struct Position {
  int x = 0;
  int y = 0;
  bool operator==(const Position&) const = default;
};

// A screen as the compositor describes it.
struct Screen {
  std::uint32_t global = 0;  // its name in the registry, the same in every client's registry
  wl_output* output = nullptr;
  std::uint32_t version = 0;
  std::string name;
  Position position;  // of its top left corner in the compositor's space
};

// A compositor's own order of its screens, in a protocol of its own, bound from the registry that
// offers the screens and listened to on the same queue.
class ScreenOrder {
 public:
  virtual ~ScreenOrder() = default;
  // Binds a global the registry announced if it is the order; false when it is not.
  virtual bool offer(wl_registry* registry, std::uint32_t global, std::string_view interface,
                     std::uint32_t version) = 0;
  // The screens' names as last told, the primary first; empty while none is told.
  virtual const std::vector<std::string>& names() const = 0;
};

// Makes a compositor's order for one set of screens; a backend's start-up names its
// compositor's. nullptr where the compositor has none.
using ScreenOrderSource = std::unique_ptr<ScreenOrder> (*)();

class Screens {
 public:
  explicit Screens(ScreenOrderSource order = nullptr);
  Screens(const Screens&) = delete;
  Screens& operator=(const Screens&) = delete;
  ~Screens();

  // Binds a global the registry announced if it is an output or the compositor's order; false
  // when it is neither.
  bool offer(wl_registry* registry, std::uint32_t global, std::string_view interface,
             std::uint32_t version);
  // The global went away: an output unplugged or turned off. Its wl_output is released only
  // with the screens: libwayland (1.21) never frees a released proxy that an event queued
  // later names, as a surface leaving the screen does, so releasing it at once would lose it.
  void remove(std::uint32_t global);

  // nullptr when no screen is known to be primary.
  const Screen* primary() const;
  // The screen of that global; nullptr when it is gone.
  const Screen* find(std::uint32_t global) const;

 private:
  std::vector<std::unique_ptr<Screen>> screens_;
  std::vector<std::unique_ptr<Screen>> gone_;
  std::unique_ptr<ScreenOrder> order_;
};

}  // namespace quorvane::wayland
