#pragma once

// The Wayland desktop as GNOME Shell offers it: the focused window and the overlay through
// Quorvane's extension inside the shell, the window's own pixels through the shell's
// screen-cast service. What the backend knows for the whole run lives in one Desktop, made by
// start-up before the worker threads start.

#include <memory>
#include <string>

#include "platform/gnome/shell_link.h"
#include "platform/platform.h"
#include "platform/posix/posix_desktop.h"

namespace quorvane::gnome {

struct Desktop {
  std::unique_ptr<ShellLink> link;
};

extern Desktop desktop;

// The window system's part of platform.h on GNOME Shell, once start-up has attached the link.
posix::WindowSystem& windowSystem();

}  // namespace quorvane::gnome
