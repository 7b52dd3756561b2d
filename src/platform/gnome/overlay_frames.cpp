// The overlay's frames on their way into GNOME Shell.

#include "platform/gnome/overlay_frames.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/changed_rows.h"

namespace quorvane::gnome {
namespace {

constexpr std::uint8_t white[3] = {255, 255, 255};

}  // namespace

// A negative size counts as zero here. The rows start out empty, which stands for white, so a new
// 1920 × 1080 frame holds no pixels beyond the single 5760-byte white row.
ShownFrame::ShownFrame(int width, int height)
    : width_(width),
      height_(height),
      rows_(static_cast<std::size_t>(std::max(height, 0))),
      white_(3 * static_cast<std::size_t>(std::max(width, 0)), 255) {}

platform::Rect ShownFrame::changedArea(const platform::Surface& frame) const {
  if (frame.width != width_ || frame.height != height_) return {0, 0, frame.width, frame.height};
  // One rectangle for the whole frame: every changed row bridges to the next.
  platform::ChangedRuns runs(height_);
  // Where neither side holds a row, both pointers are white_.data(), so a row that is white on
  // both sides is compared with itself.
  for (int y = 0; y < height_; ++y) runs.compare(0, y, rowOrWhite(frame, y), shownRow(y), width_);
  return runs.parts().empty() ? platform::Rect{} : runs.parts().front();
}

const std::uint8_t* ShownFrame::shownRow(int y) const {
  const std::vector<std::uint8_t>& shown = rows_[static_cast<std::size_t>(y)];
  return shown.empty() ? white_.data() : shown.data();
}

const std::uint8_t* ShownFrame::rowOrWhite(const platform::Surface& frame, int y) const {
  const std::uint8_t* row = platform::rowOf(frame, y);
  return row != nullptr ? row : white_.data();
}

// A frame of another size first resets every row to white, so whatever lies outside `area` then
// counts as see-through, not as what was shown before.
void ShownFrame::take(const platform::Surface& frame, const platform::Rect& area) {
  if (frame.width != width_ || frame.height != height_)
    *this = ShownFrame(frame.width, frame.height);
  const std::size_t rowBytes = 3 * static_cast<std::size_t>(width_);
  for (int y = std::max(area.y, 0); y < std::min(area.y + area.height, height_); ++y) {
    std::vector<std::uint8_t>& shown = rows_[static_cast<std::size_t>(y)];
    const std::uint8_t* row = platform::rowOf(frame, y);
    if (row == nullptr) {
      // What lies beside the area in this row is as the shell shows it; a white frame row
      // makes the row white only where the area reaches.
      if (shown.empty()) continue;
      for (int x = std::max(area.x, 0); x < std::min(area.x + area.width, width_); ++x)
        std::memcpy(shown.data() + 3 * static_cast<std::size_t>(x), white, 3);
      // A row that has become wholly white goes back to the empty form, so shownRow() hands out
      // the shared white row for it again.
      if (std::all_of(shown.begin(), shown.end(), [](std::uint8_t v) { return v == 255; }))
        shown.clear();
      continue;
    }
    // The row was white until now; it is filled in whole first, so the pixels beside the area stay
    // white.
    if (shown.empty()) shown.assign(rowBytes, 255);
    // The area is clipped to the frame: x = -2 with width 5 copies pixels 0 to 2, nine bytes.
    // Without the check below, a negative span would turn into a huge size.
    const int from = std::max(area.x, 0);
    const int to = std::min(area.x + area.width, width_);
    if (to > from)
      std::memcpy(shown.data() + 3 * static_cast<std::size_t>(from),
                  row + 3 * static_cast<std::size_t>(from),
                  3 * static_cast<std::size_t>(to - from));
  }
}

// Nothing is clipped here: `area` must lie within the frame, and `out` must have room for 4 ×
// width × height bytes.
void writePremultiplied(const platform::Surface& frame, const platform::Rect& area,
                        std::uint8_t* out) {
  for (int y = area.y; y < area.y + area.height; ++y) {
    const std::uint8_t* row = platform::rowOf(frame, y);
    if (row == nullptr) {
      const std::size_t bytes = 4 * static_cast<std::size_t>(area.width);
      std::memset(out, 0, bytes);
      out += bytes;
      continue;
    }
    for (int x = area.x; x < area.x + area.width; ++x, out += 4) {
      const std::uint8_t* bgr = row + 3 * static_cast<std::size_t>(x);
      if (platform::isWhite(bgr)) {
        std::memset(out, 0, 4);
      } else {
        // At full opacity premultiplying changes nothing, so the colour is copied as it is. Even
        // 255, 254, 255 counts as a colour and comes out opaque.
        out[0] = bgr[0];
        out[1] = bgr[1];
        out[2] = bgr[2];
        out[3] = 255;
      }
    }
  }
}

int premultipliedFile(const platform::Surface& frame, const platform::Rect& area,
                      std::string& error) {
  const std::size_t bytes =
      4 * static_cast<std::size_t>(area.width) * static_cast<std::size_t>(area.height);
  // Without MFD_ALLOW_SEALING the seals added at the end would be refused.
  const int file = memfd_create("quorvane-overlay", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  if (file < 0) {
    error = std::string("cannot make a memory file for the overlay: ") + std::strerror(errno);
    return -1;
  }
  void* mapped = MAP_FAILED;
  // A new memory file is empty and needs its size before it is mapped. If that fails, `mapped`
  // stays MAP_FAILED and errno tells why.
  if (ftruncate(file, static_cast<off_t>(bytes)) == 0)
    mapped = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, file, 0);
  if (mapped == MAP_FAILED) {
    // The message is made before close(), which may change errno.
    error = std::string("cannot fill a memory file for the overlay: ") + std::strerror(errno);
    close(file);
    return -1;
  }
  writePremultiplied(frame, area, static_cast<std::uint8_t*>(mapped));
  // The writable mapping has to go first: the kernel refuses F_SEAL_WRITE while one exists.
  munmap(mapped, bytes);
  // The shell reads what it was handed, whatever this process does next.
  if (fcntl(file, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) < 0) {
    error = std::string("cannot seal the overlay's memory file: ") + std::strerror(errno);
    close(file);
    return -1;
  }
  return file;
}

}  // namespace quorvane::gnome
