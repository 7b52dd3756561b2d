#include "track/frame_move.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <unordered_map>
#include <vector>

namespace quorvane {
namespace {

// A run shorter than this many rows is left to the detector as a change: the band a move
// costs along its borders would be as large.
constexpr int shortestRun = 16;

// A row's bytes over the area's columns, hashed only to find rows worth comparing: every row
// a hash pairs is then compared byte for byte. So a sample of the row does: one word in four.
std::uint64_t hashOf(const std::uint8_t* bytes, std::size_t length) {
  constexpr std::size_t sampleStep = 32;
  std::uint64_t hash = 0xcbf29ce484222325ull ^ length;
  std::size_t i = 0;
  for (; i + 8 <= length; i += sampleStep) {
    std::uint64_t word;
    std::memcpy(&word, bytes + i, 8);
    hash = (hash ^ word) * 0x100000001b3ull;
    hash ^= hash >> 29;
  }
  std::uint64_t last = 0;
  std::memcpy(&last, bytes + length - std::min<std::size_t>(length, 8),
              std::min<std::size_t>(length, 8));
  return (hash ^ last) * 0x100000001b3ull;
}

// One colour across the row: such rows match too many others to tell a move.
bool plain(const std::uint8_t* bytes, std::size_t length) {
  for (std::size_t i = 3; i < length; i += 3)
    if (std::memcmp(bytes, bytes + i, 3) != 0) return false;
  return true;
}

// Tries the run's rows over wider columns, widest first: the wider the move, the further its
// borders, which the detector must redo, lie from the content, often on plain margins.
cv::Rect widened(const FramePair& frames, cv::Size frame, const cv::Rect& run, int distance) {
  const cv::Rect candidates[] = {
      cv::Rect(0, run.y, frame.width, run.height),
      cv::Rect(frames.remembered.x, run.y, frames.remembered.width, run.height) | run,
  };
  for (const cv::Rect& wider : candidates) {
    if (wider.width <= run.width) continue;
    bool equal = true;
    for (int y = run.y; y < run.y + run.height && equal; ++y)
      equal = frames.rowEquals(y, y - distance, wider.x, wider.x + wider.width);
    if (equal) return wider;
  }
  return run;
}

}  // namespace

std::optional<detector::Move> findVerticalMove(const FramePair& frames, cv::Size frame,
                                               const cv::Rect& area) {
  if (area.height < shortestRun) return std::nullopt;
  const std::size_t length = 3 * static_cast<std::size_t>(area.width);
  // The previous rows by hash, over the area's rows and as far again above and below.
  std::unordered_multimap<std::uint64_t, int> previousRows;
  const int first = std::max(0, area.y - area.height);
  const int last = std::min(frame.height, area.y + 2 * area.height);
  for (int y = first; y < last; ++y) {
    const std::uint8_t* row = frames.previousPixel(area.x, y);
    if (!plain(row, length)) previousRows.emplace(hashOf(row, length), y);
  }
  // Each row of the area votes for the distances at which an equal row was.
  std::map<int, int> votes;
  for (int y = area.y; y < area.y + area.height; ++y) {
    const std::uint8_t* row = frames.currentPixel(area.x, y);
    if (plain(row, length)) continue;
    const auto [begin, end] = previousRows.equal_range(hashOf(row, length));
    for (auto match = begin; match != end; ++match)
      if (match->second != y) ++votes[y - match->second];
  }
  const auto best = std::max_element(
      votes.begin(), votes.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
  if (best == votes.end() || best->second < shortestRun / 2) return std::nullopt;
  const int distance = best->first;

  // The longest run of rows that equal the previous rows at that distance, compared in full.
  auto moved = [&](int y) {
    const int from = y - distance;
    return from >= 0 && from < frame.height &&
           frames.rowEquals(y, from, area.x, area.x + area.width);
  };
  int runStart = 0;
  int runLength = 0;
  for (int y = area.y; y < area.y + area.height;) {
    if (!moved(y)) {
      ++y;
      continue;
    }
    const int start = y;
    while (y < area.y + area.height && moved(y)) ++y;
    if (y - start > runLength) {
      runStart = start;
      runLength = y - start;
    }
  }
  if (runLength < shortestRun) return std::nullopt;
  const cv::Rect run(area.x, runStart, area.width, runLength);
  return detector::Move{widened(frames, frame, run, distance), cv::Point(0, distance)};
}

}  // namespace quorvane
