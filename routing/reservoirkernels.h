// Reservoir, lake and abstraction arithmetic over plain doubles: the
// level-volume table of a lake built from its cells, the lookups in it, and
// the amount an abstraction takes from a river in one step.
//
// Levels in m a.s.l., volumes in m3, cell sizes in m, flows and amounts in mm
// per step unless named otherwise.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

namespace routing {

// The level-volume table of a lake: levels descending from the lake top W,
// the last entry at the bottom B with volume 0. Spacing from the top down:
// 0.01 m over the first 4 m, 0.02 m over the next 10 m, 0.05 m below.
struct LevelVolumeTable {
  std::vector<double> levels;
  std::vector<double> volumes;
};

// Builds the table for lake cells of the given elevations and tops
// (elevation + largest ponding). Top and bottom start from the first cell,
// so lakes below sea level get their own range. False (table untouched) when
// there is no cell or the lake has no depth range (W = B), for which no level
// can be told from a volume.
bool BuildLevelVolumeTable(const std::vector<double>& elevations, const std::vector<double>& tops,
                           double cellsize, LevelVolumeTable* table);

// Linear interpolation in a table whose `xs` descend, extrapolated along its
// first or last segment; the level and volume lookups use it both ways round.
double InterpolateDescending(const std::vector<double>& xs, const std::vector<double>& ys,
                             double x);

// Modes 3 and 4: a share of the flow Q above the minimum qmin, with T taken
// already this step, at most qmax.
double ShareAboveMinimum(double q, double t, double qmin, double fraction, double qmax);

// Modes 5 to 7: the wanted value v, at most what the river still holds
// (Q - T), never below 0: an abstraction must not put water into the river.
double LimitedAbstraction(double q, double t, double v);

// Release of one step in m3/s from `subSteps` sub-steps of dTmin seconds: in
// each the inflow qin (m3/s) arrives, `release(F)` gives the rule release for
// the available volume F, then each abstraction k of a reservoir takes
// `rate(k, V)` m3/s. A release never exceeds what the volume holds and is
// never below 0; an abstraction takes at most what is left, so the volume
// stays at or above 0 once it was. `taken[k]` receives what abstraction k
// took in m3 over the step. No sub-step (dTmin above the step) releases 0.
template <class Release, class Rate>
double SubStepRelease(double volume, double qin, int64_t subSteps, double dTmin,
                      const Release& release, int32_t count, const Rate& rate, double* taken) {
  for (int32_t k = 0; k < count; ++k) taken[k] = 0.0;
  if (subSteps <= 0) return 0.0;
  double mean = 0.0;
  double v = volume;
  for (int64_t s = 0; s < subSteps; ++s) {
    const double f = v + qin * dTmin;
    double q = release(f);
    v = f - q * dTmin;
    if (v < 0.0) q += v / dTmin;
    if (q < 0.0) q = 0.0;
    v = f - q * dTmin;
    mean += q / static_cast<double>(subSteps);
    for (int32_t k = 0; k < count; ++k) {
      double a = rate(k, v) * dTmin;
      a = std::min(std::max(a, 0.0), std::max(v, 0.0));
      v -= a;
      taken[k] += a;
    }
  }
  return mean;
}

// Closes a reservoir's step: the abstractions (m3, cut to what the volume
// and the step's inflow hold, written back as taken) leave, the inflow
// volume arrives, and the release (m3/s over stepSeconds) is cut to what is
// left. Returns the release; *volume is the new volume, never below 0.
double SettleReservoirStep(double* volume, double inflowVolume, double* abstractions,
                           int32_t count, double release, double stepSeconds);

}  // namespace routing
