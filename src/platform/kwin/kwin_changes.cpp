// The changes a capture from KWin makes to the capture surface, and its rows' digests.

#include "platform/kwin/kwin_changes.h"

#include <xxhash.h>

#include <algorithm>
#include <cstring>

#include "platform/rect.h"

namespace quorvane::kwin {
RowDigest rowDigest(const FrameReader& reader, const std::uint8_t* imageRow) {
  const int from = std::max(reader.frame().x, 0);
  const int to = std::min(reader.frame().x + reader.frame().width, reader.image().width);
  if (from >= to) return {};
  const XXH128_hash_t hash = XXH3_128bits(imageRow + 4 * static_cast<std::size_t>(from),
                                          4 * static_cast<std::size_t>(to - from));
  return {hash.low64, hash.high64};
}

ChangedRows::ChangedRows(const platform::Rect& frame, const platform::MemoryImage& surface,
                         const std::vector<RowDigest>& digests)
    : frame_(frame),
      shown_(platform::intersection(frame, {0, 0, surface.width, surface.height})),
      surface_(&surface),
      digests_(&digests),
      row_(3 * static_cast<std::size_t>(std::max(shown_.width, 0))) {}

void ChangedRows::compare(const FrameReader& reader, int imageY, const std::uint8_t* imageRow) {
  const int y = frame_.y + imageY - reader.frame().y;
  if (platform::empty(shown_) || y < shown_.y || y >= shown_.y + shown_.height) return;
  const int frameRow = y - frame_.y;
  if (digests_->size() == static_cast<std::size_t>(frame_.height)) {
    const RowDigest digest = rowDigest(reader, imageRow);
    if (digest == (*digests_)[static_cast<std::size_t>(frameRow)]) return;
    newDigests_.emplace_back(frameRow, digest);
  }
  const std::uint8_t* onSurface = surfacePixel(*surface_, shown_.x, y);
  if (reader.shows(imageRow, shown_.x - frame_.x, shown_.width, onSurface, row_.data())) return;
  reader.read(imageRow, shown_.x - frame_.x, shown_.width, row_.data());
  runs_.compare(shown_.x, y, row_.data(), onSurface, shown_.width);
  // Room for every row at once rather than growing by copies: the pages of rows that never
  // come are never touched.
  if (pixels_.empty()) pixels_.reserve(row_.size() * static_cast<std::size_t>(shown_.height));
  pixels_.insert(pixels_.end(), row_.begin(), row_.end());
  rowYs_.push_back(y);
}

void ChangedRows::lay(const platform::Rect& area, platform::MemoryImage& surface) const {
  for (std::size_t i = 0; i < rowYs_.size(); ++i) {
    const platform::Rect laid =
        platform::intersection({shown_.x, rowYs_[i], shown_.width, 1}, area);
    if (platform::empty(laid)) continue;
    std::memcpy(surfacePixel(surface, laid.x, laid.y),
                pixels_.data() + i * row_.size() + 3 * static_cast<std::size_t>(laid.x - shown_.x),
                3 * static_cast<std::size_t>(laid.width));
  }
}

}  // namespace quorvane::kwin
