/*
 * Counts milliseconds on the monotonic clock, which setting the system time does not move, and
 * puts the calling thread to sleep.
 */
#include <time.h>

#include <chrono>
#include <thread>

#include "platform/platform.h"

namespace quorvane::platform {

std::uint32_t tickCount() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  const auto milliseconds = static_cast<std::uint64_t>(now.tv_sec) * 1000 +
                            static_cast<std::uint64_t>(now.tv_nsec) / 1'000'000;
  // Keeps the low 32 bits: back to 0 about every 49.7 days.
  return static_cast<std::uint32_t>(milliseconds);  // wraps, as callers expect
}

void pause(std::uint32_t milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

}  // namespace quorvane::platform
