#pragma once

// KWin on the session bus: its name, and method calls of its objects.

#include "platform/dbus/session_bus.h"

namespace quorvane::kwin {

inline constexpr const char* kwinService = "org.kde.KWin";

// A method call of KWin's, to be filled with its arguments before callWithin.
inline dbus::Message kwinMethodCall(sd_bus* bus, const char* path, const char* interface,
                                    const char* member) {
  return dbus::methodCall(bus, kwinService, path, interface, member);
}

}  // namespace quorvane::kwin
