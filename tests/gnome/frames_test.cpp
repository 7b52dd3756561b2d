// The overlay's frames on their way into GNOME Shell, and a screen cast's frames on their way
// onto the capture surface: what changed, and the pixels that carry it.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "platform/gnome/cast_frames.h"
#include "platform/gnome/overlay_frames.h"
#include "platform/memory_surface.h"
#include "platform/rect.h"

namespace quorvane::gnome {
namespace {

using platform::Rect;

constexpr std::uint8_t red[3] = {0, 0, 255};
constexpr std::uint8_t black[3] = {0, 0, 0};

// A window surface, as the renderer draws the overlay, showing `spots` of `colour` on white.
platform::Surface& overlayFrame(int width, int height, std::initializer_list<Rect> spots,
                                const std::uint8_t* colour = red) {
  platform::Surface& picture = *platform::createPixelSurface(width, height);
  platform::fillWhite(picture);
  const platform::PixelMemory pixels = platform::pixelMemory(picture);
  for (const Rect& spot : spots)
    for (int y = spot.y; y < spot.y + spot.height; ++y)
      for (int x = spot.x; x < spot.x + spot.width; ++x)
        std::memcpy(pixels.data + y * pixels.stride + 3 * x, colour, 3);
  platform::Surface& frame = *platform::createWindowSurface(width, height, {});
  platform::copyKeyed(frame, picture);  // white rows stay unkept, as the renderer leaves them
  return frame;
}

TEST(ShownFrame, HandsOnTheSmallestRectangleThatChanged) {
  ShownFrame shown(40, 30);
  EXPECT_TRUE(platform::empty(shown.changedArea(overlayFrame(40, 30, {}))))
      << "a white frame is what a shell that shows nothing shows";

  platform::Surface& twoPictures = overlayFrame(40, 30, {{5, 4, 3, 2}, {20, 10, 6, 5}});
  EXPECT_EQ(shown.changedArea(twoPictures), (Rect{5, 4, 21, 11}));
  shown.take(twoPictures, {5, 4, 21, 11});
  EXPECT_TRUE(platform::empty(shown.changedArea(twoPictures)));

  platform::Surface& oneGone = overlayFrame(40, 30, {{20, 10, 6, 5}});
  EXPECT_EQ(shown.changedArea(oneGone), (Rect{5, 4, 3, 2})) << "the picture that left";
  shown.take(oneGone, {5, 4, 3, 2});

  platform::Surface& recoloured = overlayFrame(40, 30, {{20, 10, 6, 5}, {22, 12, 1, 1}});
  platform::Surface& inkChanged = overlayFrame(40, 30, {{22, 12, 1, 1}}, black);
  platform::copyKeyed(recoloured, inkChanged);
  EXPECT_EQ(shown.changedArea(recoloured), (Rect{22, 12, 1, 1})) << "one pixel changed colour";

  EXPECT_EQ(shown.changedArea(overlayFrame(50, 30, {})), (Rect{0, 0, 50, 30}))
      << "a frame of another size is new throughout";
}

TEST(ShownFrame, KeepsWhatLiesOutsideTheAreaTaken) {
  ShownFrame shown(40, 30);
  platform::Surface& two = overlayFrame(40, 30, {{2, 2, 4, 4}, {30, 2, 4, 4}});
  shown.take(two, {0, 0, 40, 30});
  platform::Surface& none = overlayFrame(40, 30, {});
  shown.take(none, {0, 0, 10, 30});  // the shell took the left picture's leaving alone
  EXPECT_EQ(shown.changedArea(none), (Rect{30, 2, 4, 4}))
      << "the right picture is still on the shell";
}

TEST(OverlayPixels, WhiteIsSeeThroughAndEveryOtherColourOpaque) {
  platform::Surface& frame = overlayFrame(6, 3, {{1, 1, 2, 1}});
  const Rect area{1, 0, 3, 2};
  std::string error;
  const int file = premultipliedFile(frame, area, error);
  ASSERT_GE(file, 0) << error;
  EXPECT_EQ(lseek(file, 0, SEEK_END), 4 * 3 * 2);
  const int seals = fcntl(file, F_GET_SEALS);
  EXPECT_TRUE((seals & F_SEAL_WRITE) && (seals & F_SEAL_SHRINK))
      << "the shell must read the pixels it was handed";
  std::uint8_t bytes[24] = {};
  ASSERT_EQ(pread(file, bytes, sizeof bytes, 0), 24);
  close(file);
  const std::uint8_t expected[24] = {0, 0, 0,   0,   0, 0, 0,   0,   0, 0, 0, 0,
                                     0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 0, 0};
  for (int i = 0; i < 24; ++i) EXPECT_EQ(bytes[i], expected[i]) << "byte " << i;
}

CastFrame castFrame(int width, int height, std::uint8_t value, std::uint64_t serial = 1) {
  CastFrame frame{serial, width, height, {}, {}};
  frame.pixels.assign(4 * static_cast<std::size_t>(width) * height, value);
  return frame;
}

void paint(CastFrame& frame, int x, int y, std::uint8_t value, int channel = 0) {
  frame.pixels[4 * (static_cast<std::size_t>(y) * frame.width + x) + channel] = value;
}

// Brings a copy of `block` up to date with `image` where `outdated` says, and returns what it
// found changed; `block` is then the copy.
std::vector<Rect> refreshed(CastFrame& block, const CastFrame& image,
                            const std::vector<Rect>& outdated) {
  return refreshFrame(block, image.pixels.data(), 4 * std::size_t(image.width), outdated);
}

TEST(CastFrames, RefreshFindsOneRectanglePerRunOfChangedRows) {
  const CastFrame before = castFrame(100, 80, 200);
  const std::vector<Rect> everywhere = {{0, 0, 100, 80}};
  CastFrame block = before;
  EXPECT_TRUE(refreshed(block, before, everywhere).empty());

  CastFrame after = before;
  paint(after, 10, 5, 0);
  paint(after, 30, 9, 0);   // four rows further: the same line of text
  paint(after, 70, 60, 0);  // far below: a part of its own
  EXPECT_EQ(refreshed(block, after, everywhere),
            (std::vector<Rect>{{10, 5, 21, 5}, {70, 60, 1, 1}}));

  CastFrame padding = before;
  paint(padding, 50, 50, 7, 3);
  block = before;
  EXPECT_TRUE(refreshed(block, padding, everywhere).empty()) << "the fourth byte carries no colour";
}

// Damage that covers every changed pixel finds what looking everywhere finds: two changes in one
// line of text, another far below, and a difference in the unused fourth byte.
TEST(CastFrames, RefreshWithinHonestDamageFindsWhatLookingEverywhereFinds) {
  const CastFrame before = castFrame(100, 80, 200);
  CastFrame after = before;
  paint(after, 10, 5, 0);
  paint(after, 30, 9, 0);
  paint(after, 70, 60, 0);
  paint(after, 50, 40, 7, 3);
  const std::vector<Rect> whole = {{10, 5, 21, 5}, {70, 60, 1, 1}};
  struct Case {
    const char* name;
    std::vector<Rect> damage;
    std::vector<Rect> found;
  };
  const Case cases[] = {
      {"one rectangle", {{5, 0, 70, 70}}, whole},
      {"one a change", {{10, 5, 1, 1}, {30, 9, 1, 1}, {70, 60, 1, 1}}, whole},
      {"several overlapping on rows", {{0, 4, 20, 3}, {15, 5, 30, 6}, {60, 58, 20, 5}}, whole},
      {"reaching out of the frame", {{-20, -20, 60, 40}, {60, 50, 100, 100}}, whole},
      {"beyond it all round", {{-5, -5, 200, 200}}, whole},
      {"touching ones", {{0, 5, 11, 1}, {11, 5, 1, 1}, {30, 9, 1, 1}, {69, 60, 2, 1}}, whole},
      {"none: nothing is looked at", {}, {}},
      {"wholly outside the frame", {{100, 0, 10, 80}, {0, -9, 100, 9}}, {}},
      {"only what it covers is looked at", {{60, 50, 20, 20}}, {{70, 60, 1, 1}}},
  };
  for (const Case& c : cases) {
    CastFrame block = before;
    EXPECT_EQ(refreshed(block, after, c.damage), c.found) << c.name;
  }
}

// A block holding an earlier frame is brought up to date where it may be outdated, from rows
// with padding as a stream's may be: it writes what changed and nothing else.
TEST(CastFrames, RefreshWritesOnlyWhatChangedWithinTheOutdatedPart) {
  const CastFrame earlier = castFrame(60, 40, 200);
  CastFrame image = earlier;
  paint(image, 5, 3, 0);
  paint(image, 40, 30, 0, 2);
  paint(image, 20, 20, 9, 3);  // the unused byte alone
  const std::size_t stride = 4 * 60 + 8;
  std::vector<std::uint8_t> rows(stride * 40, 0xee);
  for (int y = 0; y < 40; ++y)
    std::memcpy(&rows[y * stride], &image.pixels[4 * 60 * std::size_t(y)], 4 * 60);
  const std::vector<Rect> whole = {{5, 3, 1, 1}, {40, 30, 1, 1}};
  const std::vector<Rect> everywhere = {{0, 0, 60, 40}};
  const std::vector<Rect> around = {{0, 0, 10, 10}, {-5, 25, 100, 100}};

  for (const auto& outdated : {everywhere, around}) {
    CastFrame block = earlier;
    EXPECT_EQ(refreshFrame(block, rows.data(), stride, outdated), whole);
    CastFrame expected = image;
    paint(expected, 20, 20, 200, 3);  // left as it was: the pixel's colour stayed
    EXPECT_EQ(block.pixels, expected.pixels);
  }

  CastFrame block = earlier;
  EXPECT_EQ(refreshFrame(block, rows.data(), stride, std::vector<Rect>{{0, 20, 60, 20}}),
            (std::vector<Rect>{{40, 30, 1, 1}}));
  EXPECT_EQ(block.pixels[4 * (3 * 60 + 5)], 200) << "outside the outdated part: not looked at";
}

TEST(CastDamage, ClippedToThePartAndMovedIntoIt) {
  const std::vector<Rect> damage = {{0, 0, 10, 10}, {15, 12, 10, 10}, {40, 40, 5, 5}};
  EXPECT_EQ(damageInPart(damage, {5, 5, 20, 10}),
            (std::vector<Rect>{{0, 0, 5, 5}, {10, 7, 10, 3}}));

  Damage since = std::vector<Rect>{{1, 1, 1, 1}};
  addDamage(since, std::vector<Rect>{{2, 2, 2, 2}});
  EXPECT_EQ(since, (std::vector<Rect>{{1, 1, 1, 1}, {2, 2, 2, 2}}));
  // Many frames' damage, each adding to the last: a few rectangles that still cover it all.
  for (int i = 0; i < 40; ++i) addDamage(since, std::vector<Rect>{{3 * i, 50 - i, 1, 1}});
  ASSERT_TRUE(since);
  EXPECT_LE(since->size(), 16u);
  for (int i = 0; i < 40; ++i) {
    const Rect added{3 * i, 50 - i, 1, 1};
    EXPECT_TRUE(
        std::any_of(since->begin(), since->end(),
                    [&](const Rect& kept) { return platform::intersection(kept, added) == added; }))
        << "rectangle " << i << " is still covered";
  }
  addDamage(since, std::nullopt);
  EXPECT_FALSE(since) << "a frame of unknown damage makes the sum unknown";
  addDamage(since, std::vector<Rect>{{2, 2, 2, 2}});
  EXPECT_FALSE(since);
}

// Seven pixels wide: each row is four pixels laid together and three laid one by one.
TEST(CastFrames, LayTheWindowWhereItLiesWithinTheSurface) {
  CastFrame frame = castFrame(7, 3, 0);
  const auto valueAt = [](int x, int y, int channel) { return 1 + x + 10 * y + 100 * channel; };
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 7; ++x)
      for (int channel = 0; channel < 3; ++channel)
        paint(frame, x, y, static_cast<std::uint8_t>(valueAt(x, y, channel)), channel);
  struct Case {
    int x, y;
    Rect within;
    Rect covered;
  };
  const Case cases[] = {
      {2, 1, {0, 0, 10, 8}, {2, 1, 7, 3}},
      {-1, -2, {0, 0, 10, 8}, {0, 0, 6, 1}},  // partly off the screen's top left
      {8, 6, {0, 0, 10, 8}, {8, 6, 2, 2}},    // partly off its bottom right
      {2, 1, {3, 0, 1, 8}, {3, 1, 1, 3}},     // one column of it alone
      {20, 1, {0, 0, 10, 8}, {}},             // wholly off the screen
  };
  for (const Case& c : cases) {
    platform::MemoryImage image = platform::makeMemoryImage(10, 8);
    EXPECT_EQ(layFrame(frame, c.x, c.y, c.within, image), c.covered) << c.x << "," << c.y;
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 10; ++x)
        for (int channel = 0; channel < 3; ++channel) {
          const bool covered = x >= c.covered.x && x < c.covered.x + c.covered.width &&
                               y >= c.covered.y && y < c.covered.y + c.covered.height;
          const int expected = covered ? valueAt(x - c.x, y - c.y, channel) : 255;
          ASSERT_EQ(image.bytes[y * image.stride + 3 * x + channel], expected)
              << "channel " << channel << " at " << x << "," << y << " with the frame at " << c.x
              << "," << c.y;
        }
  }
}

}  // namespace
}  // namespace quorvane::gnome
