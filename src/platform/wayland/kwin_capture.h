#pragma once

// A window's own image, frame included, from KWin's ScreenShot2 interface.
//
// One capture is one call: KWin renders the window afresh each time, which costs it a
// noticeable share of a CPU without a GPU, so the caller captures only when the window changed.
// The connection passed in is the caller's own, used by one thread at a time (the watcher's).
//
// KWin lets a program capture only when a desktop entry names the program's absolute path in
// Exec= and lists org.kde.KWin.ScreenShot2 in X-KDE-DBUS-Restricted-Interfaces.

#include <systemd/sd-bus.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/wayland/kwin_pixels.h"

namespace quorvane::kwin {

// Captures the window KWin knows by `windowId` (its internal id, as the foreground script
// reports it) and gives the rows of its `frame`, without the shadow around it. `frame` and
// `buffer` are the window's as the script reported them. The pixels go into `storage`, which
// the rows refer to: kept by the caller from one capture to the next, it is a window's worth
// of memory mapped once, not on every capture. Gives up after `timeout`, whether KWin has not
// answered or not finished writing the pixels. nullopt, with `error` set to one line, when
// there is no image.
std::optional<FrameRows> captureWindow(sd_bus* bus, const std::string& windowId,
                                       const platform::Rect& frame, const platform::Rect& buffer,
                                       std::chrono::milliseconds timeout,
                                       std::vector<std::uint8_t>& storage, std::string& error);

// Whether KWin lets this program capture windows: false, with `error` set to one line saying
// what to install or change, when it refuses or offers no capture at all. It asks for a window
// that does not exist, which KWin answers without rendering anything, after checking the
// caller.
bool capturesAllowed(sd_bus* bus, std::string& error);

}  // namespace quorvane::kwin
