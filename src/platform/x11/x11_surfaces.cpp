// The overlay window's surface: held in memory like every other surface, it presents each
// change to the window.

#include "platform/x11/x11_backend.h"

namespace quorvane::x11 {

platform::Surface* X11WindowSystem::windowSurface(platform::WindowHandle window) {
  OverlayPresenter* presenter = makePresenter(window);
  // Presenting at once makes the background pixmap, whose content starts undefined, white.
  return platform::createWindowSurface(
      presenter->width, presenter->height,
      [presenter](const platform::Surface& surface, platform::Drawing) {
        present(*presenter, surface);
      });
}

}  // namespace quorvane::x11
