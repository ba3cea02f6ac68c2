// Per-cell interpolation kernels: inverse distance weighting, Thiessen with
// and without lapse rate, elevation regression, scenario day values and the
// rotation into the anisotropy frame.
#include "meteo/interpolationkernels.h"

#include <cmath>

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
