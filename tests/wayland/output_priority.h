#pragma once

// Plasma's primary screen, chosen as its display settings choose it: through KWin's output
// management, which the session's KWin lets every client use.

#include <string>

struct wl_display;

namespace quorvane::kwin {

// Makes the output called `name` ("Virtual-1", say) Plasma's primary one, the others keeping
// their order behind it; throws std::runtime_error when KWin lacks the output or refuses.
void makePrimaryOutput(wl_display* display, const std::string& name);

}  // namespace quorvane::kwin
