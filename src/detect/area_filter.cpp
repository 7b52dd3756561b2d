#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <opencv2/imgproc.hpp>

#include "detect/detector_constants.h"
#include "detect/edge_stages.h"

namespace quorvane::detector {
namespace {

// The colour of the pixels [x0, x1) of row y when they all have one, else `mixed`.
PackedColour rowColour(const cv::Mat& image, int y, int x0, int x1) {
  const std::uint8_t* first = image.ptr(y, x0);
  const std::size_t bytes = 3 * static_cast<std::size_t>(x1 - x0 - 1);
  if (std::memcmp(first, first + 3, bytes) != 0) return mixed;
  return first[0] | first[1] << 8 | first[2] << 16;
}

void fillRow(std::uint8_t* pixels, int count, PackedColour colour) {
  const std::uint8_t b = colour & 0xFF, g = (colour >> 8) & 0xFF, r = colour >> 16;
  if (b == g && g == r) {
    std::memset(pixels, b, 3 * static_cast<std::size_t>(count));
    return;
  }
  for (int i = 0; i < count; ++i, pixels += 3) {
    pixels[0] = b;
    pixels[1] = g;
    pixels[2] = r;
  }
}

// A call of the filter costs about as much as filtering this many pixels.
constexpr int pixelsWorthACall = 1024;

// Up to this many tiles are planned together, one bit each.
constexpr int plannedTiles = 64;
using TileSet = std::uint64_t;

// Appends to scratch.calls the calls the filter must make to cover the tiles of
// scratch.rowTiles (per row of a band, the tiles from `first` that need the filter there), at
// the least cost in pixels and calls. The rows are cut into runs; over a run, every tile that
// one of its rows needs is covered, one call for each group of tiles next to one another. The
// cost of a run depends only on where it starts and ends, so the cheapest cover of the first j
// rows extends a cheapest cover of the first i, for some i < j.
void planCalls(int first, FilterScratch& scratch) {
  const std::vector<TileSet>& rowTiles = scratch.rowTiles;
  const int height = static_cast<int>(rowTiles.size());
  auto groups = [](TileSet tiles) { return std::popcount(tiles & ~(tiles << 1)); };
  // cost[j]: the cheapest cover of rows [0, j); start[j]: where its last run starts, or -1
  // when row j - 1 needs nothing.
  std::vector<long>& cost = scratch.coverCost;
  std::vector<int>& start = scratch.coverStart;
  cost.assign(static_cast<std::size_t>(height) + 1, 0);
  start.assign(static_cast<std::size_t>(height) + 1, -1);
  for (int j = 1; j <= height; ++j) {
    if (rowTiles[j - 1] == 0) {
      cost[j] = cost[j - 1];
      continue;
    }
    cost[j] = std::numeric_limits<long>::max();
    TileSet tiles = 0;
    long callsCost = 0;
    long width = 0;
    for (int i = j - 1; i >= 0; --i) {
      if ((rowTiles[i] & ~tiles) != 0) {
        tiles |= rowTiles[i];
        callsCost = static_cast<long>(groups(tiles)) * pixelsWorthACall;
        width = static_cast<long>(std::popcount(tiles)) * filterColumns;
      }
      const long candidate = cost[i] + callsCost + (j - i) * width;
      if (candidate < cost[j]) {
        cost[j] = candidate;
        start[j] = i;
      }
    }
  }
  for (int j = height; j > 0;) {
    if (start[j] < 0) {
      --j;
      continue;
    }
    TileSet tiles = 0;
    for (int row = start[j]; row < j; ++row) tiles |= rowTiles[row];
    while (tiles != 0) {
      const int firstTile = std::countr_zero(tiles);
      const int endTile = firstTile + std::countr_one(tiles >> firstTile);
      scratch.calls.push_back({start[j], j, first + firstTile, first + endTile});
      tiles &= endTile < plannedTiles ? ~TileSet{0} << endTile : TileSet{0};
    }
    j = start[j];
  }
}

}  // namespace

// True when every pixel of `area` has the colour of its first one: the first row is one
// colour, and every other row is like the first.
bool uniform(const cv::Mat& image, const cv::Rect& area) {
  if (rowColour(image, area.y, area.x, area.x + area.width) == mixed) return false;
  const std::uint8_t* first = image.ptr(area.y, area.x);
  const std::size_t rowBytes = 3 * static_cast<std::size_t>(area.width);
  for (int y = area.y + 1; y < area.y + area.height; ++y) {
    if (std::memcmp(first, image.ptr(y, area.x), rowBytes) != 0) return false;
  }
  return true;
}

// The filter of a pixel reads the image no further than filterReach away, and where the image
// is one colour that far around it, it gives that colour. So in each tile of the column grid,
// the rows whose image around them is one colour are filled, and the filter runs only over the
// other rows (and what lies between them where a call more would cost more). Rows of the image
// are filtered independently of one another, so a run of rows gives what the whole image does.
void filterBand(const cv::Mat& image, const cv::Range& rows, const ColumnGrid& grid,
                cv::Mat& filtered, PlainCells& plain, FilterScratch& scratch) {
  const int left = grid.left;
  const int right = grid.right;
  const int height = rows.size();
  filtered.create(height, right - left, CV_8UC3);
  const int sourceTop = std::max(0, rows.start - filterReach);
  const int sourceBottom = std::min(image.rows, rows.end + filterReach);
  const int tiles = (right - left + filterColumns - 1) / filterColumns;
  auto tileLeft = [&](int tile) { return left + tile * filterColumns; };
  auto tileWidth = [&](int tile) { return std::min(filterColumns, right - tileLeft(tile)); };
  plain.tiles = tiles;
  plain.rows = rows;
  plain.colours.resize(static_cast<std::size_t>(tiles) * height);
  std::vector<PackedColour>& colours = scratch.rowColours;
  colours.resize(static_cast<std::size_t>(sourceBottom - sourceTop));
  for (int tile = 0; tile < tiles; ++tile) {
    const int x0 = tileLeft(tile);
    const int x1 = x0 + tileWidth(tile);
    const int readLeft = std::max(0, x0 - filterReach);
    const int readRight = std::min(image.cols, x1 + filterReach);
    for (int y = sourceTop; y < sourceBottom; ++y)
      colours[y - sourceTop] = rowColour(image, y, readLeft, readRight);
    for (int y = rows.start; y < rows.end; ++y) {
      PackedColour colour = colours[y - sourceTop];
      for (int r = std::max(sourceTop, y - filterReach);
           colour != mixed && r < std::min(sourceBottom, y + filterReach + 1); ++r)
        if (colours[r - sourceTop] != colour) colour = mixed;
      plain.colour(tile, y) = colour;
      if (colour != mixed) fillRow(filtered.ptr(y - rows.start, x0 - left), x1 - x0, colour);
    }
  }

  scratch.calls.clear();
  std::vector<TileSet>& rowTiles = scratch.rowTiles;
  rowTiles.resize(static_cast<std::size_t>(height));
  for (int first = 0; first < tiles; first += plannedTiles) {
    const int end = std::min(tiles, first + plannedTiles);
    std::fill(rowTiles.begin(), rowTiles.end(), 0);
    for (int tile = first; tile < end; ++tile)
      for (int row = 0; row < height; ++row)
        if (plain.colour(tile, rows.start + row) == mixed)
          rowTiles[row] |= TileSet{1} << (tile - first);
    planCalls(first, scratch);
  }
  for (const FilterCall& call : scratch.calls) {
    const int x0 = tileLeft(call.firstTile);
    const int x1 = tileLeft(call.endTile - 1) + tileWidth(call.endTile - 1);
    cv::Mat out = filtered(cv::Rect(x0 - left, call.top, x1 - x0, call.bottom - call.top));
    cv::bilateralFilter(image(cv::Rect(x0, rows.start + call.top, x1 - x0, out.rows)), out,
                        filterDiameter, filterColourSigma, filterSpaceSigma, filterBorder);
  }
}

ColumnGrid filterGrid(int first, int end, int width) {
  return {first / filterColumns * filterColumns,
          std::min(width, (end + filterColumns - 1) / filterColumns * filterColumns)};
}

void filterArea(const cv::Mat& image, const cv::Rect& area, cv::Mat& filtered) {
  const ColumnGrid grid = filterGrid(area.x, area.x + area.width, image.cols);
  cv::Mat band;
  PlainCells plain;
  FilterScratch scratch;
  filterBand(image, cv::Range(area.y, area.y + area.height), grid, band, plain, scratch);
  band(cv::Rect(area.x - grid.left, 0, area.width, area.height)).copyTo(filtered);
}

}  // namespace quorvane::detector
