#pragma once

#include <cstddef>
#include <cstdint>

namespace quorvane {

// Positions in [0, length) at which a and b hold different bytes.
std::uint32_t countDifferingBytes(const std::uint8_t* a, const std::uint8_t* b, std::size_t length);

}  // namespace quorvane
