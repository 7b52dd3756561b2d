#pragma once

// Scrolling: a terminal or a page that scrolls shows most of its previous rows again, moved up
// or down by a few pixels. Found, such a move costs the detector a band along its borders
// instead of the whole area.

#include <opencv2/core/mat.hpp>
#include <optional>

#include "detect/edge_map.h"
#include "track/frame_difference.h"

namespace quorvane {

// The longest run of rows of `area` in the current capture that equal, byte for byte over the
// area's columns, the previous capture's rows the same distance up or down; none when no run
// is worth it. `frame` is the captures' size; the area's columns lie inside the remembered
// area's.
std::optional<detector::Move> findVerticalMove(const FramePair& frames, cv::Size frame,
                                               const cv::Rect& area);

}  // namespace quorvane
