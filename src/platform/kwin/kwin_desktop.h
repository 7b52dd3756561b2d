#pragma once

// The Wayland desktop as KWin offers it: the overlay through the layer shell, the active window
// and its frame from a script inside KWin, its image through KWin's ScreenShot2.

#include <string>

#include "platform/kwin/kwin_foreground.h"
#include "platform/platform.h"
#include "platform/posix/posix_desktop.h"

namespace quorvane::kwin {

// The window system's part of platform.h on KWin, through the watch start-up started and the
// overlay's session it opened.
posix::WindowSystem& windowSystem(const ForegroundWatch& foreground);

// The handle of the window KWin knows by `windowId`; noWindow for none.
platform::WindowHandle handleOf(const std::string& windowId);

}  // namespace quorvane::kwin
