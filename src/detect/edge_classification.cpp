#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <opencv2/core.hpp>

#include "detect/detector_constants.h"
#include "detect/edge_stages.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace quorvane::detector {
namespace {

// OpenCV rounds its thresholds down and compares the L1 gradient magnitude against them.
const int lowThreshold = static_cast<int>(std::floor(cannyLowThreshold));
const int highThreshold = static_cast<int>(std::floor(cannyHighThreshold));

// The filtered image around a band, as the filter left it: `pixels` holds it from `origin` of
// the image on, over the columns of `grid`, and `plain` tells where it is one colour around.
struct FilteredBand {
  const cv::Mat& pixels;
  cv::Point origin;
  ColumnGrid grid;
  const PlainCells& plain;
  cv::Size imageSize;
};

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

// Three rows of the filtered image around the row whose gradient is computed, over the area's
// columns and one pixel beyond each side, and the vertical pass of Sobel's aperture over them.
struct SobelRows {
  std::int16_t* above;
  std::int16_t* here;
  std::int16_t* below;
  std::int16_t* smooth;  // above + 2 here + below
  std::int16_t* change;  // below - above

  // For the next row down, whose rows above and here are loaded already.
  void moveDown() {
    std::swap(above, here);
    std::swap(here, below);
  }

  // The vertical pass over the values [begin, end).
  void passDown(int begin, int end) {
    const std::int16_t* up = above;
    const std::int16_t* middle = here;
    const std::int16_t* down = below;
    std::int16_t* __restrict sum = smooth;
    std::int16_t* __restrict difference = change;
    for (int i = begin; i < end; ++i) {
      sum[i] = static_cast<std::int16_t>(up[i] + 2 * middle[i] + down[i]);
      difference[i] = static_cast<std::int16_t>(down[i] - up[i]);
    }
  }
};

// The filtered row y over the columns of `area` and one beyond each side, edge pixels repeated.
template <int planes>
void loadRow(const FilteredBand& filtered, const cv::Rect& area, int y, std::int16_t* row) {
  const int values = planes * (area.width + 2);
  const int first = std::max(0, area.x - 1);
  const int last = std::min(filtered.imageSize.width - 1, area.x + area.width);
  y = std::clamp(y, 0, filtered.imageSize.height - 1);
  const std::uint8_t* source =
      filtered.pixels.ptr(y - filtered.origin.y) + 3 * (first - filtered.origin.x);
  std::int16_t* target = row + planes * (first - (area.x - 1));
  const int count = planes * (last - first + 1);
  for (int i = 0; i < count; ++i) target[i] = source[(3 / planes) * i];
  for (std::int16_t* pixel = row; pixel < target; pixel += planes)
    std::copy_n(target, planes, pixel);
  const std::int16_t* lastPixel = target + count - planes;
  for (std::int16_t* pixel = target + count; pixel < row + values; pixel += planes)
    std::copy_n(lastPixel, planes, pixel);
}

// Sobel's derivatives and their L1 magnitude over the values [begin, end) of the row between
// `rows.above` and `rows.below`, the aperture taken apart so that each pass is a loop over
// values a fixed distance apart. Value i is the pixel at area.x + i / planes; smoothed value
// i the one before it.
template <int planes>
void differentiateRun(SobelRows& rows, int begin, int end, std::int16_t* __restrict dx,
                      std::int16_t* __restrict dy, std::int16_t* __restrict magnitude) {
  constexpr int step = planes;  // from one pixel's value to the next pixel's
  rows.passDown(begin, end + 2 * step);
  const std::int16_t* __restrict smooth = rows.smooth;
  const std::int16_t* __restrict change = rows.change;
  for (int i = begin; i < end; ++i) {
    const auto x = static_cast<std::int16_t>(smooth[i + 2 * step] - smooth[i]);
    const auto z =
        static_cast<std::int16_t>(change[i] + 2 * change[i + step] + change[i + 2 * step]);
    dx[i] = x;
    dy[i] = z;
    magnitude[i] = static_cast<std::int16_t>((x < 0 ? -x : x) + (z < 0 ? -z : z));
  }
}

// A pixel's gradient reads the filtered image no further than one pixel away. Where that is
// one colour over a tile, the nearest columns of the tiles beside it and the rows around,
// the gradient is 0 over the tile.
bool flatAround(const FilteredBand& filtered, int tile, int y) {
  const PlainCells& plain = filtered.plain;
  const PackedColour colour = plain.colour(tile, y);
  if (colour == mixed) return false;
  const bool leftIsEdge = filtered.grid.left == 0;  // beyond it, the edge column repeats
  const bool rightIsEdge = filtered.grid.right == filtered.imageSize.width;
  const int lastRow = filtered.imageSize.height - 1;
  for (int r = std::max(0, y - gradientReach); r <= std::min(lastRow, y + gradientReach); ++r)
    for (int k = tile - 1; k <= tile + 1; ++k) {
      if ((k < 0 && leftIsEdge) || (k >= plain.tiles && rightIsEdge)) continue;
      if (k < 0 || k >= plain.tiles || plain.colour(k, r) != colour) return false;
    }
  return true;
}

// Lists into `runs` the runs of `area`'s columns where row y's gradient may be other than 0.
void listComputedColumns(const FilteredBand& filtered, const cv::Rect& area, int y,
                         std::vector<cv::Range>& runs) {
  const int areaRight = area.x + area.width;
  for (int x0 = area.x; x0 < areaRight;) {
    // The area may reach a pixel beyond the image, which goes with the tile beside it.
    const int inside = std::clamp(x0, 0, filtered.imageSize.width - 1);
    const int tile =
        std::min((inside - filtered.grid.left) / filterColumns, filtered.plain.tiles - 1);
    int x1 = std::min(areaRight, filtered.grid.left + (tile + 1) * filterColumns);
    if (x1 >= filtered.imageSize.width) x1 = areaRight;
    if (!flatAround(filtered, tile, y)) {
      if (!runs.empty() && runs.back().end == x0) {
        runs.back().end = x1;
      } else {
        runs.emplace_back(x0, x1);
      }
    }
    x0 = x1;
  }
}

// Written once for each number of planes, so that the compiler vectorizes the loops over
// values a fixed number of values apart.
//
// Only the columns that listComputedColumns gives are computed; elsewhere only the magnitude
// is written, as 0.
template <int planes>
void computeGradients(const FilteredBand& filtered, Gradients& gradients,
                      ClassificationScratch& scratch) {
  const cv::Rect& area = gradients.area;
  const int values = planes * (area.width + 2);  // one pixel beyond each side
  scratch.gradientRows.resize(static_cast<std::size_t>(values) * 5);
  std::int16_t* const ring = scratch.gradientRows.data();
  SobelRows rows{ring, ring + values, ring + 2 * values, ring + 3 * values, ring + 4 * values};
  const cv::Size imageSize = filtered.imageSize;
  const int insideFrom = std::max(0, -area.x) * planes;
  const int insideTo = (std::min(imageSize.width, area.x + area.width) - area.x) * planes;
  const int count = gradients.rowValues();
  // Rows y - 1, y and y + 1 in turn: each row is loaded once and then moves up the ring.
  int loaded = area.y - 2;
  std::vector<cv::Range>& runs = scratch.computedColumns;
  for (int y = area.y; y < area.y + area.height; ++y) {
    std::int16_t* magnitude = gradients.magnitude(y);
    runs.clear();
    if (y >= 0 && y < imageSize.height) listComputedColumns(filtered, area, y, runs);
    if (runs.empty()) {
      std::fill_n(magnitude, count, 0);
      continue;
    }
    if (loaded != y - 1) {
      loadRow<planes>(filtered, area, y - 1, rows.above);
      loadRow<planes>(filtered, area, y, rows.here);
    } else {
      rows.moveDown();
    }
    loadRow<planes>(filtered, area, y + 1, rows.below);
    loaded = y;
    int written = 0;
    for (const cv::Range& run : runs) {
      const int begin = planes * (run.start - area.x);
      const int end = planes * (run.end - area.x);
      std::fill(magnitude + written, magnitude + begin, 0);
      differentiateRun<planes>(rows, begin, end, gradients.dx(y), gradients.dy(y), magnitude);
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
  std::vector<int>& weakPixels = map.classificationScratch.weakPixels;
  for (int y = band.y; y < band.y + band.height; ++y) {
    std::uint8_t* state = map.states.ptr(y) + band.x;
    for (int x = 0, width = band.width; x < width; ++x) state[x] &= edgeBit;
    const int rowIndex = indexOf(map, band.x, y);
    forEachEdgeValue(gradients, y, first, first + planes * band.width, [&](int i, PlaneEdge edge) {
      const int x = (i - first) / planes;
      if (edge == weakEdge && !hasWeakPlane(state[x])) weakPixels.push_back(rowIndex + x);
      state[x] |= planes == 1 ? edge * 0b010101 : edge << (2 * ((i - first) % planes));
    });
  }
}

// Classifies `part` of the band, whose filtered planes are all equal around it when `planes`
// is 1.
void classifyPart(EdgeMap& map, const FilteredBand& filtered, const cv::Rect& part, int planes) {
  ClassificationScratch& scratch = map.classificationScratch;
  Gradients gradients{grown(part, suppressionReach), planes, nullptr};
  const std::size_t needed =
      static_cast<std::size_t>(3 * gradients.rowValues()) * gradients.area.height;
  if (scratch.gradients.size() < needed) scratch.gradients.resize(needed);
  gradients.values = scratch.gradients.data();
  if (planes == 1) {
    computeGradients<1>(filtered, gradients, scratch);
    markEdges<1>(map, gradients, part);
  } else {
    computeGradients<3>(filtered, gradients, scratch);
    markEdges<3>(map, gradients, part);
  }
}

// 1 when the three filtered planes are equal as far as the classification of `tile` reads,
// else 3.
int planesToClassify(const FilteredBand& filtered, const cv::Rect& tile) {
  const cv::Rect imageArea(0, 0, filtered.imageSize.width, filtered.imageSize.height);
  const cv::Rect reach = grown(tile, suppressionReach + gradientReach) & imageArea;
  return planesEqual(filtered.pixels(reach - filtered.origin)) ? 1 : 3;
}

// Classifies every pixel of `band` (inside the image, at most bandRows high) afresh, keeping
// each pixel's edge bit, and lists the pixels with a weak plane.
void classifyBand(EdgeMap& map, const cv::Mat& image, const cv::Rect& band) {
  ClassificationScratch& scratch = map.classificationScratch;
  const cv::Rect imageArea(0, 0, image.cols, image.rows);
  // The gradient of the band and one pixel around it needs the filtered image one further.
  const cv::Rect reach = grown(band, suppressionReach + gradientReach) & imageArea;
  const ColumnGrid grid = filterGrid(reach.x, reach.x + reach.width, image.cols);
  filterBand(image, cv::Range(reach.y, reach.y + reach.height), grid, scratch.filtered,
             scratch.plain, map.filterScratch);
  const FilteredBand filtered{scratch.filtered, cv::Point(grid.left, reach.y), grid, scratch.plain,
                              image.size()};

  // Grey content (most text is) has three equal planes, and so three equal classifications:
  // one is computed for all. Each tile is looked at on its own, so that a coloured window frame
  // or link leaves the grey text beside it grey.
  cv::Rect part;
  int partPlanes = 0;
  for (int x0 = band.x; x0 < band.x + band.width;) {
    const int x1 = std::min(band.x + band.width, (x0 / filterColumns + 1) * filterColumns);
    const cv::Rect tile(x0, band.y, x1 - x0, band.height);
    const int planes = planesToClassify(filtered, tile);
    if (planes == partPlanes) {
      part.width = x1 - part.x;
    } else {
      if (partPlanes != 0) classifyPart(map, filtered, part, partPlanes);
      part = tile;
      partPlanes = planes;
    }
    x0 = x1;
  }
  classifyPart(map, filtered, part, partPlanes);
}

// Classifies every pixel of `area` (inside the image) afresh; the pixels' edge bits stay as
// they were, for the caller to compare. Where the image is one colour as far as the
// classification reaches, no plane has an edge, and nothing needs computing.
void classifyArea(EdgeMap& map, const cv::Mat& image, const cv::Rect& area) {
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

}  // namespace

const std::vector<int>& classify(EdgeMap& map, const cv::Mat& image,
                                 std::span<const cv::Rect> areas) {
  std::vector<int>& weakPixels = map.classificationScratch.weakPixels;
  weakPixels.clear();
  for (const cv::Rect& area : areas) classifyArea(map, image, area);
  return weakPixels;
}

}  // namespace quorvane::detector
