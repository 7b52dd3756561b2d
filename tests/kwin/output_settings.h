#pragma once

// Plasma's screens set as its display settings set them: through KWin's output management,
// which the session's KWin lets every client use.

#include <string>

struct wl_display;

namespace quorvane::kwin {

// Makes the output called `name` ("Virtual-1", say) Plasma's primary one, the others keeping
// their order behind it; throws std::runtime_error when KWin lacks the output or refuses.
void makePrimaryOutput(wl_display* display, const std::string& name);
// Turns the output called `name` off, as a screen unplugged is; throws as above.
void turnOffOutput(wl_display* display, const std::string& name);

}  // namespace quorvane::kwin
