#pragma once

// The Wayland desktop as KWin offers it: the overlay through the layer shell, the active window
// and its frame from a script inside KWin, its image through KWin's ScreenShot2. What the
// backend knows for the whole run lives in one Desktop, made by start-up before the worker
// threads start.

#include <memory>
#include <string>

#include "platform/kwin/kwin_foreground.h"
#include "platform/platform.h"
#include "platform/posix/posix_desktop.h"

namespace quorvane::kwin {

struct Desktop {
  std::unique_ptr<ForegroundWatch> foreground;
};

extern Desktop desktop;

// The window system's part of platform.h on KWin, once start-up has made the overlay's session
// and the desktop.
posix::WindowSystem& windowSystem();

// The handle of the window KWin knows by `windowId`; noWindow for none.
platform::WindowHandle handleOf(const std::string& windowId);

}  // namespace quorvane::kwin
