// What a window capture on KWin costs Quorvane once KWin's pixels have arrived: finding where
// a 1920 × 1080 window changed (a blinking cursor's cell, so the whole image is read) and
// laying the whole window onto the capture surface, for the formats KWin sends.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "platform/kwin/kwin_changes.h"
#include "platform/kwin/kwin_pixels.h"
#include "platform/memory_surface.h"

namespace {

using quorvane::kwin::FrameReader;
using quorvane::kwin::QImageFormat;
namespace platform = quorvane::platform;

constexpr int width = 1920;
constexpr int height = 1080;
constexpr platform::Rect frame{0, 0, width, height};

// Text-like content: opaque pixels of a few colours; `translucentRows` rows at the top with a
// translucent edge, as a window's rounded corners.
std::vector<std::uint8_t> windowPixels(QImageFormat format, int translucentRows) {
  std::vector<std::uint8_t> bytes(4 * static_cast<std::size_t>(width) * height);
  std::mt19937 random(7);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const std::uint8_t shade = (random() % 8 == 0) ? 0 : 250;
      const std::uint8_t alpha = (y < translucentRows && x < 8) ? 128 : 255;
      std::uint8_t* at = bytes.data() + 4 * (static_cast<std::size_t>(y) * width + x);
      at[0] = shade;
      at[1] = shade;
      at[2] = shade;
      at[3] = format == QImageFormat::rgb32 ? 255 : alpha;
    }
  }
  return bytes;
}

FrameReader readerOf(QImageFormat format) {
  std::string error;
  return *FrameReader::of({width, height, 4 * width, static_cast<std::uint32_t>(format)}, frame,
                          error);
}

const std::uint8_t* rowOf(const std::vector<std::uint8_t>& bytes, int y) {
  return bytes.data() + 4 * static_cast<std::size_t>(y) * width;
}

void layWhole(const FrameReader& reader, const std::vector<std::uint8_t>& bytes,
              platform::MemoryImage& surface) {
  for (int y = 0; y < height; ++y)
    quorvane::kwin::layImageRow(reader, y, rowOf(bytes, y), frame, frame, surface);
}

void FindChangedRows(benchmark::State& state) {
  const auto format = static_cast<QImageFormat>(state.range(0));
  std::vector<std::uint8_t> bytes = windowPixels(format, 12);
  const FrameReader reader = readerOf(format);
  platform::MemoryImage surface = platform::makeMemoryImage(width, height);
  layWhole(reader, bytes, surface);
  // As the program does: the digests of the rows the surface shows are known, unless the
  // benchmark's argument says not.
  std::vector<quorvane::kwin::RowDigest> digests;
  if (state.range(1) != 0)
    for (int y = 0; y < height; ++y)
      digests.push_back(quorvane::kwin::rowDigest(reader, rowOf(bytes, y)));
  // The cursor's cell, 7 × 15 pixels, turned black.
  for (int y = 500; y < 515; ++y) std::memset(bytes.data() + 4 * (y * width + 700), 0, 4 * 7);
  for (auto _ : state) {
    quorvane::kwin::ChangedRows changes(frame, surface, digests);
    for (int y = 0; y < height; ++y) changes.compare(reader, y, rowOf(bytes, y));
    auto parts = changes.parts();
    if (parts.size() != 1) state.SkipWithError("the cursor's cell was not found");
    benchmark::DoNotOptimize(parts);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * bytes.size());
}

void LayWholeFrame(benchmark::State& state) {
  const auto format = static_cast<QImageFormat>(state.range(0));
  const std::vector<std::uint8_t> bytes = windowPixels(format, 12);
  const FrameReader reader = readerOf(format);
  platform::MemoryImage surface = platform::makeMemoryImage(width, height);
  for (auto _ : state) {
    layWhole(reader, bytes, surface);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * bytes.size());
}

void EachFormat(benchmark::internal::Benchmark* benchmark) {
  for (const QImageFormat format : {QImageFormat::rgb32, QImageFormat::argb32,
                                    QImageFormat::argb32Premultiplied, QImageFormat::rgba8888})
    benchmark->Arg(static_cast<int>(format));
  benchmark->Unit(benchmark::kMillisecond);
}

BENCHMARK(FindChangedRows)->Apply([](benchmark::internal::Benchmark* benchmark) {
  for (const QImageFormat format : {QImageFormat::rgb32, QImageFormat::argb32,
                                    QImageFormat::argb32Premultiplied, QImageFormat::rgba8888})
    for (const int digestsKnown : {0, 1}) benchmark->Args({static_cast<int>(format), digestsKnown});
  benchmark->Unit(benchmark::kMillisecond);
});
BENCHMARK(LayWholeFrame)->Apply(EachFormat);

}  // namespace
