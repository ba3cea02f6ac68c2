// Reservoir, lake and abstraction arithmetic over plain doubles: the
// level-volume table of a lake built from its cells, the lookups in it, and
// the amount an abstraction takes from a river in one step.
//
// Levels in m a.s.l., volumes in m3, cell sizes in m, flows and amounts in mm
// per step unless named otherwise.
#pragma once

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

}  // namespace routing
