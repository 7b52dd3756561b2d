#include "platform/win32/win32_backend.h"

namespace quorvane::platform {

// Milliseconds since the system started; wraps after 49.7 days, as callers expect.
std::uint32_t tickCount() {
  return GetTickCount();
}

void pause(std::uint32_t milliseconds) {
  Sleep(milliseconds);
}

}  // namespace quorvane::platform
