// The bus's own signal for one name: arg0 is the name, so the bus sends no other's changes.

#include "platform/dbus/owner_watch.h"

#include <string>
#include <utility>

namespace quorvane::dbus {

bool OwnerWatch::watch(sd_bus* bus, const char* name, Handler changed) {
  changed_ = std::move(changed);
  const std::string rule =
      std::string(
          "type='signal',sender='org.freedesktop.DBus',path='/org/freedesktop/DBus',"
          "interface='org.freedesktop.DBus',member='NameOwnerChanged',arg0='") +
      name + "'";
  sd_bus_slot* made = nullptr;
  if (sd_bus_add_match(bus, &made, rule.c_str(), &OwnerWatch::onOwnerChanged, this) < 0)
    return false;
  slot_.reset(made);
  return true;
}

int OwnerWatch::onOwnerChanged(sd_bus_message* signal, void* data, sd_bus_error*) {
  const char* name = nullptr;
  const char* before = nullptr;
  const char* after = nullptr;
  if (sd_bus_message_read(signal, "sss", &name, &before, &after) > 0)
    static_cast<OwnerWatch*>(data)->changed_(before, after);
  return 0;
}

}  // namespace quorvane::dbus
