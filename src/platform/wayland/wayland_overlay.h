#pragma once

// The overlay on a Wayland desktop: one layer-shell surface on the overlay layer, stretched
// over the whole output, which takes no input at all (clicks reach the windows beneath, the
// keyboard focus stays where it was) and shows nowhere as a window of its own. Frames are
// 24-bit; their exactly white pixels are see-through, every other pixel is opaque.
//
// The overlay keeps its Wayland objects on an event queue of its own, so the thread that
// presents dispatches the overlay's events itself, whatever other threads do with the
// connection's default queue. One thread at a time uses an overlay.

#include <cstdint>
#include <string>

#include "platform/memory_surface.h"
#include "platform/platform.h"
#include "platform/wayland/stale_rows.h"
#include "platform/wayland/wayland_client.h"
#include "platform/wayland/wayland_screens.h"

struct wl_display;

namespace quorvane::wayland {

struct Overlay;

// Makes the overlay on the primary screen of `display`, as `order` tells it (none: the screen at
// the origin), and waits for the compositor to give it its size, the size of the screen.
// nullptr, and one line in `error`, when the compositor lacks what it needs or the connection
// fails. The overlay shows nothing until the first present.
Overlay* createOverlay(wl_display* display, std::string& error, ScreenOrderSource order = nullptr);
// Lets go of the overlay's objects; the connection stays the caller's.
void destroyOverlay(Overlay* overlay);

// The size the compositor gave; it may change when the output does.
Size overlaySize(const Overlay& overlay);

// Keeps the overlay on `screen`, a wl_output's global (0, or one that went: the primary screen as
// the overlay knows it), laying it there anew, with the frame it shows, when it lies elsewhere
// or the compositor took it away, as it does when the overlay's screen goes. False, and one
// line in `error`, when the connection failed or the compositor gives the overlay no place.
bool placeOnScreen(Overlay& overlay, std::uint32_t screen, std::string& error);

// Shows a frame whose rows `changed` differ from the frame presented before (the first present
// shows the whole frame whatever `changed` says). What lies beyond the frame on the overlay is
// see-through. False, and one line in `error`, when the connection failed or the compositor
// closed the overlay; the overlay is then of no more use.
bool present(Overlay& overlay, const platform::Surface& frame, Rows changed, std::string& error);
// The same from 24-bit rows in one block, `pixels.stride` bytes apart.
bool present(Overlay& overlay, platform::PixelMemory pixels, Size frame, Rows changed,
             std::string& error);

}  // namespace quorvane::wayland
