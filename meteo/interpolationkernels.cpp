// Per-cell interpolation kernels: inverse distance weighting, Thiessen with
// and without lapse rate, elevation regression, bilinear interpolation in a
// mesh cell, scenario day values; and the geometry the interpolator sets up
// once: the rotation into the anisotropy frame, station spacing, the
// orientation of a station mesh and the rectangle search of its neighbours.
#include "meteo/interpolationkernels.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

// One inverse-distance pass; Weight(d2) gives the weight of a valid station
// at squared distance d2 (0 already taken as 1). The loop has no branches,
// so that it runs in vector lanes: a station that does not weigh adds 0 x
// its value, which leaves the sum as it is.
template <bool Anisotropic, class Weight>
double IdwPass(int32_t n, const double* sx, const double* sy, const double* value,
               double* weights, double x, double y, double ratio, double validFloor,
               double missing, Weight weight) {
  double weightSum = 0.0;
  double weighted = 0.0;
#pragma omp simd reduction(+ : weightSum, weighted)
  for (int32_t k = 1; k <= n; ++k) {
    double dx = sx[k] - x;
    if constexpr (Anisotropic) dx *= ratio;
    const double dy = sy[k] - y;
    double d2 = dx * dx + dy * dy;
    d2 = d2 == 0.0 ? 1.0 : d2;
    const double v = value[k];
    const double w = v >= validFloor ? weight(d2) : 0.0;
    weights[k] = w;
    weightSum += w;
    weighted += w * v;
  }
  return weightSum == 0.0 ? missing : weighted / weightSum;
}

template <bool Anisotropic>
double Idw(int32_t n, const double* sx, const double* sy, const double* value, double* weights,
           double x, double y, const IdwSettings& s, double validFloor, double missing) {
  const double radius = s.maxDistance;
  if (s.code == 2000)  // 1/d^2 against the squared radius: no root, no power
    return IdwPass<Anisotropic>(n, sx, sy, value, weights, x, y, s.ratio, validFloor, missing,
                                [radius](double d2) { return d2 <= radius ? 1.0 / d2 : 0.0; });
  if (s.code == 1000)
    return IdwPass<Anisotropic>(n, sx, sy, value, weights, x, y, s.ratio, validFloor, missing,
                                [radius](double d2) {
                                  const double d = std::sqrt(d2);
                                  return d <= radius ? 1.0 / d : 0.0;
                                });
  const double p = s.power;
  return IdwPass<Anisotropic>(n, sx, sy, value, weights, x, y, s.ratio, validFloor, missing,
                              [radius, p](double d2) {
                                const double d = std::sqrt(d2);
                                return d <= radius ? std::pow(d, -p) : 0.0;
                              });
}

}  // namespace

double InverseDistance(int32_t n, const double* stationX, const double* stationY,
                       const double* value, double* weights, double x, double y,
                       const IdwSettings& s, double validFloor, double missing) {
  if (s.ratio < 1.0)
    return Idw<true>(n, stationX, stationY, value, weights, x, y, s, validFloor, missing);
  return Idw<false>(n, stationX, stationY, value, weights, x, y, s, validFloor, missing);
}

double NearestStation(int32_t n, const double* stationX, const double* stationY,
                      const double* value, double* distances, double x, double y,
                      double validFloor, double missing) {
  double best = 1e20;
  double result = missing;
  for (int32_t k = 1; k <= n; ++k) {
    if (!(value[k] >= validFloor)) continue;
    const double dx = stationX[k] - x;
    const double dy = stationY[k] - y;
    const double d2 = dx * dx + dy * dy;
    distances[k] = d2;
    if (d2 <= best) {  // equal distances: the later station
      best = d2;
      result = value[k];
    }
  }
  return result;
}

double NearestStationLapseRate(int32_t n, const double* stationX, const double* stationY,
                               const double* stationElevation, const double* value, double x,
                               double y, double z, const LapseRateSettings& s, double validFloor,
                               double missing) {
  double best = 1e20;
  int32_t nearest = 0;
  for (int32_t k = 1; k <= n; ++k) {
    if (!(value[k] >= validFloor)) continue;
    const double dx = stationX[k] - x;
    const double dy = stationY[k] - y;
    const double d2 = dx * dx + dy * dy;
    if (d2 < best) {  // equal distances: the earlier station
      best = d2;
      nearest = k;
    }
  }
  if (nearest == 0) return missing;
  const double v = value[nearest];
  const double e = stationElevation[nearest];
  const double h = s.inversionHeight;
  const double below = s.lapseRate;
  const double above = s.upperLapseRate;
  double result;
  if (h > -9998.0) {
    if (h >= e)  // station at or below the inversion
      result = z <= h ? v + (z - e) * below : v + (h - e) * below + (z - h) * above;
    else
      result = z > h ? v + (z - e) * above : v + (h - e) * above + (z - h) * below;
  } else {
    result = v + (z - e) * below;
  }
  // No precipitation at the station: none at any elevation.
  if (s.precipitationType && v == 0.0) result = 0.0;
  return result;
}

double RegressionValue(const RegressionCoefficients& r, double x, double y, double z,
                       double gridNodata, double validFloor, double missing) {
  if (r.intercept[1] < validFloor) return missing;
  // Elevations equal to h1 or h2 fall in the middle segment.
  int s;
  if (z > r.upperInversion)
    s = 3;
  else if (z < r.lowerInversion)
    s = 1;
  else
    s = 2;
  const double c0 = r.trend[0];
  if (c0 >= validFloor && x != gridNodata && y != gridNodata)
    return c0 + r.trend[1] * x + r.trend[2] * y + (r.intercept[s] - r.intercept[1]) +
           r.gradient[s] * z;
  return r.intercept[s] + r.gradient[s] * z;
}

double ScenarioDayValue(int64_t day, int64_t month, const double* months,
                        const int32_t* monthLength) {
  const double d = static_cast<double>(day);
  if (day > 15) {
    const double length = monthLength[month];
    const int64_t next = month == 12 ? 1 : month + 1;
    return (length - d + 15.0) / length * months[month] + (d - 15.0) / length * months[next];
  }
  const int64_t previous = month == 1 ? 12 : month - 1;
  const double length = monthLength[previous];
  return (16.0 - d) / length * months[previous] + (d + length - 16.0) / length * months[month];
}

void RotatePoint(double x, double y, double x0, double y0, double slope, double* xr,
                 double* yr) {
  const double dx = x - x0;
  const double dy = y - y0;
  const double r = std::sqrt(dx * dx + dy * dy);
  double theta;
  if (dx != 0.0)
    theta = std::atan2(dy, dx);
  else
    theta = dy > 0.0 ? 1.570796326795 : -1.570796326795;
  theta -= slope;
  *xr = r * std::cos(theta) + x0;
  *yr = r * std::sin(theta) + y0;
}

void MeanStationSpacing(int32_t n, const double* stationX, const double* stationY,
                        double* meanX, double* meanY) {
  double sumX = 0.0, sumY = 0.0;
  int32_t countX = 0, countY = 0;
  for (int32_t i = 1; i <= n; ++i) {
    double right = -9999.0;
    double above = -9999.0;
    for (int32_t j = 1; j <= n; ++j) {
      if (j == i) continue;
      const double dx = stationX[j] - stationX[i];
      const double dy = stationY[j] - stationY[i];
      const double d = std::sqrt(dx * dx + dy * dy);
      if (std::fabs(dy) > std::fabs(dx)) {
        if (dy > 0.0 && (d < above || above < -1000.0)) above = d;
      } else if (dx > 0.0 && (d < right || right < -1000.0)) {
        right = d;
      }
    }
    if (right > -1000.0) {
      sumX += right;
      ++countX;
    }
    if (above > -1000.0) {
      sumY += above;
      ++countY;
    }
  }
  *meanX = countX > 0 ? sumX / countX : -9999.0;
  *meanY = countY > 0 ? sumY / countY : -9999.0;
}

int32_t NearestStationNumber(int32_t n, const double* stationX, const double* stationY, double x,
                             double y) {
  int32_t nearest = 0;
  double best = 0.0;
  for (int32_t k = 1; k <= n; ++k) {
    const double dx = stationX[k] - x;
    const double dy = stationY[k] - y;
    const double d2 = dx * dx + dy * dy;
    if (nearest == 0 || d2 < best) {  // equal distances keep the lower number
      best = d2;
      nearest = k;
    }
  }
  return nearest;
}

StationBuckets::StationBuckets(int32_t n, const double* stationX, const double* stationY)
    : n_(n), x_(stationX), y_(stationY) {
  if (n < 1) return;
  double x1 = stationX[1], y1 = stationY[1];
  x0_ = x1;
  y0_ = y1;
  for (int32_t k = 2; k <= n; ++k) {
    x0_ = std::min(x0_, stationX[k]);
    y0_ = std::min(y0_, stationY[k]);
    x1 = std::max(x1, stationX[k]);
    y1 = std::max(y1, stationY[k]);
  }
  // About one station per bucket, and no more than 4n + 1 buckets along a
  // side however narrow the stations' extent.
  const double width = x1 - x0_, height = y1 - y0_;
  size_ = std::max(std::sqrt(width * height / n), std::max(width, height) / (4.0 * n));
  if (!(size_ > 0.0)) size_ = 1.0;  // all stations at one place
  columns_ = static_cast<int32_t>(width / size_) + 1;
  rows_ = static_cast<int32_t>(height / size_) + 1;
  std::vector<int32_t> bucket(static_cast<std::size_t>(n) + 1);
  start_.assign(static_cast<std::size_t>(columns_) * rows_ + 1, 0);
  for (int32_t k = 1; k <= n; ++k) {
    const auto i = std::min(static_cast<int32_t>((stationX[k] - x0_) / size_), columns_ - 1);
    const auto j = std::min(static_cast<int32_t>((stationY[k] - y0_) / size_), rows_ - 1);
    bucket[k] = j * columns_ + i;
    ++start_[bucket[k] + 1];
  }
  for (std::size_t b = 1; b < start_.size(); ++b) start_[b] += start_[b - 1];
  stations_.resize(static_cast<std::size_t>(n));
  std::vector<int32_t> fill(start_.begin(), start_.end() - 1);
  for (int32_t k = 1; k <= n; ++k) stations_[fill[bucket[k]]++] = k;
}

int32_t StationBuckets::Nearest(double x, double y) const {
  if (n_ < 1) return 0;
  const double fi = std::floor((x - x0_) / size_), fj = std::floor((y - y0_) / size_);
  if (!(std::isfinite(fi) && std::isfinite(fj))) return NearestStationNumber(n_, x_, y_, x, y);
  const auto bi = static_cast<int32_t>(std::clamp(fi, 0.0, columns_ - 1.0));
  const auto bj = static_cast<int32_t>(std::clamp(fj, 0.0, rows_ - 1.0));
  int32_t nearest = 0;
  double best = 0.0;
  auto visit = [&](int32_t i, int32_t j) {
    if (i < 0 || i >= columns_ || j < 0 || j >= rows_) return;
    const int32_t b = j * columns_ + i;
    for (int32_t at = start_[b]; at < start_[b + 1]; ++at) {
      const int32_t k = stations_[at];
      const double dx = x_[k] - x;
      const double dy = y_[k] - y;
      const double d2 = dx * dx + dy * dy;
      // Equal distances keep the lower number, as the search over all does.
      if (nearest == 0 || d2 < best || (d2 == best && k < nearest)) {
        best = d2;
        nearest = k;
      }
    }
  };
  // Rings of buckets around the point's bucket: a station in ring m lies
  // at least (m - 1) bucket sizes away, so once the best is nearer than
  // that for the next ring, no further station can win.
  const int32_t widest = std::max(columns_, rows_);
  for (int32_t m = 0; m <= widest; ++m) {
    if (m == 0) {
      visit(bi, bj);
    } else {
      for (int32_t i = bi - m; i <= bi + m; ++i) {
        visit(i, bj - m);
        visit(i, bj + m);
      }
      for (int32_t j = bj - m + 1; j <= bj + m - 1; ++j) {
        visit(bi - m, j);
        visit(bi + m, j);
      }
    }
    const double reach = m * size_;
    if (nearest != 0 && best < reach * reach) break;
  }
  return nearest;
}

MeshCell MakeMeshCell(const int32_t* corner, const double* stationX, const double* stationY) {
  MeshCell m;
  for (int k = 0; k < 4; ++k) m.corner[k] = corner[k];
  if (corner[0] == 0 || corner[1] == 0 || corner[2] == 0) return m;
  // Corner 2 (upper left) is the origin; x runs to corner 1, y to corner 3.
  m.x0 = stationX[corner[1]];
  m.y0 = stationY[corner[1]];
  const double width = stationX[corner[0]] - m.x0;
  const double height = stationY[corner[2]] - m.y0;
  if (width != 0.0 && height != 0.0) {
    m.toWidth = 1.0 / width;
    m.toHeight = 1.0 / height;
  }
  return m;
}

void MeshOrientation(int32_t n, const double* stationX, const double* stationY,
                     double* slopeDegrees, double* ratio) {
  constexpr double kHalfPi = 1.570796326795;
  constexpr double kPi = 3.14159265359;
  // Each station's nearest neighbour; a pair that chose each other counts
  // once, unless the other candidate lies clearly (1 %) farther away.
  std::vector<int32_t> neighbour(static_cast<std::size_t>(n) + 1, 0);
  for (int32_t i = 1; i <= n; ++i) {
    int32_t stored = 0, last = 0;
    double storedD2 = 0.0, lastD2 = 0.0;
    for (int32_t j = 1; j <= n; ++j) {
      if (j == i) continue;
      const double dx = stationX[j] - stationX[i];
      const double dy = stationY[j] - stationY[i];
      const double d2 = dx * dx + dy * dy;
      if (stored != 0 && !(d2 < storedD2)) continue;
      last = j;
      lastD2 = d2;
      if (neighbour[j] != i) {
        stored = j;
        storedD2 = d2;
      }
    }
    if (stored != 0 && storedD2 > 0.0 && storedD2 > 1.01 * lastD2) stored = last;
    neighbour[i] = stored;
  }
  // Directions folded into -90..90 degrees, counted in 10-degree sectors
  // centred on multiples of 10 (sector 0 from -5 to 5, modulo 180). A
  // station without a neighbour has no direction and counts nowhere.
  std::vector<double> direction(static_cast<std::size_t>(n) + 1, 0.0);
  std::vector<int32_t> sector(static_cast<std::size_t>(n) + 1, -1);
  double histogram[18] = {};
  for (int32_t i = 1; i <= n; ++i) {
    const int32_t j = neighbour[i];
    if (j == 0) continue;
    double a = std::atan2(stationY[j] - stationY[i], stationX[j] - stationX[i]);
    if (a > kHalfPi) a -= kPi;
    if (a < -kHalfPi) a += kPi;
    const double g = a * 180.0 / kPi;
    direction[i] = g;
    sector[i] = static_cast<int32_t>(
        std::trunc(std::fmod(std::trunc(std::fmod(g + 365.0, 360.0) / 10.0), 18.0)));
    histogram[sector[i]] += 1.0;
  }
  int32_t modal = 0;
  for (int32_t s = 1; s < 18; ++s)
    if (histogram[s] > histogram[modal]) modal = s;
  double sum = 0.0;
  int32_t count = 0;
  for (int32_t i = 1; i <= n; ++i) {
    if (sector[i] != modal) continue;
    double f = std::fmod(direction[i] + 360.0, 180.0);
    if (f > 5.0 && modal == 0) f -= 180.0;
    if (10.0 * modal - 5.0 <= f && f <= 10.0 * modal + 5.0) {
      sum += f;
      ++count;
    }
  }
  *slopeDegrees = 0.0;
  *ratio = 1.0;
  if (count == 0) return;
  double m = sum / count;
  if (m > 45.0) m -= 90.0;
  if (std::fabs(m) > 0.001) {
    *slopeDegrees = m;
    *ratio = 0.995;
  }
}

int32_t StationInRectangle(int32_t n, const double* stationX, const double* stationY, double x0,
                           double y0, double dxLow, double dxHigh, double dyLow, double dyHigh) {
  for (int32_t k = 1; k <= n; ++k)
    if (x0 + dxLow < stationX[k] && stationX[k] < x0 + dxHigh && y0 + dyLow < stationY[k] &&
        stationY[k] < y0 + dyHigh)
      return k;
  return 0;
}
