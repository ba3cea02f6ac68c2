// Per-cell interpolation methods as free functions over plain doubles: the
// interpolator's row loop calls them for every cell, each can be tested and
// benchmarked alone. Station arrays are indexed from 1 (element 0 unused);
// a station value v is valid when v >= validFloor (-N), and `missing`
// (-N-1) is what a method returns when it cannot form a value.
#pragma once

#include <cstdint>
#include <vector>

// Settings of inverse distance weighting.
struct IdwSettings {
  int32_t code = 2000;        // floor(1000 x power): 1000 and 2000 avoid pow()
  double power = 2.0;         // p of d^-p
  double maxDistance = 0.0;   // search radius; squared when code is 2000
  double ratio = 1.0;         // b/a of the anisotropy ellipse (1: isotropic)
};

// Inverse distance weighting (Shepard 1968) at (x, y): the stations with a
// valid value within the radius weigh d^-p, a distance of 0 counting as 1.
// Leaves each station's weight in weights[k]. With ratio below 1 the x
// offsets are scaled by it (coordinates then in the rotated frame).
// Returns `missing` when no station weighs.
double InverseDistance(int32_t n, const double* stationX, const double* stationY,
                       const double* value, double* weights, double x, double y,
                       const IdwSettings& s, double validFloor, double missing);

// Thiessen: the value of the nearest valid station; equal distances go to
// the later station. Leaves squared distances in distances[k] (valid
// stations only).
double NearestStation(int32_t n, const double* stationX, const double* stationY,
                      const double* value, double* distances, double x, double y,
                      double validFloor, double missing);

// Lapse-rate settings of Thiessen with elevation (method 12).
struct LapseRateSettings {
  double lapseRate = 0.0;        // per m below (or without) the inversion
  double inversionHeight = -9999.0;  // -9999: no inversion
  double upperLapseRate = -9999.0;   // per m above the inversion
  bool precipitationType = false;    // a station value of exactly 0 stays 0
};

// The nearest valid station (equal distances go to the earlier station),
// its value moved from its altitude to the elevation z by the lapse rates.
double NearestStationLapseRate(int32_t n, const double* stationX, const double* stationY,
                               const double* stationElevation, const double* value, double x,
                               double y, double z, const LapseRateSettings& s, double validFloor,
                               double missing);

// Elevation regression of one region: a + b x z in three segments split at
// h1 and h2, with an optional horizontal trend c0 + cx x + cy y that takes
// the place of the intercept of segment 1. Indices 1..3 used.
struct RegressionCoefficients {
  double intercept[4] = {};
  double gradient[4] = {};
  double lowerInversion = 0.0;  // h1
  double upperInversion = 0.0;  // h2
  double trend[3] = {};         // c0, cx, cy
};

// Value at (x, y, z); `missing` when a1 is missing. x or y equal to
// gridNodata drop the trend.
double RegressionValue(const RegressionCoefficients& r, double x, double y, double z,
                       double gridNodata, double validFloor, double missing);

// Result limits: a value below lowerLimit becomes replacementBelow, one
// above upperLimit becomes replacementAbove.
struct ResultLimits {
  double scalingFactor = 1.0;
  double lowerLimit = 0.0;
  double replacementBelow = 0.0;
  double upperLimit = 0.0;
  double replacementAbove = 0.0;
};

// Scaling and limits, in this order (the first two steps of the
// post-processing of every computed cell).
inline double ScaleAndLimit(double v, const ResultLimits& l) {
  v *= l.scalingFactor;
  if (l.lowerLimit > v)
    v = l.replacementBelow;
  else if (v > l.upperLimit)
    v = l.replacementAbove;
  return v;
}

// The scenario value of day d of month m from twelve monthly values that
// stand for the middle of their months (months[1..12], monthLength[1..12]),
// linear in between.
double ScenarioDayValue(int64_t day, int64_t month, const double* months,
                        const int32_t* monthLength);

// Rotation of (x, y) about (x0, y0) by -slope radians (into the frame of the
// anisotropy ellipse).
void RotatePoint(double x, double y, double x0, double y0, double slope, double* xr, double* yr);

// Mean distance from each station to its nearest station to the right and
// above (rotated coordinates), -9999 when there is none.
void MeanStationSpacing(int32_t n, const double* stationX, const double* stationY,
                        double* meanX, double* meanY);

// The number of the station nearest to (x, y); equal distances keep the
// lower number, and station values play no part. 0 when n is 0.
int32_t NearestStationNumber(int32_t n, const double* stationX, const double* stationY, double x,
                             double y);

// The nearest station of many points, found through buckets of stations
// instead of a search over all of them: the same station as
// NearestStationNumber, equal distances included. The coordinate arrays
// (1..n) must stay in place.
class StationBuckets {
 public:
  StationBuckets(int32_t n, const double* stationX, const double* stationY);
  int32_t Nearest(double x, double y) const;

 private:
  int32_t n_;
  const double* x_;
  const double* y_;
  double x0_ = 0.0, y0_ = 0.0, size_ = 1.0;
  int32_t columns_ = 1, rows_ = 1;
  // Stations of bucket b: stations_[start_[b] .. start_[b + 1]).
  std::vector<int32_t> start_, stations_;
};

// A cell of the station mesh: its four corner stations, upper right,
// upper left, lower left and lower right (0: none), and what bilinear
// interpolation in it needs of their places: the upper left corner, and 1
// over the width (to the upper right corner) and over the height (to the
// lower left corner), 0 for a cell without width or height.
struct MeshCell {
  int32_t corner[4] = {};
  double x0 = 0.0, y0 = 0.0;
  double toWidth = 0.0, toHeight = 0.0;
};
MeshCell MakeMeshCell(const int32_t* corner, const double* stationX, const double* stationY);

// Bilinear interpolation at (x, y) in a mesh cell. A corner whose value is
// not valid counts as none; four times the same station give its value.
// False, with *result untouched, when a corner is missing or the cell has
// no width or height: the caller then falls back to inverse distance.
inline bool BilinearInMeshCell(const MeshCell& m, const double* value, double validFloor, double x,
                               double y, double* result) {
  int32_t c[4];
  for (int k = 0; k < 4; ++k)
    c[k] = m.corner[k] != 0 && value[m.corner[k]] >= validFloor ? m.corner[k] : 0;
  if (c[0] != 0 && c[0] == c[1] && c[0] == c[2] && c[0] == c[3]) {
    *result = value[c[0]];
    return true;
  }
  if (c[0] == 0 || c[1] == 0 || c[2] == 0 || c[3] == 0) return false;
  if (m.toWidth == 0.0 || m.toHeight == 0.0) return false;
  const double tx = (x - m.x0) * m.toWidth;
  const double ty = (y - m.y0) * m.toHeight;
  *result = (1.0 - tx) * (1.0 - ty) * value[c[1]] + tx * (1.0 - ty) * value[c[0]] +
            (1.0 - tx) * ty * value[c[2]] + tx * ty * value[c[3]];
  return true;
}

// A value formed of two parts, first + second x z (methods 6 and 8:
// gradients and residuals); `missing` when either part is not valid.
inline double CombineParts(double first, double second, double z, double validFloor,
                           double missing) {
  if (first < validFloor || second < validFloor) return missing;
  return first + second * z;
}

// Orientation of a station mesh from each station's nearest neighbour: the
// mean direction of the most frequent 10-degree sector of neighbour
// directions, brought into -45..45 degrees. A rotated mesh gives that
// slope and the ratio 0.995 (a slight anisotropy for the inverse-distance
// fallback); an axis-parallel one, or no neighbour at all, slope 0 and
// ratio 1. Stations 1..n in unrotated coordinates.
void MeshOrientation(int32_t n, const double* stationX, const double* stationY,
                     double* slopeDegrees, double* ratio);

// The first station k (1..n) with x0 + dxLow < x_k < x0 + dxHigh and
// y0 + dyLow < y_k < y0 + dyHigh, or 0.
int32_t StationInRectangle(int32_t n, const double* stationX, const double* stationY, double x0,
                           double y0, double dxLow, double dxHigh, double dyLow, double dyHigh);
