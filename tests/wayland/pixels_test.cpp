// The overlay's pixels: exactly white becomes wholly transparent, any other colour opaque with
// its own channels, in the compositor's ARGB8888.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

#include "platform/wayland/wayland_pixels.h"

namespace quorvane::wayland {
namespace {

TEST(OverlayPixels, OnlyExactlyWhiteIsSeeThrough) {
  struct Case {
    std::array<std::uint8_t, 3> bgr;
    std::uint32_t argb;
  };
  const Case cases[] = {
      {{255, 255, 255}, 0x00000000u},  // white
      {{254, 255, 255}, 0xfffffffeu},  // a step away from white, in each channel
      {{255, 254, 255}, 0xfffffeffu}, {{255, 255, 254}, 0xfffeffffu},
      {{0, 0, 0}, 0xff000000u},    // black is opaque, not "no alpha"
      {{0, 0, 255}, 0xffff0000u},  // red
      {{1, 2, 3}, 0xff030201u},    // blue in the low byte, red above green
  };
  std::vector<std::uint8_t> row;
  for (const Case& c : cases) row.insert(row.end(), c.bgr.begin(), c.bgr.end());
  std::vector<std::uint32_t> encoded(std::size(cases), 0x12345678u);
  encodeRow(row.data(), static_cast<int>(std::size(cases)), encoded.data());
  for (std::size_t i = 0; i < std::size(cases); ++i)
    EXPECT_EQ(encoded[i], cases[i].argb) << "case " << i;
}

TEST(OverlayPixels, AWhiteRowIsSeeThroughAndWritesNoFurther) {
  std::vector<std::uint32_t> encoded(5, 0x12345678u);
  encodeRow(nullptr, 4, encoded.data());
  EXPECT_EQ(encoded, (std::vector<std::uint32_t>{0, 0, 0, 0, 0x12345678u}));
}

// What the overlay showed is read back from its buffer when it moves to another screen.
TEST(OverlayPixels, DecodingGivesTheRowEncoded) {
  const std::vector<std::uint8_t> row{255, 255, 255, 0, 0, 0, 1, 2, 3, 254, 255, 255};
  std::vector<std::uint32_t> encoded(4);
  encodeRow(row.data(), 4, encoded.data());
  std::vector<std::uint8_t> decoded(row.size(), 7);
  ASSERT_TRUE(decodeRow(encoded.data(), 4, decoded.data()));
  EXPECT_EQ(decoded, row);
  encodeRow(nullptr, 4, encoded.data());
  EXPECT_FALSE(decodeRow(encoded.data(), 4, decoded.data())) << "a white row";
  EXPECT_EQ(decoded, row) << "a white row is not written";
}

}  // namespace
}  // namespace quorvane::wayland
