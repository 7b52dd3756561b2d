#pragma once

// Which window is in front on X11, and its frame: the window manager's active window where
// it names one (EWMH), the input focus where none does; and of either its top-level ancestor,
// which under a reparenting manager is the frame with its decorations.

#include <X11/Xlib.h>

#include "platform/x11/x11_backend.h"

namespace quorvane::x11 {

// Asks the server which window is in front: its top-level window, or None when no viewable
// window is. Where the window manager names its active window, the answer holds until an
// event says otherwise: the root's properties and the window's fate are followed from before
// the answer is read, and `watch` knows it until noteForegroundEvent says otherwise.
Window findForegroundWindow(Display* display, ForegroundWatch& watch);

// Notes what `event` tells of the window in front: a new active window, another window
// manager, or the window or its frame unmapped, destroyed or reparented.
void noteForegroundEvent(const XEvent& event, ForegroundWatch& watch);

}  // namespace quorvane::x11
