#pragma once

// Scrolling: a terminal or a page that scrolls shows most of its previous rows again, moved up
// or down by a few pixels. Found, such a move costs the detector a band along its borders
// instead of the whole area.

#include <opencv2/core/mat.hpp>
#include <optional>

#include "detect/edge_map.h"
#include "track/frame_difference.h"

namespace quorvane {

// The previous frame's bytes: inside `remembered`, `kept` holds them; elsewhere the current
// frame still does, since nothing there changed.
struct PreviousFrame {
  FrameBytes kept;
  cv::Rect remembered;
  FrameBytes current;
  // The previous bytes of row y from column `left` on, as long as they come from one place.
  const std::uint8_t* pixel(int x, int y) const {
    return remembered.contains({x, y}) ? kept.pixel(x, y) : current.pixel(x, y);
  }
  // True when the columns [left, right) of the current row y equal those of the previous row
  // `from`.
  bool rowEquals(int y, int from, int left, int right, FrameBytes now) const;
};

// The longest run of rows of `area` that equal, byte for byte over the area's columns, the
// previous frame's rows the same distance up or down; none when no run is worth it.
std::optional<detector::Move> findVerticalMove(const PreviousFrame& previous, FrameBytes current,
                                               cv::Size frame, const cv::Rect& area);

}  // namespace quorvane
