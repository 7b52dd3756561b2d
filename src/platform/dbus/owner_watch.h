#pragma once

// Who owns a well-known name on the bus, followed as it changes: the bus's NameOwnerChanged
// signal for that name alone.

#include <systemd/sd-bus.h>

#include <functional>
#include <string_view>

#include "platform/dbus/session_bus.h"

namespace quorvane::dbus {

class OwnerWatch {
 public:
  // The unique names of the owner before and after a change; empty for none.
  using Handler = std::function<void(std::string_view before, std::string_view after)>;

  OwnerWatch() = default;
  OwnerWatch(const OwnerWatch&) = delete;
  OwnerWatch& operator=(const OwnerWatch&) = delete;

  // Calls `changed` whenever `name` changes owner, from within sd_bus_process on `bus`, until
  // this watch goes; false when the bus refused the match.
  bool watch(sd_bus* bus, const char* name, Handler changed);

 private:
  static int onOwnerChanged(sd_bus_message* signal, void* watch, sd_bus_error*);

  Handler changed_;
  Slot slot_;
};

}  // namespace quorvane::dbus
