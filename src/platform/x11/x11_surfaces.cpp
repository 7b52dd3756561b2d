// The overlay window's surface: held in memory like every other surface, it presents each
// change to the window.

#include "platform/x11/x11_backend.h"

namespace quorvane::platform {

Surface* windowSurface(WindowHandle window) {
  x11::OverlayPresenter* presenter = x11::makePresenter(window);
  // Presenting at once makes the background pixmap, whose content starts undefined, white.
  return createWindowSurface(
      presenter->width, presenter->height,
      [presenter](const Surface& surface, Drawing) { x11::present(*presenter, surface); });
}

}  // namespace quorvane::platform
