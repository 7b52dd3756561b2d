#include "detect/edge_map.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <opencv2/core.hpp>

#include "detect/edge_stages.h"

namespace quorvane::detector {
namespace {

// ---------------------------------------------------------------------------------------------
// Linking: sets of 8-connected pixels, found by a search that marks what it has visited.

// The offsets of a pixel's eight neighbours in the maps' buffers.
std::array<int, 8> neighboursOf(int stride) {
  return {-stride - 1, -stride, -stride + 1, -1, 1, stride - 1, stride, stride + 1};
}

// Collects into scratch.component the 8-connected set of pixels that `belongs` accepts, from
// `start`, marking each visited. The border of the maps belongs to no set; the caller clears
// the marks.
template <typename Belongs>
void collectComponent(EdgeMap& map, int start, Belongs belongs) {
  LinkScratch& scratch = map.linkScratch;
  std::uint8_t* states = map.stateBuffer.data;
  const std::array<int, 8> neighbours = neighboursOf(rowStride(map));
  scratch.component.clear();
  scratch.stack.clear();
  scratch.stack.push_back(start);
  states[start] |= visitedBit;
  while (!scratch.stack.empty()) {
    const int pixel = scratch.stack.back();
    scratch.stack.pop_back();
    scratch.component.push_back(pixel);
    for (const int offset : neighbours) {
      const int neighbour = pixel + offset;
      const std::uint8_t state = states[neighbour];
      if ((state & visitedBit) || !belongs(state)) continue;
      states[neighbour] = state | visitedBit;
      scratch.stack.push_back(neighbour);
    }
  }
}

// True when a pixel of `component` lies next to one that is strong in the plane at `shift`.
bool nextToStrong(const EdgeMap& map, const std::vector<int>& component, int shift) {
  const std::uint8_t* states = map.stateBuffer.data;
  const std::array<int, 8> neighbours = neighboursOf(rowStride(map));
  bool found = false;
  for (const int pixel : component) {
    for (const int offset : neighbours)
      found |= ((states[pixel + offset] >> shift) & 3) == strongEdge;
    if (found) break;
  }
  return found;
}

// A plane's weak pixels are edges when their 8-connected set of weak and strong pixels holds a
// strong one. Along any chain from a weak pixel to a strong one, the first strong pixel lies
// next to a weak pixel of the same set of weak pixels alone; so the verdict is shared by every
// set of 8-connected weak pixels, and is yes when one of them lies next to a strong pixel.
//
// Decides anew, for every such set that holds one of `seedPixels` or reaches into one of
// `seedAreas`, whether its pixels are edges, and lists them in scratch.relinked.
void linkPlane(EdgeMap& map, int plane, std::span<const int> seedPixels,
               std::span<const cv::Rect> seedAreas) {
  LinkScratch& scratch = map.linkScratch;
  const int shift = 2 * plane;
  auto isWeak = [shift](std::uint8_t state) {
    const int edge = (state >> shift) & 3;
    return edge == weakEdge || edge == linkedWeakEdge;
  };
  std::uint8_t* states = map.stateBuffer.data;
  const std::size_t relinkedBefore = scratch.relinked.size();
  auto linkFrom = [&](int start) {
    if ((states[start] & visitedBit) || !isWeak(states[start])) return;
    collectComponent(map, start, isWeak);
    const std::uint8_t weakValue =
        (nextToStrong(map, scratch.component, shift) ? linkedWeakEdge : weakEdge) << shift;
    for (const int pixel : scratch.component)
      states[pixel] = static_cast<std::uint8_t>((states[pixel] & ~(3 << shift)) | weakValue);
    // The marks stay until every seed is done: each set is decided once.
    scratch.relinked.insert(scratch.relinked.end(), scratch.component.begin(),
                            scratch.component.end());
  };
  for (const int pixel : seedPixels) linkFrom(pixel);
  for (const cv::Rect& area : seedAreas)
    for (int y = area.y; y < area.y + area.height; ++y)
      for (int x = area.x, pixel = indexOf(map, x, y); x < area.x + area.width; ++x, ++pixel)
        linkFrom(pixel);
  for (std::size_t i = relinkedBefore; i < scratch.relinked.size(); ++i)
    states[scratch.relinked[i]] &= ~visitedBit;
}

bool isEdge(std::uint8_t state) {
  // A plane is an edge when its two bits are linkedWeakEdge or strongEdge: the higher bit set.
  return (state & 0b101010) != 0;
}

// Sets the edge bit of `pixel` from its planes; records the pixel when the bit changed.
void settleEdgeBit(EdgeMap& map, int pixel) {
  std::uint8_t& state = map.stateBuffer.data[pixel];
  const bool edge = isEdge(state);
  if (edge == ((state & edgeBit) != 0)) return;
  state = static_cast<std::uint8_t>(edge ? state | edgeBit : state & ~edgeBit);
  map.linkScratch.edgeChanges.push_back(pixel);
}

// Sets the edge bit of every pixel of `area` from its planes, and clears `large` where no
// edge is left; true when a pixel of `large` changed.
bool settleEdgeBits(EdgeMap& map, const cv::Rect& area) {
  bool largeChanged = false;
  const int width = area.width;  // a local: the stores below could otherwise reach it
  for (int y = area.y; y < area.y + area.height; ++y) {
    std::uint8_t* __restrict state = map.states.ptr(y) + area.x;
    std::uint8_t* __restrict large = map.large.ptr(y) + area.x;
    std::uint8_t cleared = 0;
    for (int x = 0; x < width; ++x) {
      // Branch-free, so that it vectorizes: all ones where some plane is an edge.
      const std::uint8_t before = state[x];
      const auto isAnEdge = static_cast<std::uint8_t>(-static_cast<int>((before & 0b101010) != 0));
      state[x] = static_cast<std::uint8_t>((before & ~edgeBit) | (isAnEdge & edgeBit));
      const auto kept = static_cast<std::uint8_t>(large[x] & isAnEdge);
      cleared |= large[x] ^ kept;
      large[x] = kept;
    }
    largeChanged |= cleared != 0;
  }
  return largeChanged;
}

// Calls `visit` with every index in [first, first + count) whose byte has a bit of each byte's
// `mask` set, and with some others. Most bytes have none: eight at a time are passed over
// when none does.
template <typename Visit>
void forEachMarked(const std::uint8_t* bytes, std::uint64_t mask, int first, int count,
                   Visit visit) {
  int index = first;
  const int end = first + count;
  for (; index + 8 <= end; index += 8) {
    std::uint64_t eight;
    std::memcpy(&eight, bytes + index, 8);
    if ((eight & mask) == 0) continue;
    for (int i = 0; i < 8; ++i) visit(index + i);
  }
  for (; index < end; ++index) visit(index);
}

// Every 8-connected set of edge pixels that meets no row and no column of a grid this fine
// lies between two neighbouring rows and two neighbouring columns, and is too small for a
// candidate.
constexpr int largeSetGrid = 48;
static_assert(tooSmallForACandidate(largeSetGrid - 1, largeSetGrid - 1));

bool isEdgePixel(std::uint8_t state) {
  return (state & edgeBit) != 0;
}

// True when the 8-connected set `component` is too small for a candidate by its bounding box.
bool setTooSmallForACandidate(const std::vector<int>& component, int stride) {
  const int start = component.front();
  int left = stride, right = -1, top = start, bottom = start;
  for (const int pixel : component) {
    const int column = pixel % stride;
    left = std::min(left, column);
    right = std::max(right, column);
    top = std::min(top, pixel);
    bottom = std::max(bottom, pixel);
  }
  return tooSmallForACandidate(right - left + 1, bottom / stride - top / stride + 1);
}

// One search for the large sets of edge pixels: every set it reaches is marked large or not,
// once, and its pixels stay marked visited, listed in scratch.reached, until it is done.
struct LargeSetSearch {
  EdgeMap& map;
  int stride = rowStride(map);
  std::uint8_t* states = map.stateBuffer.data;
  std::uint8_t* large = map.largeBuffer.data;
  bool changed = false;

  // Marks the set of edge pixels that holds `start`, if any and if not reached yet.
  void settleFrom(int start) {
    if ((states[start] & visitedBit) || !isEdgePixel(states[start])) return;
    collectComponent(map, start, isEdgePixel);
    const std::vector<int>& component = map.linkScratch.component;
    const std::uint8_t value = setTooSmallForACandidate(component, stride) ? 0 : 255;
    for (const int pixel : component) {
      changed |= large[pixel] != value;
      large[pixel] = value;
    }
    std::vector<int>& reached = map.linkScratch.reached;
    reached.insert(reached.end(), component.begin(), component.end());
  }

  // A pixel whose edge bit changed: it is large no more if it is no edge, and the sets around
  // it may have joined or parted.
  void settleAroundChange(int pixel) {
    if (!isEdgePixel(states[pixel])) {
      changed |= large[pixel] != 0;
      large[pixel] = 0;
    }
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx) settleFrom(pixel + dy * stride + dx);
  }

  // A set that reaches into a seed area either crosses the area's outermost rows or columns or
  // lies inside it, where it can be large only if it meets the grid. So only those pixels of an
  // area start a search; every set inside the area that none of them reaches is small.
  void settleSeedArea(const cv::Rect& seed) {
    constexpr std::uint64_t edgeBits = 0x4040404040404040ull;
    const int bottom = seed.y + seed.height - 1;
    const int right = seed.x + seed.width - 1;
    for (int y = seed.y; y <= bottom; ++y) {
      if (y == seed.y || y == bottom || y % largeSetGrid == 0) {
        forEachMarked(states, edgeBits, indexOf(map, seed.x, y), seed.width,
                      [this](int pixel) { settleFrom(pixel); });
        continue;
      }
      const int row = indexOf(map, 0, y);
      settleFrom(row + seed.x);
      for (int x = (seed.x / largeSetGrid + 1) * largeSetGrid; x < right; x += largeSetGrid)
        settleFrom(row + x);
      settleFrom(row + right);
    }
  }

  // What is still marked large in a seed area and was not reached belongs to a small set.
  void clearUnreached(const cv::Rect& seed) {
    auto clearIfUnreached = [this](int pixel) {
      if (large[pixel] == 0 || (states[pixel] & visitedBit)) return;
      large[pixel] = 0;
      changed = true;
    };
    for (int y = seed.y; y < seed.y + seed.height; ++y)
      forEachMarked(large, ~std::uint64_t{0}, indexOf(map, seed.x, y), seed.width,
                    clearIfUnreached);
  }
};

// Marks anew, as large or not, every set of edge pixels that holds a pixel inside one of
// `seedAreas` or next to one whose edge bit changed (scratch.edgeChanges); true when a pixel
// of `large` changed.
bool settleLargeEdges(EdgeMap& map, std::span<const cv::Rect> seedAreas) {
  LinkScratch& scratch = map.linkScratch;
  scratch.reached.clear();
  LargeSetSearch search{map};
  for (const int pixel : scratch.edgeChanges) search.settleAroundChange(pixel);
  for (const cv::Rect& seed : seedAreas) search.settleSeedArea(seed);
  for (const cv::Rect& seed : seedAreas) search.clearUnreached(seed);
  for (const int pixel : scratch.reached) search.states[pixel] &= ~visitedBit;
  return search.changed;
}

// ---------------------------------------------------------------------------------------------
// Moves.

// Copies `from` onto `to` (same size, same matrix), rows in the order that reads each source
// row before it is overwritten.
void copyWithin(cv::Mat& matrix, const cv::Rect& from, const cv::Rect& to) {
  const std::size_t bytes = static_cast<std::size_t>(to.width) * matrix.elemSize();
  auto copyRow = [&](int row) {
    std::memmove(matrix.ptr(to.y + row, to.x), matrix.ptr(from.y + row, from.x), bytes);
  };
  if (to.y > from.y) {
    for (int row = to.height - 1; row >= 0; --row) copyRow(row);
  } else {
    for (int row = 0; row < to.height; ++row) copyRow(row);
  }
}

// The part of a move whose classification is the earlier one moved: every pixel whose
// classification reach lies inside the moved area, away from the image's edges both where it
// is now and where it was.
cv::Rect movedInterior(const Move& move, cv::Size size) {
  const cv::Rect inner = shrunk(cv::Rect(0, 0, size.width, size.height), classificationReach);
  cv::Rect interior = shrunk(move.to, classificationReach) & inner;
  interior &= inner + move.offset;
  return interior.empty() ? cv::Rect() : interior;
}

// `outer` without `inner` (which lies inside it), as up to four rectangles.
void addFrame(const cv::Rect& outer, const cv::Rect& inner, std::vector<cv::Rect>& rects) {
  if (inner.empty()) {
    if (!outer.empty()) rects.push_back(outer);
    return;
  }
  const cv::Rect parts[] = {
      {outer.x, outer.y, outer.width, inner.y - outer.y},
      {outer.x, inner.y + inner.height, outer.width,
       outer.y + outer.height - inner.y - inner.height},
      {outer.x, inner.y, inner.x - outer.x, inner.height},
      {inner.x + inner.width, inner.y, outer.x + outer.width - inner.x - inner.width, inner.height},
  };
  for (const cv::Rect& part : parts)
    if (part.width > 0 && part.height > 0) rects.push_back(part);
}

// Rectangles that cover `areas` together, apart from one another: per band of rows, the areas'
// columns joined where they meet or nearly meet, over the rows they cover in the band. Many
// small areas (the glyphs of a changed text) then cost a few filter calls, not one each, and
// no pixel is classified twice.
std::vector<cv::Rect> mergedByBand(const std::vector<cv::Rect>& areas) {
  constexpr int joinedGap = filterColumns / 2;
  std::vector<cv::Rect> merged;
  if (areas.empty()) return merged;
  int top = areas.front().y;
  int bottom = 0;
  for (const cv::Rect& area : areas) {
    top = std::min(top, area.y);
    bottom = std::max(bottom, area.y + area.height);
  }
  std::vector<cv::Rect> inBand;
  for (int bandTop = top / bandRows * bandRows; bandTop < bottom; bandTop += bandRows) {
    const cv::Rect band(0, bandTop, std::numeric_limits<int>::max() / 2, bandRows);
    inBand.clear();
    for (const cv::Rect& area : areas) {
      const cv::Rect part = area & band;
      if (!part.empty()) inBand.push_back(part);
    }
    std::sort(inBand.begin(), inBand.end(),
              [](const cv::Rect& a, const cv::Rect& b) { return a.x < b.x; });
    for (std::size_t i = 0; i < inBand.size();) {
      cv::Rect joined = inBand[i];
      for (++i; i < inBand.size() && inBand[i].x <= joined.x + joined.width + joinedGap; ++i)
        joined |= inBand[i];
      merged.push_back(joined);
    }
  }
  return merged;
}

}  // namespace

void resetEdges(EdgeMap& map, cv::Size size) {
  map.size = size;
  const cv::Rect inside(1, 1, size.width, size.height);
  map.stateBuffer.create(size.height + 2, size.width + 2, CV_8U);
  map.stateBuffer.setTo(0);
  map.states = map.stateBuffer(inside);
  map.largeBuffer.create(size.height + 2, size.width + 2, CV_8U);
  map.largeBuffer.setTo(0);
  map.large = map.largeBuffer(inside);
}

bool updateEdges(EdgeMap& map, const cv::Mat& image, std::span<const cv::Rect> changed,
                 const Move* move) {
  CV_Assert(image.type() == CV_8UC3 && image.size() == map.size);
  const cv::Rect imageArea(0, 0, image.cols, image.rows);

  // Where the classification may differ from the one kept: around every changed pixel, and
  // around and inside a moved area, but for its interior, which takes the earlier one moved.
  std::vector<cv::Rect> reclassified;
  std::vector<cv::Rect> largeSeeds;
  bool largeMoved = false;
  if (move != nullptr) {
    const cv::Rect interior = movedInterior(*move, map.size);
    if (!interior.empty()) {
      largeMoved = cv::countNonZero(map.large(interior)) > 0;
      copyWithin(map.states, interior - move->offset, interior);
      copyWithin(map.large, interior - move->offset, interior);
      largeMoved |= cv::countNonZero(map.large(interior)) > 0;
      // Sets of edge pixels that cross the interior's border may have joined or parted: they
      // reach the band around it, which is reclassified below and seeds the large sets.
    }
    addFrame(grown(move->to, classificationReach) & imageArea, interior, reclassified);
  }
  for (const cv::Rect& rect : changed) {
    const cv::Rect area = grown(rect, classificationReach) & imageArea;
    if (!area.empty()) reclassified.push_back(area);
  }
  reclassified = mergedByBand(reclassified);
  const std::vector<int>& weakPixels = classify(map, image, reclassified);

  // Sets of weak pixels that reach a reclassified pixel, or lie next to one, may have changed:
  // those that hold a pixel now weak there, or one right around it (which a strong pixel
  // there may now touch, or no longer). Every other set is as it was, pixel for pixel and
  // verdict for verdict.
  std::vector<cv::Rect> rings;
  for (const cv::Rect& area : reclassified) addFrame(grown(area, 1) & imageArea, area, rings);
  LinkScratch& scratch = map.linkScratch;
  scratch.relinked.clear();
  for (int plane = 0; plane < 3; ++plane) linkPlane(map, plane, weakPixels, rings);

  // The union of the planes' edges, wherever a plane may have changed: all over the
  // reclassified areas, and at the weak pixels relinked anywhere.
  bool largeChanged = largeMoved;
  for (const cv::Rect& area : reclassified) largeChanged |= settleEdgeBits(map, area);
  scratch.edgeChanges.clear();
  for (const int pixel : scratch.relinked) settleEdgeBit(map, pixel);

  // Sets of edge pixels that reach the reclassified areas, or a pixel whose edge changed
  // elsewhere, may have grown, shrunk, joined or parted.
  for (const cv::Rect& area : reclassified) largeSeeds.push_back(grown(area, 1) & imageArea);
  largeChanged |= settleLargeEdges(map, largeSeeds);
  return largeChanged;
}

}  // namespace quorvane::detector