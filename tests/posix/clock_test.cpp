#include <gtest/gtest.h>

#include "platform/platform.h"

namespace quorvane::platform {
namespace {

TEST(Clock, CountsMilliseconds) {
  const std::uint32_t before = tickCount();
  pause(30);
  // Unsigned difference: correct across the wrap of the count too.
  EXPECT_GE(static_cast<std::uint32_t>(tickCount() - before), 30u);
}

}  // namespace
}  // namespace quorvane::platform
