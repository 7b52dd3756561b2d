#pragma once

// The Wayland desktop as GNOME Shell offers it: the focused window and the overlay through
// Quorvane's extension inside the shell, the window's own pixels through the shell's
// screen-cast service.

#include "platform/gnome/shell_link.h"
#include "platform/platform.h"
#include "platform/posix/posix_desktop.h"

namespace quorvane::gnome {

// The window system's part of platform.h on GNOME Shell, through the link start-up attached.
posix::WindowSystem& windowSystem(ShellLink& link);

}  // namespace quorvane::gnome
