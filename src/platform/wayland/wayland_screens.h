#pragma once

// The screens a Wayland compositor shows, and which of them is the primary one: Plasma names it
// first in its order of outputs; where no order is told, the screen whose top left corner is the
// origin of the compositor's space, as a primary screen's is elsewhere; failing both, the first
// screen known. Listened to on the event queue of the registry that offers their globals, by
// the thread that dispatches it.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct wl_output;
struct wl_registry;
struct kde_output_order_v1;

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

class Screens {
 public:
  Screens() = default;
  Screens(const Screens&) = delete;
  Screens& operator=(const Screens&) = delete;
  ~Screens();

  // Binds a global the registry announced if it is an output or Plasma's output order; false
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
  friend struct ScreenEvents;

  std::vector<std::unique_ptr<Screen>> screens_;
  std::vector<std::unique_ptr<Screen>> gone_;
  kde_output_order_v1* order_ = nullptr;
  std::vector<std::string> orderedNames_;  // the primary first; empty where no order is told
  std::vector<std::string> namesComing_;
};

}  // namespace quorvane::wayland
