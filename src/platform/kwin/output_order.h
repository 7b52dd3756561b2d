#pragma once

// Plasma's order of its outputs (kde_output_order_v1), which KWin tells every client: the
// primary screen first, as Plasma's display settings make it.

#include <memory>

#include "platform/wayland/wayland_screens.h"

namespace quorvane::kwin {

// An order that binds Plasma's, to be listened to on the queue of the screens that offer it.
std::unique_ptr<wayland::ScreenOrder> plasmaOutputOrder();

}  // namespace quorvane::kwin
