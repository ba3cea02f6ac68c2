// Level-volume tables of lakes and the abstraction amounts.
#include "routing/reservoirkernels.h"

#include <algorithm>
#include <cmath>

namespace routing {

// Each band's step count is its height over its spacing, cut to an integer, with the bands taken
// from the top down. The final +1 adds the bottom entry. For example, g = 0.005 m gives c1 = 0,
// which is raised to 1, so there are two entries: top and bottom.
bool BuildLevelVolumeTable(const std::vector<double>& elevations, const std::vector<double>& tops,
                           double cellsize, LevelVolumeTable* table) {
  if (elevations.empty() || elevations.size() != tops.size()) return false;
  double bottom = elevations[0];
  double top = tops[0];
  for (size_t c = 1; c < elevations.size(); ++c) {
    bottom = std::min(bottom, elevations[c]);
    top = std::max(top, tops[c]);
  }
  const double g = top - bottom;
  if (!(g > 0.0)) return false;
  int64_t c1 = g >= 4.0 ? 400 : static_cast<int64_t>(g / 0.01);
  if (c1 == 0) c1 = 1;
  const int64_t c2 = g >= 14.0 ? 500 : (g >= 4.0 ? static_cast<int64_t>((g - 4.0) / 0.02) : 0);
  // The coarsest band rounds up so that its steps reach down to the bottom. The other bands
  // truncate, and the bottom entry closes the gap that is left.
  const int64_t c3 = g >= 14.0 ? static_cast<int64_t>(std::ceil((g - 14.0) / 0.05)) : 0;
  const int64_t size = c1 + c2 + c3 + 1;
  table->levels.assign(size, 0.0);
  table->volumes.assign(size, 0.0);
  for (int64_t i = 0; i < c1; ++i) table->levels[i] = top - 0.01 * static_cast<double>(i);
  for (int64_t i = 0; i < c2; ++i) table->levels[c1 + i] = top - 4.0 - 0.02 * static_cast<double>(i);
  for (int64_t i = 0; i < c3; ++i) {
    table->levels[c1 + c2 + i] = top - 14.0 - 0.05 * static_cast<double>(i);
  }
  // The last level is set to the bottom exactly. Its volume stays 0 from assign because the volume
  // loop stops before it.
  table->levels[size - 1] = bottom;
  const double area = cellsize * cellsize;
  for (int64_t i = 0; i + 1 < size; ++i) {
    double v = 0.0;
    for (const double z : elevations) {
      // Only cells lying below the level hold water, each to the depth level − z. For example,
      // with cellsize 100 and cells at 10 and 12, level 13 gives 10000·(3 + 1) = 40000 m3.
      if (z < table->levels[i]) v += area * (table->levels[i] - z);
    }
    table->volumes[i] = v;
  }
  return true;
}

// The code looks for the first entry j at or below x, with k = j − 1. With xs {10, 8, 6} and x = 7
// it takes j = 2 and k = 1, which is the midpoint of ys[1] and ys[2]. An x above 8 uses segment
// 0–1, and an x below 6 stops at the last segment. An empty table gives 0.
double InterpolateDescending(const std::vector<double>& xs, const std::vector<double>& ys,
                             double x) {
  const size_t n = xs.size();
  if (n < 2) return n == 1 ? ys[0] : 0.0;
  size_t k = 0;
  size_t j = 1;
  if (xs[1] > x && n > 2) {
    j = 2;
    while (xs[j] > x && j < n - 1) ++j;
    k = j - 1;
  }
  return ((x - xs[j]) * ys[k] + (xs[k] - x) * ys[j]) / (xs[k] - xs[j]);
}

// The share is taken from the flow q above qmin, not from a = q − t. If the share would leave less
// than qmin, only a − qmin is taken. With q = 10, qmin = 5 and fraction 0.5: t = 2 gives 2.5, and
// t = 4 gives 1.
double ShareAboveMinimum(double q, double t, double qmin, double fraction, double qmax) {
  const double a = q - t;
  double candidate = 0.0;
  if (a >= qmin) {
    const double x = fraction * (q - qmin);
    candidate = a - x < qmin ? std::max(0.0, a - qmin) : std::max(0.0, x);
  }
  return std::min(qmax, candidate);
}

double LimitedAbstraction(double q, double t, double v) {
  return std::max(0.0, std::min(q - t, v));
}

// Abstractions are served in index order, each from what the earlier ones left. For example,
// volume 100, inflow 50 and requests {120, 60} give 120 and 30, with a release of 0.
double SettleReservoirStep(double* volume, double inflowVolume, double* abstractions,
                           int32_t count, double release, double stepSeconds) {
  double v = *volume + inflowVolume;
  for (int32_t k = 0; k < count; ++k) {
    abstractions[k] = std::min(std::max(abstractions[k], 0.0), std::max(v, 0.0));
    v -= abstractions[k];
  }
  v = std::max(v, 0.0);
  double q = std::max(release, 0.0);
  if (q * stepSeconds > v) q = v / stepSeconds;
  *volume = std::max(0.0, v - q * stepSeconds);
  return q;
}

}  // namespace routing
