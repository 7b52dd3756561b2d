#include "detect/edge_map.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "detect/detector_constants.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace quorvane::detector {
namespace {

// OpenCV's bilateral filter computes each row's pixels with vector instructions, all but the
// last ones, whose number is the row's width modulo the vector width, which a scalar loop
// computes, summing in another order. So that every pixel takes the same path as in a filter
// of the whole image, the filter runs on columns that start at a multiple of `filterColumns`
// and end at one or at the image's right edge; every vector width OpenCV uses divides it.
constexpr int filterColumns = 64;
// Rows are classified a band at a time, to keep the working memory small.
constexpr int bandRows = 64;

constexpr int filterReach = filterDiameter / 2;
constexpr int gradientReach = 1;     // Sobel's 3x3 aperture
constexpr int suppressionReach = 1;  // the neighbours across an edge
static_assert(classificationReach == filterReach + gradientReach + suppressionReach);

// OpenCV rounds its thresholds down and compares the L1 gradient magnitude against them.
const int lowThreshold = static_cast<int>(std::floor(cannyLowThreshold));
const int highThreshold = static_cast<int>(std::floor(cannyHighThreshold));

cv::Rect grown(const cv::Rect& rect, int by) {
  return {rect.x - by, rect.y - by, rect.width + 2 * by, rect.height + 2 * by};
}

cv::Rect shrunk(const cv::Rect& rect, int by) {
  const cv::Rect result(rect.x + by, rect.y + by, rect.width - 2 * by, rect.height - 2 * by);
  return result.width > 0 && result.height > 0 ? result : cv::Rect();
}

int rowStride(const EdgeMap& map) {
  return static_cast<int>(map.stateBuffer.step[0]);
}

int indexOf(const EdgeMap& map, int x, int y) {
  return (y + 1) * rowStride(map) + x + 1;
}

// ---------------------------------------------------------------------------------------------
// Classification: the filter, the gradient and the suppression of non-maxima, within a rectangle.

// A colour as one number, and a number that is no colour.
using PackedColour = std::uint32_t;
constexpr PackedColour mixed = 0xFFFFFFFF;

// The colour of the pixels [x0, x1) of row y when they all have one, else `mixed`.
PackedColour rowColour(const cv::Mat& image, int y, int x0, int x1) {
  const std::uint8_t* first = image.ptr(y, x0);
  const std::size_t bytes = 3 * static_cast<std::size_t>(x1 - x0 - 1);
  if (std::memcmp(first, first + 3, bytes) != 0) return mixed;
  return first[0] | first[1] << 8 | first[2] << 16;
}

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

// What the filter found one colour around: per tile of its column grid and row of its band,
// the colour it filled in, or `mixed` where it filtered.
struct PlainCells {
  int tiles = 0;
  cv::Range rows;
  std::vector<PackedColour> colours;
  PackedColour& colour(int tile, int y) {
    return colours[static_cast<std::size_t>(tile) * rows.size() + (y - rows.start)];
  }
};

// A call of the filter costs about as much as filtering this many pixels.
constexpr int pixelsWorthACall = 1024;

// A rectangle of the filter's work: rows [top, bottom) of a band, tiles [firstTile, endTile).
struct FilterCall {
  int top;
  int bottom;
  int firstTile;
  int endTile;
};

// Up to this many tiles are planned together, one bit each.
constexpr int plannedTiles = 64;
using TileSet = std::uint64_t;

// Calls the filter must make to cover the tiles of `rowTiles` (per row of a band, the tiles
// from `first` that need the filter there), at the least cost in pixels and calls. The rows
// are cut into runs; over a run, every tile that one of its rows needs is covered, one call
// for each group of tiles next to one another. The cost of a run depends only on where it
// starts and ends, so the cheapest cover of the first j rows extends a cheapest cover of the
// first i, for some i < j.
void planCalls(const std::vector<TileSet>& rowTiles, int first, std::vector<FilterCall>& calls) {
  const int height = static_cast<int>(rowTiles.size());
  auto groups = [](TileSet tiles) { return std::popcount(tiles & ~(tiles << 1)); };
  // cost[j]: the cheapest cover of rows [0, j); start[j]: where its last run starts, or -1
  // when row j - 1 needs nothing.
  std::vector<long> cost(static_cast<std::size_t>(height) + 1, 0);
  std::vector<int> start(static_cast<std::size_t>(height) + 1, -1);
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
      calls.push_back({start[j], j, first + firstTile, first + endTile});
      tiles &= endTile < plannedTiles ? ~TileSet{0} << endTile : TileSet{0};
    }
    j = start[j];
  }
}

// The filtered image over `rows` (all of them inside the image) and the columns [left, right),
// both ends on the filter's column grid, into `filtered` (its columns from `left`).
//
// The filter of a pixel reads the image no further than filterReach away, and where the image
// is one colour that far around it, it gives that colour. So in each tile of the column grid,
// the rows whose image around them is one colour are filled, and the filter runs only over the
// other rows (and what lies between them where a call more would cost more). Rows of the image
// are filtered independently of one another, so a run of rows gives what the whole image does.
void filterBand(const cv::Mat& image, const cv::Range& rows, int left, int right, cv::Mat& filtered,
                PlainCells& plain) {
  const int height = rows.size();
  const int sourceTop = std::max(0, rows.start - filterReach);
  const int sourceBottom = std::min(image.rows, rows.end + filterReach);
  const int tiles = (right - left + filterColumns - 1) / filterColumns;
  auto tileLeft = [&](int tile) { return left + tile * filterColumns; };
  auto tileWidth = [&](int tile) { return std::min(filterColumns, right - tileLeft(tile)); };
  plain.tiles = tiles;
  plain.rows = rows;
  plain.colours.resize(static_cast<std::size_t>(tiles) * height);
  std::vector<PackedColour> colours(static_cast<std::size_t>(sourceBottom - sourceTop));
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

  std::vector<FilterCall> calls;
  std::vector<TileSet> rowTiles(static_cast<std::size_t>(height));
  for (int first = 0; first < tiles; first += plannedTiles) {
    const int end = std::min(tiles, first + plannedTiles);
    std::fill(rowTiles.begin(), rowTiles.end(), 0);
    for (int tile = first; tile < end; ++tile)
      for (int row = 0; row < height; ++row)
        if (plain.colour(tile, rows.start + row) == mixed)
          rowTiles[row] |= TileSet{1} << (tile - first);
    planCalls(rowTiles, first, calls);
  }
  for (const FilterCall& call : calls) {
    const int x0 = tileLeft(call.firstTile);
    const int x1 = tileLeft(call.endTile - 1) + tileWidth(call.endTile - 1);
    cv::Mat out = filtered(cv::Rect(x0 - left, call.top, x1 - x0, call.bottom - call.top));
    cv::bilateralFilter(image(cv::Rect(x0, rows.start + call.top, x1 - x0, out.rows)), out,
                        filterDiameter, filterColourSigma, filterSpaceSigma, filterBorder);
  }
}

struct ColumnGrid {
  int left;
  int right;
};

// The filter's columns that cover `columns` of an image `width` wide.
ColumnGrid filterGrid(int first, int end, int width) {
  return {first / filterColumns * filterColumns,
          std::min(width, (end + filterColumns - 1) / filterColumns * filterColumns)};
}

// Sobel's horizontal and vertical derivatives of each plane of the filtered image and their L1
// magnitude over `area`, each row 3 × width values, the planes interleaved as in the image.
// Beyond the image's edges the filtered image repeats its edge pixels, as in Canny's own Sobel
// call, and the magnitude is 0, as Canny takes it for neighbours outside the image.
struct Gradients {
  cv::Rect area;
  int planes;            // 3, or 1 where the three planes are equal
  std::int16_t* values;  // per row: dx, dy, magnitude
  int rowValues() const { return planes * area.width; }
  std::int16_t* dx(int y) { return values + (y - area.y) * 3 * rowValues(); }
  std::int16_t* dy(int y) { return dx(y) + rowValues(); }
  // The magnitude of plane k at (x, y) is magnitude(y)[planes * (x - area.x) + k].
  std::int16_t* magnitude(int y) { return dx(y) + 2 * rowValues(); }
};

// Written once for each number of planes, so that the compiler vectorizes the loops over
// values a fixed number of values apart.
//
// `computedColumns(y, runs)` lists the runs of the area's columns where row y's gradient may
// be other than 0; elsewhere only the magnitude is written, as 0.
template <int planes, typename ComputedColumns>
void computeGradients(const cv::Mat& filtered, cv::Point filteredOrigin, cv::Size imageSize,
                      Gradients& gradients, std::vector<std::int16_t>& rowScratch,
                      ComputedColumns computedColumns) {
  const cv::Rect& area = gradients.area;
  const int values = planes * (area.width + 2);  // one pixel beyond each side
  rowScratch.resize(static_cast<std::size_t>(values) * 5);
  std::int16_t* above = rowScratch.data();
  std::int16_t* here = above + values;
  std::int16_t* below = here + values;
  std::int16_t* __restrict smooth = below + values;   // above + 2 here + below
  std::int16_t* __restrict change = smooth + values;  // below - above

  // The filtered row y over the area's columns and one beyond each side, edge pixels repeated.
  const int first = std::max(0, area.x - 1);
  const int last = std::min(imageSize.width - 1, area.x + area.width);
  auto loadRow = [&](int y, std::int16_t* row) {
    y = std::clamp(y, 0, imageSize.height - 1);
    const std::uint8_t* source =
        filtered.ptr(y - filteredOrigin.y) + 3 * (first - filteredOrigin.x);
    std::int16_t* target = row + planes * (first - (area.x - 1));
    const int count = planes * (last - first + 1);
    for (int i = 0; i < count; ++i) target[i] = source[(3 / planes) * i];
    for (std::int16_t* pixel = row; pixel < target; pixel += planes)
      std::copy_n(target, planes, pixel);
    const std::int16_t* lastPixel = target + count - planes;
    for (std::int16_t* pixel = target + count; pixel < row + values; pixel += planes)
      std::copy_n(lastPixel, planes, pixel);
  };
  const int insideFrom = std::max(0, -area.x) * planes;
  const int insideTo = (std::min(imageSize.width, area.x + area.width) - area.x) * planes;
  const int count = gradients.rowValues();
  // Rows y - 1, y and y + 1 in turn: each row is loaded once and then moves up the ring.
  int loaded = area.y - 2;
  std::vector<cv::Range> runs;
  for (int y = area.y; y < area.y + area.height; ++y) {
    std::int16_t* __restrict dx = gradients.dx(y);
    std::int16_t* __restrict dy = gradients.dy(y);
    std::int16_t* __restrict magnitude = gradients.magnitude(y);
    runs.clear();
    if (y >= 0 && y < imageSize.height) computedColumns(y, runs);
    if (runs.empty()) {
      std::fill_n(magnitude, count, 0);
      continue;
    }
    if (loaded != y - 1) {
      loadRow(y - 1, above);
      loadRow(y, here);
    } else {
      std::swap(above, here);
      std::swap(here, below);
    }
    loadRow(y + 1, below);
    loaded = y;
    constexpr int step = planes;  // from one pixel's value to the next pixel's
    int written = 0;
    for (const cv::Range& run : runs) {
      // Value i is the pixel at area.x + i / planes; smoothed value i the one before it.
      const int begin = planes * (run.start - area.x);
      const int end = planes * (run.end - area.x);
      std::fill(magnitude + written, magnitude + begin, 0);
      for (int i = begin; i < end + 2 * step; ++i) {
        smooth[i] = static_cast<std::int16_t>(above[i] + 2 * here[i] + below[i]);
        change[i] = static_cast<std::int16_t>(below[i] - above[i]);
      }
      for (int i = begin; i < end; ++i) {
        const auto x = static_cast<std::int16_t>(smooth[i + 2 * step] - smooth[i]);
        const auto z =
            static_cast<std::int16_t>(change[i] + 2 * change[i + step] + change[i + 2 * step]);
        dx[i] = x;
        dy[i] = z;
        magnitude[i] = static_cast<std::int16_t>((x < 0 ? -x : x) + (z < 0 ? -z : z));
      }
      written = end;
    }
    std::fill(magnitude + written, magnitude + count, 0);
    std::fill(magnitude, magnitude + insideFrom, 0);
    std::fill(magnitude + insideTo, magnitude + count, 0);
  }
}

// Canny's test of one plane's value at index i of row y, exactly as OpenCV makes it: the
// magnitude must exceed the low threshold (the caller has checked) and those of its
// neighbours across the edge, in the gradient's direction rounded to a multiple of 45 degrees.
PlaneEdge suppressNonMaximum(Gradients& gradients, int y, int i) {
  const std::int16_t* here = gradients.magnitude(y);
  const int m = here[i];
  constexpr int tangent22 = 13573;  // tan(22.5°) in 15-bit fixed point, as OpenCV has it
  const int xs = gradients.dx(y)[i];
  const int ys = gradients.dy(y)[i];
  const int ax = std::abs(xs);
  const int ay = std::abs(ys) << 15;
  const int tg22x = ax * tangent22;
  const int step = gradients.planes;  // from one pixel's value to the next pixel's
  bool maximum = false;
  if (ay < tg22x) {
    maximum = m > here[i - step] && m >= here[i + step];
  } else if (ay > tg22x + (ax << 16)) {
    maximum = m > gradients.magnitude(y - 1)[i] && m >= gradients.magnitude(y + 1)[i];
  } else {
    const int s = (xs ^ ys) < 0 ? -step : step;
    maximum = m > gradients.magnitude(y - 1)[i - s] && m > gradients.magnitude(y + 1)[i + s];
  }
  if (!maximum) return noEdge;
  return m > highThreshold ? strongEdge : weakEdge;
}

// True when every pixel of `filtered` has equal blue, green and red. Eight pixels at a time:
// each byte is compared with the next, and the comparisons that cross from one pixel to the
// next are masked out.
bool planesEqual(const cv::Mat& filtered) {
  constexpr std::uint64_t withinPixel[3] = {0xFFFF00FFFF00FFFFull, 0xFF00FFFF00FFFF00ull,
                                            0x00FFFF00FFFF00FFull};
  for (int y = 0; y < filtered.rows; ++y) {
    const std::uint8_t* row = filtered.ptr(y);
    std::uint64_t differs = 0;
    int x = 0;
    // The comparison with the next byte reads one byte past the eight pixels.
    for (; x + 9 <= filtered.cols; x += 8) {
      const std::uint8_t* group = row + 3 * x;
      for (int word = 0; word < 3; ++word) {
        std::uint64_t bytes;
        std::uint64_t next;
        std::memcpy(&bytes, group + 8 * word, 8);
        std::memcpy(&next, group + 8 * word + 1, 8);
        differs |= (bytes ^ next) & withinPixel[word];
      }
    }
    for (; x < filtered.cols; ++x) {
      const std::uint8_t* pixel = row + 3 * x;
      differs |= static_cast<std::uint8_t>((pixel[0] ^ pixel[1]) | (pixel[0] ^ pixel[2]));
    }
    if (differs != 0) return false;
  }
  return true;
}

#ifdef __SSE2__
// suppressNonMaximum for the eight values i to i + 7 of row y at once, branch-free, in the same
// integer arithmetic: per 16-bit lane, noEdge, weakEdge or strongEdge. Each lane also checks
// the low threshold. Every value read lies in the gradient rows when i - step >= 0 and
// i + 7 + step < the row's values.
__m128i suppressNonMaxima(Gradients& gradients, int y, int i) {
  auto load = [](const std::int16_t* values) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(values));
  };
  const int step = gradients.planes;
  const std::int16_t* above = gradients.magnitude(y - 1) + i;
  const std::int16_t* here = gradients.magnitude(y) + i;
  const std::int16_t* below = gradients.magnitude(y + 1) + i;
  const __m128i m = load(here);
  const __m128i xs = load(gradients.dx(y) + i);
  const __m128i ys = load(gradients.dy(y) + i);
  const __m128i zero = _mm_setzero_si128();
  const __m128i ones = _mm_cmpeq_epi16(zero, zero);
  const __m128i ax = _mm_max_epi16(xs, _mm_sub_epi16(zero, xs));
  const __m128i ay = _mm_max_epi16(ys, _mm_sub_epi16(zero, ys));

  // The direction tests need 32 bits: ax * tan(22.5°) as the two halves of each product, and
  // the shifts by 15 and 16 as the 16-bit value moved into the upper half.
  const __m128i tangent22 = _mm_set1_epi16(13573);
  const __m128i productLow = _mm_mullo_epi16(ax, tangent22);
  const __m128i productHigh = _mm_mulhi_epi16(ax, tangent22);
  auto directionMasks = [&](auto unpack, __m128i& horizontal, __m128i& vertical) {
    const __m128i tg22x = unpack(productLow, productHigh);
    const __m128i ayShifted = _mm_srli_epi32(unpack(zero, ay), 1);
    const __m128i axShifted = unpack(zero, ax);
    horizontal = _mm_cmplt_epi32(ayShifted, tg22x);
    vertical = _mm_cmpgt_epi32(ayShifted, _mm_add_epi32(tg22x, axShifted));
  };
  __m128i horizontalLow, verticalLow, horizontalHigh, verticalHigh;
  directionMasks([](__m128i a, __m128i b) { return _mm_unpacklo_epi16(a, b); }, horizontalLow,
                 verticalLow);
  directionMasks([](__m128i a, __m128i b) { return _mm_unpackhi_epi16(a, b); }, horizontalHigh,
                 verticalHigh);
  const __m128i horizontal = _mm_packs_epi32(horizontalLow, horizontalHigh);
  const __m128i vertical = _mm_andnot_si128(horizontal, _mm_packs_epi32(verticalLow, verticalHigh));
  const __m128i diagonal = _mm_andnot_si128(_mm_or_si128(horizontal, vertical), ones);

  auto greater = [](__m128i a, __m128i b) { return _mm_cmpgt_epi16(a, b); };
  auto notLess = [ones](__m128i a, __m128i b) {
    return _mm_andnot_si128(_mm_cmpgt_epi16(b, a), ones);
  };
  const __m128i horizontalMaximum =
      _mm_and_si128(greater(m, load(here - step)), notLess(m, load(here + step)));
  const __m128i verticalMaximum = _mm_and_si128(greater(m, load(above)), notLess(m, load(below)));
  // Across the diagonal that the gradient's signs choose: up and left with down and right when
  // they agree, up and right with down and left when they do not.
  const __m128i signsDiffer = _mm_srai_epi16(_mm_xor_si128(xs, ys), 15);
  const __m128i signsAgreeMaximum =
      _mm_and_si128(greater(m, load(above - step)), greater(m, load(below + step)));
  const __m128i signsDifferMaximum =
      _mm_and_si128(greater(m, load(above + step)), greater(m, load(below - step)));
  const __m128i diagonalMaximum = _mm_or_si128(_mm_and_si128(signsDiffer, signsDifferMaximum),
                                               _mm_andnot_si128(signsDiffer, signsAgreeMaximum));

  __m128i maximum = _mm_or_si128(_mm_and_si128(horizontal, horizontalMaximum),
                                 _mm_and_si128(vertical, verticalMaximum));
  maximum = _mm_or_si128(maximum, _mm_and_si128(diagonal, diagonalMaximum));
  maximum =
      _mm_and_si128(maximum, greater(m, _mm_set1_epi16(static_cast<std::int16_t>(lowThreshold))));
  const __m128i strong = greater(m, _mm_set1_epi16(static_cast<std::int16_t>(highThreshold)));
  const __m128i edge =
      _mm_or_si128(_mm_set1_epi16(weakEdge), _mm_and_si128(strong, _mm_set1_epi16(strongEdge)));
  return _mm_and_si128(maximum, edge);
}
#endif

// Calls `visit(i, edge)` with every index in [begin, end) of row y whose value Canny finds a
// weak or strong edge, in order. Most values are none, so they are tested eight at a time.
template <typename Visit>
void forEachEdgeValue(Gradients& gradients, int y, int begin, int end, Visit visit) {
  int i = begin;
#ifdef __SSE2__
  const __m128i low = _mm_set1_epi16(static_cast<std::int16_t>(lowThreshold));
  const std::int16_t* magnitude = gradients.magnitude(y);
  alignas(16) std::int16_t edges[8];
  for (; i + 8 <= end; i += 8) {
    const __m128i values = _mm_loadu_si128(reinterpret_cast<const __m128i*>(magnitude + i));
    if (_mm_movemask_epi8(_mm_cmpgt_epi16(values, low)) == 0) continue;
    const __m128i classes = suppressNonMaxima(gradients, y, i);
    // Two mask bits for each 16-bit value.
    unsigned found =
        static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpgt_epi16(classes, _mm_setzero_si128())));
    if (found == 0) continue;
    _mm_store_si128(reinterpret_cast<__m128i*>(edges), classes);
    while (found != 0) {
      const int lane = std::countr_zero(found) / 2;
      visit(i + lane, static_cast<PlaneEdge>(edges[lane]));
      found &= found - 1;
      found &= found - 1;
    }
  }
#endif
  for (; i < end; ++i) {
    if (gradients.magnitude(y)[i] <= lowThreshold) continue;
    const PlaneEdge edge = suppressNonMaximum(gradients, y, i);
    if (edge != noEdge) visit(i, edge);
  }
}

// True when some plane of a pixel just classified is weak (01; a strong plane is 11).
bool hasWeakPlane(std::uint8_t state) {
  return (state & ~(state >> 1) & 0b010101) != 0;
}

// Writes the classification of `band` from its gradients into the map, keeping each pixel's
// edge bit, and lists the pixels with a weak plane.
template <int planes>
void markEdges(EdgeMap& map, Gradients& gradients, const cv::Rect& band) {
  constexpr int first = planes;  // index of the band's first value in a gradient row
  for (int y = band.y; y < band.y + band.height; ++y) {
    std::uint8_t* state = map.states.ptr(y) + band.x;
    for (int x = 0, width = band.width; x < width; ++x) state[x] &= edgeBit;
    const int rowIndex = indexOf(map, band.x, y);
    forEachEdgeValue(gradients, y, first, first + planes * band.width, [&](int i, PlaneEdge edge) {
      const int x = (i - first) / planes;
      if (edge == weakEdge && !hasWeakPlane(state[x])) map.weakPixels.push_back(rowIndex + x);
      state[x] |= planes == 1 ? edge * 0b010101 : edge << (2 * ((i - first) % planes));
    });
  }
}

// Classifies every pixel of `band` (inside the image, at most bandRows high) afresh, keeping
// each pixel's edge bit, and lists the pixels with a weak plane.
void classifyBand(EdgeMap& map, const cv::Mat& image, const cv::Rect& band) {
  const cv::Rect imageArea(0, 0, image.cols, image.rows);
  // The gradient of the band and one pixel around it needs the filtered image one further.
  const cv::Rect reach = grown(band, suppressionReach + gradientReach) & imageArea;
  const ColumnGrid grid = filterGrid(reach.x, reach.x + reach.width, image.cols);
  map.filtered.create(reach.height, grid.right - grid.left, CV_8UC3);
  const cv::Point origin(grid.left, reach.y);  // of the filtered image
  PlainCells plain;
  filterBand(image, cv::Range(reach.y, reach.y + reach.height), grid.left, grid.right, map.filtered,
             plain);

  // A pixel's gradient reads the filtered image no further than one pixel away. Where that is
  // one colour over a tile, the nearest columns of the tiles beside it and the rows around,
  // the gradient is 0 over the tile.
  auto flatAround = [&](int tile, int y) {
    const PackedColour colour = plain.colour(tile, y);
    if (colour == mixed) return false;
    const bool leftIsEdge = grid.left == 0;  // beyond it, the edge column repeats
    const bool rightIsEdge = grid.right == image.cols;
    for (int r = std::max(0, y - gradientReach); r <= std::min(image.rows - 1, y + gradientReach);
         ++r)
      for (int k = tile - 1; k <= tile + 1; ++k) {
        if ((k < 0 && leftIsEdge) || (k >= plain.tiles && rightIsEdge)) continue;
        if (k < 0 || k >= plain.tiles || plain.colour(k, r) != colour) return false;
      }
    return true;
  };

  // Classifies `part` of the band, whose filtered planes are all equal around it when `planes`
  // is 1.
  auto classifyPart = [&](const cv::Rect& part, int planes) {
    Gradients gradients{grown(part, suppressionReach), planes, nullptr};
    const std::size_t needed =
        static_cast<std::size_t>(3 * gradients.rowValues()) * gradients.area.height;
    if (map.gradients.size() < needed) map.gradients.resize(needed);
    gradients.values = map.gradients.data();
    const cv::Rect& area = gradients.area;
    auto computedColumns = [&](int y, std::vector<cv::Range>& runs) {
      for (int x0 = area.x; x0 < area.x + area.width;) {
        // The area may reach a pixel beyond the image, which goes with the tile beside it.
        const int inside = std::clamp(x0, 0, image.cols - 1);
        const int tile = std::min((inside - grid.left) / filterColumns, plain.tiles - 1);
        int x1 = std::min(area.x + area.width, grid.left + (tile + 1) * filterColumns);
        if (x1 >= image.cols) x1 = area.x + area.width;
        if (!flatAround(tile, y)) {
          if (!runs.empty() && runs.back().end == x0) {
            runs.back().end = x1;
          } else {
            runs.emplace_back(x0, x1);
          }
        }
        x0 = x1;
      }
    };
    if (planes == 1) {
      computeGradients<1>(map.filtered, origin, image.size(), gradients, map.gradientRows,
                          computedColumns);
      markEdges<1>(map, gradients, part);
    } else {
      computeGradients<3>(map.filtered, origin, image.size(), gradients, map.gradientRows,
                          computedColumns);
      markEdges<3>(map, gradients, part);
    }
  };

  // Grey content (most text is) has three equal planes, and so three equal classifications:
  // one is computed for all. Each tile is looked at on its own, so that a coloured window frame
  // or link leaves the grey text beside it grey.
  cv::Rect part;
  int partPlanes = 0;
  for (int x0 = band.x; x0 < band.x + band.width;) {
    const int x1 = std::min(band.x + band.width, (x0 / filterColumns + 1) * filterColumns);
    const cv::Rect tileReach =
        grown(cv::Rect(x0, band.y, x1 - x0, band.height), suppressionReach + gradientReach) &
        imageArea;
    const int planes = planesEqual(map.filtered(tileReach - origin)) ? 1 : 3;
    if (planes == partPlanes) {
      part.width = x1 - part.x;
    } else {
      if (partPlanes != 0) classifyPart(part, partPlanes);
      part = cv::Rect(x0, band.y, x1 - x0, band.height);
      partPlanes = planes;
    }
    x0 = x1;
  }
  classifyPart(part, partPlanes);
}

// Classifies every pixel of `area` (inside the image) afresh; the pixels' edge bits stay as
// they were, for the caller to compare. Where the image is one colour as far as the
// classification reaches, no plane has an edge, and nothing needs computing.
void classify(EdgeMap& map, const cv::Mat& image, const cv::Rect& area) {
  const cv::Rect imageArea(0, 0, image.cols, image.rows);
  for (int top = area.y; top < area.y + area.height; top += bandRows) {
    const int height = std::min(bandRows, area.y + area.height - top);
    auto flat = [&](int x0, int x1) {
      return uniform(image,
                     grown(cv::Rect(x0, top, x1 - x0, height), classificationReach) & imageArea);
    };
    const int areaRight = area.x + area.width;
    for (int x0 = area.x; x0 < areaRight;) {
      int x1 = std::min(areaRight, (x0 / filterColumns + 1) * filterColumns);
      if (flat(x0, x1)) {
        for (int y = top; y < top + height; ++y) {
          std::uint8_t* state = map.states.ptr(y);
          for (int x = x0; x < x1; ++x) state[x] &= edgeBit;
        }
        x0 = x1;
        continue;
      }
      while (x1 < areaRight && !flat(x1, std::min(areaRight, x1 + filterColumns)))
        x1 = std::min(areaRight, x1 + filterColumns);
      classifyBand(map, image, cv::Rect(x0, top, x1 - x0, height));
      x0 = x1;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Linking: sets of 8-connected pixels, found by a search that marks what it has visited.

// Collects into map.component the 8-connected set of pixels that `belongs` accepts, from
// `start`, marking each visited. The border of the maps belongs to no set; the caller clears
// the marks.
template <typename Belongs>
void collectComponent(EdgeMap& map, int start, Belongs belongs) {
  std::uint8_t* states = map.stateBuffer.data;
  const int stride = rowStride(map);
  const int neighbours[] = {-stride - 1, -stride,    -stride + 1, -1,
                            1,           stride - 1, stride,      stride + 1};
  map.component.clear();
  map.stack.clear();
  map.stack.push_back(start);
  states[start] |= visitedBit;
  while (!map.stack.empty()) {
    const int pixel = map.stack.back();
    map.stack.pop_back();
    map.component.push_back(pixel);
    for (const int offset : neighbours) {
      const int neighbour = pixel + offset;
      const std::uint8_t state = states[neighbour];
      if ((state & visitedBit) || !belongs(state)) continue;
      states[neighbour] = state | visitedBit;
      map.stack.push_back(neighbour);
    }
  }
}

// A plane's weak pixels are edges when their 8-connected set of weak and strong pixels holds a
// strong one. Along any chain from a weak pixel to a strong one, the first strong pixel lies
// next to a weak pixel of the same set of weak pixels alone; so the verdict is shared by every
// set of 8-connected weak pixels, and is yes when one of them lies next to a strong pixel.
//
// Decides anew, for every such set that holds one of `seedPixels` or reaches into one of
// `seedAreas`, whether its pixels are edges, and lists them in map.touched.
void linkPlane(EdgeMap& map, int plane, std::span<const int> seedPixels,
               std::span<const cv::Rect> seedAreas) {
  const int shift = 2 * plane;
  auto isWeak = [shift](std::uint8_t state) {
    const int edge = (state >> shift) & 3;
    return edge == weakEdge || edge == linkedWeakEdge;
  };
  std::uint8_t* states = map.stateBuffer.data;
  const int stride = rowStride(map);
  const int neighbours[] = {-stride - 1, -stride,    -stride + 1, -1,
                            1,           stride - 1, stride,      stride + 1};
  const std::size_t touchedBefore = map.touched.size();
  auto linkFrom = [&](int start) {
    if ((states[start] & visitedBit) || !isWeak(states[start])) return;
    collectComponent(map, start, isWeak);
    bool nextToStrong = false;
    for (const int pixel : map.component) {
      for (const int offset : neighbours)
        nextToStrong |= ((states[pixel + offset] >> shift) & 3) == strongEdge;
      if (nextToStrong) break;
    }
    const std::uint8_t weakValue = (nextToStrong ? linkedWeakEdge : weakEdge) << shift;
    for (const int pixel : map.component)
      states[pixel] = static_cast<std::uint8_t>((states[pixel] & ~(3 << shift)) | weakValue);
    // The marks stay until every seed is done: each set is decided once.
    map.touched.insert(map.touched.end(), map.component.begin(), map.component.end());
  };
  for (const int pixel : seedPixels) linkFrom(pixel);
  for (const cv::Rect& area : seedAreas)
    for (int y = area.y; y < area.y + area.height; ++y)
      for (int x = area.x, pixel = indexOf(map, x, y); x < area.x + area.width; ++x, ++pixel)
        linkFrom(pixel);
  for (std::size_t i = touchedBefore; i < map.touched.size(); ++i)
    states[map.touched[i]] &= ~visitedBit;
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
  map.edgeChanges.push_back(pixel);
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

// Marks anew, as large or not, every set of edge pixels that holds a pixel inside one of
// `seedAreas` or next to one whose edge bit changed (map.edgeChanges); true when a pixel of
// `large` changed.
//
// A set that reaches into a seed area either crosses the area's outermost rows or columns or
// lies inside it, where it can be large only if it meets the grid. So only those pixels of an
// area start a search; every set inside the area that none of them reaches is small.
bool settleLargeEdges(EdgeMap& map, std::span<const cv::Rect> seedAreas) {
  const int stride = rowStride(map);
  std::uint8_t* states = map.stateBuffer.data;
  std::uint8_t* large = map.largeBuffer.data;
  bool changed = false;
  map.touched.clear();
  auto isEdgePixel = [](std::uint8_t state) { return (state & edgeBit) != 0; };
  auto settleFrom = [&](int start) {
    if ((states[start] & visitedBit) || !isEdgePixel(states[start])) return;
    collectComponent(map, start, isEdgePixel);
    int left = stride, right = -1, top = start, bottom = start;
    for (const int pixel : map.component) {
      const int column = pixel % stride;
      left = std::min(left, column);
      right = std::max(right, column);
      top = std::min(top, pixel);
      bottom = std::max(bottom, pixel);
    }
    const std::uint8_t value =
        tooSmallForACandidate(right - left + 1, bottom / stride - top / stride + 1) ? 0 : 255;
    for (const int pixel : map.component) {
      changed |= large[pixel] != value;
      large[pixel] = value;
    }
    map.touched.insert(map.touched.end(), map.component.begin(), map.component.end());
  };
  const int neighbours[] = {-stride - 1, -stride,    -stride + 1, -1,        0,
                            1,           stride - 1, stride,      stride + 1};
  for (const int pixel : map.edgeChanges) {
    if (!isEdgePixel(states[pixel])) {
      changed |= large[pixel] != 0;
      large[pixel] = 0;
    }
    for (const int offset : neighbours) settleFrom(pixel + offset);
  }

  constexpr std::uint64_t edgeBits = 0x4040404040404040ull;
  auto settleRow = [&](const cv::Rect& seed, int y) {
    forEachMarked(states, edgeBits, indexOf(map, seed.x, y), seed.width, settleFrom);
  };
  for (const cv::Rect& seed : seedAreas) {
    const int bottom = seed.y + seed.height - 1;
    const int right = seed.x + seed.width - 1;
    for (int y = seed.y; y <= bottom; ++y) {
      if (y == seed.y || y == bottom || y % largeSetGrid == 0) {
        settleRow(seed, y);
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
  auto clearUnreached = [&](int pixel) {
    if (large[pixel] == 0 || (states[pixel] & visitedBit)) return;
    large[pixel] = 0;
    changed = true;
  };
  for (const cv::Rect& seed : seedAreas)
    for (int y = seed.y; y < seed.y + seed.height; ++y)
      forEachMarked(large, ~std::uint64_t{0}, indexOf(map, seed.x, y), seed.width, clearUnreached);

  for (const int pixel : map.touched) states[pixel] &= ~visitedBit;
  return changed;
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

void filterArea(const cv::Mat& image, const cv::Rect& area, cv::Mat& filtered) {
  const ColumnGrid grid = filterGrid(area.x, area.x + area.width, image.cols);
  cv::Mat band(area.height, grid.right - grid.left, CV_8UC3);
  PlainCells plain;
  filterBand(image, cv::Range(area.y, area.y + area.height), grid.left, grid.right, band, plain);
  band(cv::Rect(area.x - grid.left, 0, area.width, area.height)).copyTo(filtered);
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
  map.weakPixels.clear();
  for (const cv::Rect& area : reclassified) classify(map, image, area);

  // Sets of weak pixels that reach a reclassified pixel, or lie next to one, may have changed:
  // those that hold a pixel now weak there, or one right around it (which a strong pixel
  // there may now touch, or no longer). Every other set is as it was, pixel for pixel and
  // verdict for verdict.
  std::vector<cv::Rect> rings;
  for (const cv::Rect& area : reclassified) addFrame(grown(area, 1) & imageArea, area, rings);
  map.touched.clear();
  for (int plane = 0; plane < 3; ++plane) linkPlane(map, plane, map.weakPixels, rings);

  // The union of the planes' edges, wherever a plane may have changed: all over the
  // reclassified areas, and at the weak pixels relinked anywhere.
  bool largeChanged = largeMoved;
  for (const cv::Rect& area : reclassified) largeChanged |= settleEdgeBits(map, area);
  map.edgeChanges.clear();
  for (const int pixel : map.touched) settleEdgeBit(map, pixel);

  // Sets of edge pixels that reach the reclassified areas, or a pixel whose edge changed
  // elsewhere, may have grown, shrunk, joined or parted.
  for (const cv::Rect& area : reclassified) largeSeeds.push_back(grown(area, 1) & imageArea);
  largeChanged |= settleLargeEdges(map, largeSeeds);
  return largeChanged;
}

}  // namespace quorvane::detector
