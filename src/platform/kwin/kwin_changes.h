#pragma once

// What a capture from KWin changed on the capture surface, found as its rows come: the runs of
// changed rows, and the digests by which an unchanged row is known without being compared.

#include <cstdint>
#include <utility>
#include <vector>

#include "platform/changed_rows.h"
#include "platform/kwin/kwin_pixels.h"
#include "platform/memory_surface.h"
#include "platform/platform.h"

namespace quorvane::kwin {

// A digest of what a row of KWin's image shows of the frame: rows with equal digests show the
// same. 128 bits, so that two different rows share one by chance less often than a cosmic ray
// flips a bit of either.
struct RowDigest {
  std::uint64_t low = 0;
  std::uint64_t high = 0;
  bool operator==(const RowDigest&) const = default;
};

// The digest of the frame's part of `imageRow`.
RowDigest rowDigest(const FrameReader& reader, const std::uint8_t* imageRow);

// Where the frame's rows, as they come, differ from what `surface` shows at `frame`: one
// rectangle per run of changed rows, as wide as the changes in them. It keeps the changed rows'
// pixels, to be laid once the capture is complete. `digests` are those of the frame's rows the
// surface shows, one per row of the frame (none: unknown): a row of the same digest is taken
// as unchanged without reading the surface, whose rows are not in the cache as the new ones
// are.
class ChangedRows {
 public:
  ChangedRows(const platform::Rect& frame, const platform::MemoryImage& surface,
              const std::vector<RowDigest>& digests);

  void compare(const FrameReader& reader, int imageY, const std::uint8_t* imageRow);
  const std::vector<platform::Rect>& parts() const { return runs_.parts(); }
  // The digests of the rows that came with another, by frame row: once the changes are laid,
  // the surface shows these.
  const std::vector<std::pair<int, RowDigest>>& newDigests() const { return newDigests_; }
  // Lays the changed pixels inside `area` onto the surface it compared with.
  void lay(const platform::Rect& area, platform::MemoryImage& surface) const;

 private:
  platform::Rect frame_;
  platform::Rect shown_;  // the frame's part on the surface
  const platform::MemoryImage* surface_;
  const std::vector<RowDigest>* digests_;
  std::vector<std::pair<int, RowDigest>> newDigests_;
  std::vector<std::uint8_t> row_;
  platform::ChangedRuns runs_;  // runs of adjacent changed rows
  // Each changed row's pixels across `shown_`, and the surface row it lies on.
  std::vector<std::uint8_t> pixels_;
  std::vector<int> rowYs_;
};

}  // namespace quorvane::kwin
