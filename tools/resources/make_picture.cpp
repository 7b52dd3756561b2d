// Makes resources/picture.png: an eye inside a triangle, engraved in green lines on a pale
// paper ground, 624 x 638 RGB. Outside the triangle the image is pure white; inside it nothing
// is pure white except the anti-aliased rim along the edges.
//
// Rebuild and rerun from the repository root:
//   CV="$(pkg-config --cflags --libs opencv4)"
//   g++ -std=c++20 -O2 -Wall -Wextra tools/resources/make_picture.cpp $CV -o /tmp/make_picture
//   /tmp/make_picture resources/picture.png
//
// Every stroke is computed from a formula, so the output is the same on every run. Line work is
// evaluated on a grid four times finer than the image and box-filtered down.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <numbers>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <random>
#include <vector>

namespace {

// --- Canvas and triangle -------------------------------------------------------------------
constexpr int kWidth = 624;
constexpr int kHeight = 638;
constexpr double kApexX = 624.0 / 1.868;   // the apex sits right of centre on purpose
constexpr int kFine = 4;                   // line-work samples per pixel along each axis
constexpr double kFineStep = 1.0 / kFine;  // distance between fine samples, in pixels
constexpr int kEdgeSamples = 8;            // per axis, when measuring triangle coverage

// --- Inks (BGR) ----------------------------------------------------------------------------
// Two plates, as on printed security work: a mid-green plate for the radiant background and a
// deep green plate for the frame and the eye. The paper inside the triangle is tinted so that
// it is never pure white.
const cv::Vec3d kWhite(255, 255, 255);
const cv::Vec3d kPaper(244, 249, 240);
const cv::Vec3d kGloryInk(105, 152, 88);
const cv::Vec3d kDeepInk(38, 84, 26);

// --- Frame, as distances in pixels inwards from the triangle's edge ------------------------
constexpr double kOuterRuleEnd = 4.0;
constexpr double kBraidStart = 6.5;
constexpr double kBraidEnd = 17.5;
constexpr double kInnerRuleStart = 19.5;
constexpr double kInnerRuleEnd = 20.7;
constexpr double kGloryStart = 23.0;
constexpr double kBraidWavelength = 15.0;   // rounded per edge to fit a whole number of waves
constexpr int kBraidStrands = 4;            // even, so the braid is symmetric end to end
constexpr double kBraidStrandWeight = 0.9;  // stroke width in pixels

// --- Glory: rings around the eye, crossed by light rays of two lengths --------------------
constexpr double kRingPeriod = 3.0;
constexpr int kRayCount = 36;              // sectors around the eye, one light ray in each
constexpr double kRayHalfWidth = 0.24;     // of a sector, at the ray's root
constexpr double kShortRayReach = 250.0;   // every other ray fades out by this radius
constexpr double kRayEdgeWeight = 0.55;    // pixels; the fine line outlining each ray
constexpr double kGloryInnerTone = 0.22;   // just outside the halo
constexpr double kGloryOuterTone = 0.66;   // far from the eye
constexpr double kGloryRampStart = 140.0;  // radius where the rings start to darken
constexpr double kGloryRampEnd = 420.0;
constexpr double kFrameShadeTone = 0.18;  // extra weight in the rings close to the frame
constexpr double kFrameShadeReach = 90.0;
constexpr double kLightRayTone = 0.12;  // light rays keep this fraction of the ring tone

// --- Eye, in pixels relative to the eye centre (x right, y down) ---------------------------
constexpr double kEyeHalfWidth = 136.0;
constexpr double kUpperLidHeight = 66.0;
constexpr double kLowerLidHeight = 54.0;
constexpr double kLidRoundness = 0.82;    // exponent on (1 - t^2): below 1 gives a fuller almond
constexpr double kUpperLidSkew = 0.10;    // the upper lid peaks towards the inner (left) corner
constexpr double kLowerLidSkew = 0.12;    // the lower lid dips towards the outer (right) corner
constexpr double kEyeTilt = 0.035;        // outer corner sits slightly higher than the inner one
constexpr double kLidFoldDepth = 13.0;    // thickness of the upper lid above the opening
constexpr double kCreaseOverhang = 1.10;  // the crease runs a little past the eye corners
constexpr double kSocketDepth = 40.0;     // shading above the crease fades out over this
constexpr double kLowerShadeDepth = 22.0;
constexpr double kLowerLidThickness = 4.5;  // the lower rim shows as a narrow pale band
constexpr double kEyeHatchPeriod = 2.5;
constexpr double kCaruncleRadius = 17.0;  // the fleshy lobe filling the inner corner
constexpr double kHaloMarginX = 34.0;     // paper left around the eye before the glory starts
constexpr double kHaloMarginY = 50.0;

constexpr double kIrisRadius = 55.0;
constexpr double kIrisDrop = -5.0;  // iris centre sits this far below the eye centre (up < 0)
constexpr double kPupilRadius = 21.0;
constexpr double kIrisRingPeriod = 2.6;
constexpr int kIrisFibres = 44;

struct CatchLight {
  double dx, dy, radius;  // relative to the iris centre
};
constexpr std::array<CatchLight, 2> kCatchLights = {{{-17.0, -17.0, 8.5}, {12.0, 10.0, 3.0}}};

constexpr int kUpperLashes = 31;
constexpr int kLowerLashes = 15;
constexpr std::uint32_t kLashSeed = 0xE7E5EEDu;
constexpr double kLashClearance = 1.0;  // pixels of clear paper kept around each lash

constexpr double kPi = std::numbers::pi;

// --- Small geometry ------------------------------------------------------------------------
struct Point {
  double x;
  double y;
};
Point operator+(Point a, Point b) {
  return {a.x + b.x, a.y + b.y};
}
Point operator-(Point a, Point b) {
  return {a.x - b.x, a.y - b.y};
}
Point operator*(double s, Point a) {
  return {s * a.x, s * a.y};
}
double dot(Point a, Point b) {
  return a.x * b.x + a.y * b.y;
}
double length(Point a) {
  return std::hypot(a.x, a.y);
}

double smoothstep(double edge0, double edge1, double x) {
  const double t = std::clamp((x - edge0) / (edge1 - edge0), 0.0, 1.0);
  return t * t * (3.0 - 2.0 * t);
}

// Union of two inks laid on top of each other.
double overprint(double a, double b) {
  return 1.0 - (1.0 - a) * (1.0 - b);
}

// Share of one fine sample (as wide as kFineStep) that falls inside [from, to] of a distance-like
// field with unit gradient; this is the anti-aliased coverage of a stroke or a filled band.
double band(double distance, double from, double to) {
  const double overlap =
      std::min(distance + 0.5 * kFineStep, to) - std::max(distance - 0.5 * kFineStep, from);
  return std::clamp(overlap / kFineStep, 0.0, 1.0);
}

// Coverage of one family of engraved lines. `phase` numbers the lines (a line runs wherever the
// phase is a whole number) and `weight` in [0, 1] is the share of each period the line fills:
// swelling and thinning the lines is how an engraving shades. The phase gradient, measured
// between neighbouring fine samples, gives the footprint of one fine sample in phase units; the
// result is the share of that footprint the line covers, so hairlines fade out smoothly instead
// of flickering on and off.
template <typename Phase>
double engrave(const Phase& phase, Point p, double weight) {
  if (weight <= 0.0) return 0.0;
  const auto wrapped = [](double d) { return d - std::round(d); };
  const double here = phase(p);
  const double stepX = wrapped(phase(Point{p.x + kFineStep, p.y}) - here);
  const double stepY = wrapped(phase(Point{p.x, p.y + kFineStep}) - here);
  const double footprint = std::max(std::hypot(stepX, stepY), 1e-9);
  const double offset = std::abs(here - std::round(here));
  const double halfWidth = 0.5 * std::min(weight, 1.0);
  const double overlap = std::min(offset + 0.5 * footprint, halfWidth) -
                         std::max(offset - 0.5 * footprint, -halfWidth);
  return std::clamp(overlap / footprint, 0.0, 1.0);
}

// --- Triangle ------------------------------------------------------------------------------
struct Edge {
  Point start;
  Point direction;  // unit vector from start to the next corner
  Point inward;     // unit normal pointing into the triangle
  double length;
};

class Triangle {
 public:
  Triangle(Point a, Point b, Point c) : corners_{a, b, c} {
    for (int i = 0; i < 3; ++i) {
      const Point from = corners_[i];
      const Point to = corners_[(i + 1) % 3];
      const double len = length(to - from);
      const Point direction = (1.0 / len) * (to - from);
      // Corners are listed clockwise on screen (y down), so inside is to the right.
      edges_[i] = {from, direction, {-direction.y, direction.x}, len};
    }
  }

  const Edge& edge(int i) const { return edges_[i]; }

  double signedDistance(int i, Point p) const { return dot(p - edges_[i].start, edges_[i].inward); }

  // Distance to the nearest edge, positive inside.
  double depth(Point p) const {
    return std::min({signedDistance(0, p), signedDistance(1, p), signedDistance(2, p)});
  }

  int nearestEdge(Point p) const {
    int best = 0;
    for (int i = 1; i < 3; ++i) {
      if (signedDistance(i, p) < signedDistance(best, p)) best = i;
    }
    return best;
  }

  // Centre of the inscribed circle: every ring drawn around it keeps an even distance from all
  // three sides, which is where the eye looks most at home.
  Point incentre() const {
    const double a = length(corners_[2] - corners_[1]);
    const double b = length(corners_[0] - corners_[2]);
    const double c = length(corners_[1] - corners_[0]);
    return (1.0 / (a + b + c)) * (a * corners_[0] + b * corners_[1] + c * corners_[2]);
  }

 private:
  std::array<Point, 3> corners_;
  std::array<Edge, 3> edges_{};
};

const Triangle& emblemTriangle() {
  static const Triangle triangle({kApexX, 0.0}, {kWidth, kHeight}, {0.0, kHeight});
  return triangle;
}

// --- Frame ---------------------------------------------------------------------------------
// A heavy outer rule, a braid of interlaced waves, and a fine inner rule, all following the
// triangle's sides and mitred at the corners.
double braid(Point p) {
  const Triangle& triangle = emblemTriangle();
  const int nearest = triangle.nearestEdge(p);
  const Edge& edge = triangle.edge(nearest);
  const double along = dot(p - edge.start, edge.direction);
  const double across = triangle.signedDistance(nearest, p);
  // A whole number of waves per side, and an even number of strands, make the pattern the same
  // seen from either end of a side, so neighbouring sides meet symmetrically in the mitres.
  const double waves = std::round(edge.length / kBraidWavelength);
  const double wavenumber = 2.0 * kPi * waves / edge.length;
  const double middle = 0.5 * (kBraidStart + kBraidEnd);
  const double amplitude = 0.5 * (kBraidEnd - kBraidStart) - kBraidStrandWeight;
  double ink = 0.0;
  for (int strand = 0; strand < kBraidStrands; ++strand) {
    const double shift = 2.0 * kPi * strand / kBraidStrands;
    const double wave = middle + amplitude * std::sin(wavenumber * along + shift);
    const double slope = amplitude * wavenumber * std::cos(wavenumber * along + shift);
    const double distance = (across - wave) / std::sqrt(1.0 + slope * slope);
    ink = overprint(ink, band(distance, -0.5 * kBraidStrandWeight, 0.5 * kBraidStrandWeight));
  }
  return ink;
}

double frameInk(Point p) {
  const double depth = emblemTriangle().depth(p);
  if (depth > kGloryStart) return 0.0;
  double ink = band(depth, -1.0, kOuterRuleEnd);
  ink = overprint(ink, band(depth, kInnerRuleStart, kInnerRuleEnd));
  if (depth > kBraidStart - 1.0 && depth < kBraidEnd + 1.0) ink = overprint(ink, braid(p));
  return ink;
}

// --- Eye shape -----------------------------------------------------------------------------
struct EyeFrame {
  Point centre;
  Point local(Point p) const { return p - centre; }
};

const EyeFrame& eyeFrame() {
  static const EyeFrame frame{emblemTriangle().incentre()};
  return frame;
}

// 1 at the middle of the eye, falling to 0 at the corners (t = +-1).
double lidProfile(double t) {
  const double inside = 1.0 - t * t;
  return inside > 0.0 ? std::pow(inside, kLidRoundness) : 0.0;
}

double eyeTiltAt(double x) {
  return -kEyeTilt * x;
}

double upperLidY(double x) {
  const double t = x / kEyeHalfWidth;
  return eyeTiltAt(x) - kUpperLidHeight * lidProfile(t) * (1.0 - kUpperLidSkew * t);
}

double lowerLidY(double x) {
  const double t = x / kEyeHalfWidth;
  return eyeTiltAt(x) + kLowerLidHeight * lidProfile(t) * (1.0 + kLowerLidSkew * t);
}

double creaseY(double x) {
  const double t = x / (kEyeHalfWidth * kCreaseOverhang);
  return eyeTiltAt(x) -
         (kUpperLidHeight + kLidFoldDepth) * lidProfile(t) * (1.0 - kUpperLidSkew * t);
}

// Outer edge of the lower lid's rim, where the lower lashes grow.
double lowerRimY(double x) {
  return lowerLidY(x) + kLowerLidThickness * std::sqrt(lidProfile(x / kEyeHalfWidth));
}

// Shading that fades out towards and beyond the eye corners.
double cornerFade(double x, double reach) {
  return 1.0 - smoothstep(0.75, reach, std::abs(x) / kEyeHalfWidth);
}

Point irisCentre() {
  return {0.0, kIrisDrop};
}

// --- Eye ink -------------------------------------------------------------------------------
// The eyeball is shaded by lines that follow the upper lid, heaviest in the lid's shadow and
// towards the corners where the ball turns away.
double scleraInk(Point q, double openness) {
  const double t = q.x / kEyeHalfWidth;
  const double lidShadow = 0.62 * std::pow(1.0 - openness, 2.2);
  const double roundness = 0.55 * std::pow(std::abs(t), 4.0);
  const double lowerShadow = 0.18 * std::pow(openness, 8.0);
  const auto phase = [](Point s) { return (s.y - upperLidY(s.x)) / kEyeHatchPeriod; };
  return engrave(phase, q, lidShadow + roundness + lowerShadow);
}

// Concentric rings whose weight is broken up by radial fibres, a dark rim at the limbus, a
// darker collar around the pupil, and the shadow of the upper lid across the top.
double irisInk(Point q, double openness) {
  const Point offset = q - irisCentre();
  const double radius = length(offset);
  const double angle = std::atan2(offset.y, offset.x);
  const double fibres =
      0.5 + 0.5 * std::sin(kIrisFibres * angle + 2.6 * std::sin(7.0 * angle) + 0.09 * radius);
  const double collar = std::exp(-std::pow((radius - (kPupilRadius + 9.0)) / 4.5, 2.0));
  const double limbus = smoothstep(kIrisRadius - 10.0, kIrisRadius - 1.5, radius);
  const double lidShadow = 0.45 * std::pow(1.0 - openness, 2.0);
  const double tone = 0.22 + 0.38 * fibres + 0.25 * collar + 0.7 * limbus + lidShadow;
  const auto phase = [](Point s) { return length(s - irisCentre()) / kIrisRingPeriod; };
  return engrave(phase, q, tone);
}

double catchLightMask(Point q) {
  double mask = 0.0;
  for (const CatchLight& light : kCatchLights) {
    const double distance = length(q - (irisCentre() + Point{light.dx, light.dy}));
    mask = std::max(mask, band(-distance, -light.radius, 1.0));
  }
  return mask;
}

double eyeballInk(Point q) {
  const double top = upperLidY(q.x);
  const double bottom = lowerLidY(q.x);
  const double openness = std::clamp((q.y - top) / std::max(bottom - top, 1e-6), 0.0, 1.0);
  const double irisRadius = length(q - irisCentre());
  // The iris is blended into the sclera across its anti-aliased edge so the limbus is smooth.
  const double irisCover = band(-irisRadius, -kIrisRadius, 1e9);
  double ink = scleraInk(q, openness);
  if (irisCover > 0.0) ink = irisCover * irisInk(q, openness) + (1.0 - irisCover) * ink;
  ink = overprint(ink, band(-irisRadius, -kPupilRadius, 1e9));
  return ink * (1.0 - catchLightMask(q));
}

// The rims of the lids: a heavy line under the upper lid; along the lower lid a lighter line at
// the opening and a hairline at the rim's outer edge, leaving the rim itself as a pale band.
double lidMarginInk(Point q) {
  const double t = q.x / kEyeHalfWidth;
  if (std::abs(t) > 1.02) return 0.0;
  const double fullness = lidProfile(t);
  const double upperWeight = 1.3 + 2.4 * fullness;
  const double lowerWeight = 0.8 + 0.9 * fullness;
  const double upper = band(q.y - upperLidY(q.x), -0.6, upperWeight);
  const double lower = band(lowerLidY(q.x) - q.y, -0.6, lowerWeight);
  const double rimEdge = band(q.y - lowerRimY(q.x), -0.45, 0.45) * cornerFade(q.x, 1.0);
  return overprint(overprint(upper, lower), rimEdge);
}

// Upper lid between its rim and the crease, hatched along the lid; the fold itself is darkest.
double upperLidInk(Point q) {
  const double rim = upperLidY(q.x);
  const double crease = creaseY(q.x);
  if (q.y > rim || q.y < crease - 1.0) return 0.0;
  const double acrossFold = std::clamp((rim - q.y) / std::max(rim - crease, 1e-6), 0.0, 1.0);
  const double t = q.x / kEyeHalfWidth;
  const double tone = 0.12 + 0.4 * std::pow(acrossFold, 3.0) + 0.3 * std::pow(std::abs(t), 3.0);
  const auto phase = [](Point s) { return (upperLidY(s.x) - s.y) / kEyeHatchPeriod; };
  const double hatch = engrave(phase, q, tone * cornerFade(q.x, 1.1));
  const double creaseLine = band(q.y - crease, -0.7, 0.7) * cornerFade(q.x, 1.12);
  return overprint(hatch, creaseLine);
}

// Brow-side shading above the crease, fading up into the halo.
double socketInk(Point q) {
  const double crease = creaseY(q.x);
  const double height = crease - q.y;
  if (height < 0.0 || height > kSocketDepth) return 0.0;
  const double tone = 0.55 * std::exp(-height / 11.0) * cornerFade(q.x, 1.02);
  const auto phase = [](Point s) { return (creaseY(s.x) - s.y) / kEyeHatchPeriod; };
  return engrave(phase, q, tone);
}

double lowerShadeInk(Point q) {
  const double depth = q.y - lowerRimY(q.x);
  if (depth < 0.0 || depth > kLowerShadeDepth) return 0.0;
  const double tone = 0.5 * std::exp(-depth / 7.0) * cornerFade(q.x, 0.98);
  const auto phase = [](Point s) { return (s.y - lowerRimY(s.x)) / kEyeHatchPeriod; };
  return engrave(phase, q, tone);
}

// The caruncle fills the inner corner up to an arc around the corner point; it is engraved in
// arcs about the same point and closed by a fine outline.
double caruncleInk(Point q) {
  const Point corner{-kEyeHalfWidth, eyeTiltAt(-kEyeHalfWidth)};
  const double reach = length(q - corner);
  if (reach > kCaruncleRadius + 1.0) return 0.0;
  const auto phase = [corner](Point s) { return length(s - corner) / 1.7; };
  const double tone = 0.3 + 0.35 * (reach / kCaruncleRadius);
  const double arcs = engrave(phase, q, tone) * band(reach, -1e9, kCaruncleRadius);
  return overprint(arcs, band(reach, kCaruncleRadius - 0.4, kCaruncleRadius + 0.4));
}

// `clearing` is how much of the shading to leave out around the lashes, so they stand clear of
// the hatching they cross instead of merging into it.
double eyeInk(Point p, double clearing) {
  const Point q = eyeFrame().local(p);
  if (std::abs(q.x) > kEyeHalfWidth * 1.3 || std::abs(q.y) > kUpperLidHeight + 80.0) return 0.0;
  double shading = overprint(upperLidInk(q), socketInk(q));
  shading = overprint(shading, lowerShadeInk(q)) * (1.0 - clearing);
  const bool open = std::abs(q.x) < kEyeHalfWidth && q.y > upperLidY(q.x) && q.y < lowerLidY(q.x);
  const double eyeball = open ? overprint(eyeballInk(q), caruncleInk(q)) : 0.0;
  return overprint(overprint(eyeball, lidMarginInk(q)), shading);
}

// --- Glory ---------------------------------------------------------------------------------
// How far outside the eye's halo a point is: 0 inside the halo, 1 well clear of it.
double haloClearance(Point p) {
  const Point q = eyeFrame().local(p);
  const double rx = kEyeHalfWidth + kHaloMarginX;
  const double ry = (q.y < 0.0 ? kUpperLidHeight + kLidFoldDepth : kLowerLidHeight) + kHaloMarginY;
  const double reach = std::hypot(q.x / rx, q.y / ry);
  return smoothstep(0.92, 1.3, reach);
}

// Where a point falls among the rays: the distance in pixels from the nearest ray's edge
// (positive inside the ray), and how strongly that ray still shines at this radius.
struct RayPosition {
  double depthInRay;
  double strength;
};

RayPosition rayPosition(Point q) {
  const double radius = length(q);
  const double sector = std::atan2(q.y, q.x) * kRayCount / (2.0 * kPi) + 0.5;
  const double index = std::floor(sector);
  const double fromAxis = std::abs(sector - index - 0.5);     // in sectors
  const double sectorWidth = 2.0 * kPi * radius / kRayCount;  // in pixels at this radius
  const bool isLong = static_cast<long>(index) % 2 == 0;
  const double strength =
      isLong ? 1.0 : 1.0 - smoothstep(0.6 * kShortRayReach, kShortRayReach, radius);
  return {(kRayHalfWidth - fromAxis) * sectorWidth, strength};
}

double gloryInk(Point p) {
  const double depth = emblemTriangle().depth(p);
  if (depth < kGloryStart - 1.0) return 0.0;
  const Point q = eyeFrame().local(p);
  const double radius = length(q);
  const RayPosition ray = rayPosition(q);
  const double inRay = ray.strength * band(ray.depthInRay, 0.0, 1e9);

  const double ramp = smoothstep(kGloryRampStart, kGloryRampEnd, radius);
  double tone = kGloryInnerTone + (kGloryOuterTone - kGloryInnerTone) * ramp;
  tone += kFrameShadeTone * (1.0 - smoothstep(kGloryStart, kGloryStart + kFrameShadeReach, depth));
  tone *= 1.0 - (1.0 - kLightRayTone) * inRay;
  const auto phase = [](Point s) { return length(eyeFrame().local(s)) / kRingPeriod; };
  const double rings = engrave(phase, p, tone);
  const double rayEdge =
      ray.strength * band(ray.depthInRay, -0.5 * kRayEdgeWeight, 0.5 * kRayEdgeWeight);
  const double clearance = haloClearance(p);
  const double inside = band(depth, kGloryStart, 1e9);
  return inside * clearance * overprint(rings, rayEdge * clearance);
}

// --- Lashes --------------------------------------------------------------------------------
// Lashes are tapered curved strokes, filled as polygons on the fine grid.
struct Lash {
  Point root;
  Point direction;  // unit
  double length;
  double curl;       // radians the lash turns by its tip
  double rootWidth;  // pixels
};

Point rotate(Point v, double radians) {
  const double c = std::cos(radians);
  const double s = std::sin(radians);
  return {c * v.x - s * v.y, s * v.x + c * v.y};
}

double unitUniform(std::mt19937& generator) {
  return static_cast<double>(generator() >> 8) / static_cast<double>(1u << 24);
}

// Outward normal of a lid curve y = f(x), pointing to the side given by `upwards`.
template <typename Curve>
Point lidNormal(const Curve& curve, double x, bool upwards) {
  const double slope = (curve(x + 0.5) - curve(x - 0.5));
  const Point normal = (1.0 / std::hypot(slope, 1.0)) * Point{slope, -1.0};
  return upwards ? normal : -1.0 * normal;
}

std::vector<Lash> makeLashes() {
  std::mt19937 generator(kLashSeed);
  std::vector<Lash> lashes;
  const auto jitter = [&](double amount) { return amount * (2.0 * unitUniform(generator) - 1.0); };
  for (int i = 0; i < kUpperLashes; ++i) {
    const double t = -0.82 + 1.76 * i / (kUpperLashes - 1) + jitter(0.012);
    const double x = t * kEyeHalfWidth;
    const Point root{x, upperLidY(x) + 1.0};
    // Lashes splay outwards towards the corners and arch further the same way; they are longest
    // a little towards the outer corner and vary irregularly in length and angle.
    const double outward = t >= 0.0 ? 1.0 : -1.0;
    const Point direction = rotate(lidNormal(upperLidY, x, true), 0.85 * t + jitter(0.10));
    const double length =
        (19.0 + 21.0 * lidProfile(t - 0.3)) * (0.8 + 0.2 * unitUniform(generator));
    const double curl = outward * (0.55 + 0.6 * std::abs(t)) + jitter(0.12);
    lashes.push_back({root, direction, length, curl, 1.9});
  }
  for (int i = 0; i < kLowerLashes; ++i) {
    const double t = -0.50 + 1.38 * i / (kLowerLashes - 1) + jitter(0.012);
    const double x = t * kEyeHalfWidth;
    const Point root{x, lowerRimY(x) - 0.5};
    const Point direction = rotate(lidNormal(lowerLidY, x, false), -0.85 * t + jitter(0.06));
    const double length = (4.0 + 6.0 * lidProfile(t - 0.4)) * (1.0 + jitter(0.12));
    lashes.push_back({root, direction, length, -0.3 * t, 1.05});
  }
  return lashes;
}

// The lash as a closed outline: a gently curling spine whose width tapers to a point.
std::vector<cv::Point> lashPolygon(const Lash& lash, Point origin) {
  constexpr int kSegments = 14;
  constexpr int kSubpixelBits = 4;
  constexpr double kToFixed = kFine * (1 << kSubpixelBits);
  std::vector<Point> spine;
  std::vector<double> widths;
  Point position = lash.root;
  for (int i = 0; i <= kSegments; ++i) {
    const double s = static_cast<double>(i) / kSegments;
    spine.push_back(position);
    widths.push_back(lash.rootWidth * std::pow(1.0 - s, 1.2) + 0.05);
    const Point heading = rotate(lash.direction, lash.curl * s);
    position = position + (lash.length / kSegments) * heading;
  }
  std::vector<cv::Point> outline;
  const auto toFixed = [&](Point p) {
    const Point g = p + origin;
    return cv::Point(static_cast<int>(std::lround(g.x * kToFixed)),
                     static_cast<int>(std::lround(g.y * kToFixed)));
  };
  for (std::size_t i = 0; i < spine.size(); ++i) {
    const Point heading = spine[std::min(i + 1, spine.size() - 1)] - spine[i > 0 ? i - 1 : 0];
    const Point side = (0.5 * widths[i] / length(heading)) * Point{-heading.y, heading.x};
    outline.push_back(toFixed(spine[i] + side));
  }
  for (std::size_t i = spine.size(); i-- > 0;) {
    const Point heading = spine[std::min(i + 1, spine.size() - 1)] - spine[i > 0 ? i - 1 : 0];
    const Point side = (0.5 * widths[i] / length(heading)) * Point{-heading.y, heading.x};
    outline.push_back(toFixed(spine[i] - side));
  }
  return outline;
}

struct LashLayers {
  cv::Mat1b ink;       // lash coverage on the fine grid, 0..255
  cv::Mat1b clearing;  // the same, widened by the gap left around each lash
};

LashLayers renderLashes() {
  cv::Mat1b ink(kHeight * kFine, kWidth * kFine, uchar{0});
  for (const Lash& lash : makeLashes()) {
    const std::vector<std::vector<cv::Point>> polygon = {lashPolygon(lash, eyeFrame().centre)};
    // Fine-grid pixel centres sit at +0.5, while fillPoly puts integer coordinates at centres;
    // the offset (in 1/16ths, like the points) moves the polygon by that half pixel.
    cv::fillPoly(ink, polygon, cv::Scalar(255), cv::LINE_AA, 4, cv::Point(-8, -8));
  }
  const int gap = static_cast<int>(std::lround(kLashClearance * kFine));
  const cv::Mat kernel =
      cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(2 * gap + 1, 2 * gap + 1));
  cv::Mat1b clearing;
  cv::dilate(ink, clearing, kernel);
  return {ink, clearing};
}

// --- Composition ---------------------------------------------------------------------------
cv::Vec3d mix(const cv::Vec3d& under, const cv::Vec3d& ink, double coverage) {
  return under + coverage * (ink - under);
}

// Colour of one fine sample: paper, the glory plate over it, and the deep plate on top.
cv::Vec3d fineSampleColour(Point p, double lash, double clearing) {
  const cv::Vec3d colour = mix(kPaper, kGloryInk, gloryInk(p) * (1.0 - clearing));
  const double deep = overprint(overprint(frameInk(p), eyeInk(p, clearing)), lash);
  return mix(colour, kDeepInk, deep);
}

// The engraving inside the triangle, box-filtered from the fine grid; not yet cut to shape.
cv::Mat3d renderEngraving() {
  const LashLayers lashes = renderLashes();
  cv::Mat3d image(kHeight, kWidth);
  for (int row = 0; row < kHeight; ++row) {
    for (int column = 0; column < kWidth; ++column) {
      cv::Vec3d sum(0, 0, 0);
      for (int sy = 0; sy < kFine; ++sy) {
        for (int sx = 0; sx < kFine; ++sx) {
          const Point p{column + (sx + 0.5) * kFineStep, row + (sy + 0.5) * kFineStep};
          const int fineRow = row * kFine + sy;
          const int fineColumn = column * kFine + sx;
          sum += fineSampleColour(p, lashes.ink(fineRow, fineColumn) / 255.0,
                                  lashes.clearing(fineRow, fineColumn) / 255.0);
        }
      }
      image(row, column) = sum * (1.0 / (kFine * kFine));
    }
  }
  return image;
}

// Share of the pixel covered by the triangle shrunk so that any pixel whose centre lies outside
// the true triangle gets nothing. Each side moves in by half the pixel's extent across that
// side, which is exactly as far as a pixel square reaches past its own centre.
double rimCoverage(int column, int row) {
  const Triangle& triangle = emblemTriangle();
  std::array<double, 3> inset{};
  for (int i = 0; i < 3; ++i) {
    const Point n = triangle.edge(i).inward;
    inset[i] = 0.5 * (std::abs(n.x) + std::abs(n.y));
  }
  int hits = 0;
  for (int sy = 0; sy < kEdgeSamples; ++sy) {
    for (int sx = 0; sx < kEdgeSamples; ++sx) {
      const Point p{column + (sx + 0.5) / kEdgeSamples, row + (sy + 0.5) / kEdgeSamples};
      bool inside = true;
      for (int i = 0; i < 3; ++i) inside = inside && triangle.signedDistance(i, p) > inset[i];
      hits += inside ? 1 : 0;
    }
  }
  return static_cast<double>(hits) / (kEdgeSamples * kEdgeSamples);
}

// Lays the engraving onto white through the triangle, then pins down the two promises the
// picture makes: white outside the triangle, never white in its interior.
cv::Mat3b cutToTriangle(const cv::Mat3d& engraving) {
  const Triangle& triangle = emblemTriangle();
  cv::Mat3b picture(kHeight, kWidth);
  for (int row = 0; row < kHeight; ++row) {
    for (int column = 0; column < kWidth; ++column) {
      const double cover = rimCoverage(column, row);
      cv::Vec3d colour = mix(kWhite, engraving(row, column), cover);
      // The shrunken triangle already keeps both promises; these two lines make sure that no
      // rounding anywhere can break them.
      const Point centre{column + 0.5, row + 0.5};
      if (triangle.depth(centre) < 0.0) colour = kWhite;
      if (cover >= 1.0) {
        for (int c = 0; c < 3; ++c) colour[c] = std::min(colour[c], kPaper[c]);
      }
      for (int c = 0; c < 3; ++c) {
        picture(row, column)[c] = static_cast<uchar>(std::clamp(std::lround(colour[c]), 0L, 255L));
      }
    }
  }
  return picture;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: " << argv[0] << " OUTPUT.png\n";
    return 2;
  }
  const cv::Mat3b picture = cutToTriangle(renderEngraving());
  if (!cv::imwrite(argv[1], picture)) {
    std::cerr << "cannot write " << argv[1] << "\n";
    return 1;
  }
  return 0;
}
