#include "platform/wayland/wayland_screens.h"

#include <wayland-client.h>

#include <algorithm>
#include <utility>

namespace quorvane::wayland {
namespace {

struct ScreenEvents {
  static void geometry(void* data, wl_output*, std::int32_t x, std::int32_t y, std::int32_t,
                       std::int32_t, std::int32_t, const char*, const char*, std::int32_t) {
    static_cast<Screen*>(data)->position = {x, y};
  }
  static void mode(void*, wl_output*, std::uint32_t, std::int32_t, std::int32_t, std::int32_t) {}
  static void done(void*, wl_output*) {}
  static void scale(void*, wl_output*, std::int32_t) {}
  static void name(void* data, wl_output*, const char* name) {
    static_cast<Screen*>(data)->name = name;
  }
  static void description(void*, wl_output*, const char*) {}
};

const wl_output_listener outputListener{ScreenEvents::geometry, ScreenEvents::mode,
                                        ScreenEvents::done,     ScreenEvents::scale,
                                        ScreenEvents::name,     ScreenEvents::description};

void release(const Screen& screen) {
  // The release request came with version 3.
  if (screen.version >= 3) {
    wl_output_release(screen.output);
  } else {
    wl_output_destroy(screen.output);
  }
}

}  // namespace

Screens::Screens(ScreenOrderSource order) : order_(order != nullptr ? order() : nullptr) {}

Screens::~Screens() {
  for (const std::unique_ptr<Screen>& screen : screens_) release(*screen);
  for (const std::unique_ptr<Screen>& screen : gone_) release(*screen);
}

bool Screens::offer(wl_registry* registry, std::uint32_t global, std::string_view interface,
                    std::uint32_t version) {
  if (interface == wl_output_interface.name) {
    // Version 4 brings the output's name, which the output order refers to.
    auto screen = std::make_unique<Screen>();
    screen->global = global;
    screen->version = std::min(version, 4u);
    screen->output = static_cast<wl_output*>(
        wl_registry_bind(registry, global, &wl_output_interface, screen->version));
    wl_output_add_listener(screen->output, &outputListener, screen.get());
    screens_.push_back(std::move(screen));
    return true;
  }
  return order_ != nullptr && order_->offer(registry, global, interface, version);
}

void Screens::remove(std::uint32_t global) {
  const auto gone = std::find_if(screens_.begin(), screens_.end(),
                                 [&](const auto& screen) { return screen->global == global; });
  if (gone == screens_.end()) return;
  gone_.push_back(std::move(*gone));
  screens_.erase(gone);
}

const Screen* Screens::primary() const {
  // The order may still name a screen that has just gone.
  if (order_ != nullptr) {
    for (const std::string& name : order_->names()) {
      for (const std::unique_ptr<Screen>& screen : screens_)
        if (screen->name == name) return screen.get();
    }
  }
  for (const std::unique_ptr<Screen>& screen : screens_)
    if (screen->position == Position{}) return screen.get();
  return screens_.empty() ? nullptr : screens_.front().get();
}

const Screen* Screens::find(std::uint32_t global) const {
  for (const std::unique_ptr<Screen>& screen : screens_)
    if (screen->global == global) return screen.get();
  return nullptr;
}

}  // namespace quorvane::wayland
