// Dynamic phenology and the daily vegetation rhythm, as kernels over plain
// values: the forcing and chilling units of a day, the drought factor, the
// rules that advance a cell's phenology by one day, the per-cell fix-point
// days that the start of the vegetation and the leaf fall move, and the
// rescaling of the conceptual soil model's root zone when the roots change.
// The daily vegetation update (tables/vegetationupdate*.cpp) calls them for
// every cell and land-use layer; each call touches only the values it is
// given.
//
// Forcing: the sigmoid function of temperature of the phenology models
// (Hänninen 1990; reviewed by Chuine 2000), 28.4 / (1 + exp(-0.185 (T - Tb -
// 18.4))) units per day above the base temperature Tb: half its maximum,
// 14.2, at Tb + 18.4. Chilling: the triangular function (Chuine 2000), one
// unit at the optimum and none at or beyond the two offsets. Temperatures in
// degrees Celsius; days are Julian days 1..366.
#pragma once

#include <cstdint>

struct LanduseRecord;

namespace phenology {

// Forcing units of a day with mean temperature t over base temperature
// `base`; 0 at or below it.
double SigmoidForcing(double t, double base);
// Chilling units of a day: 0 at or below `lower` and at or above `upper`,
// rising linearly to 1 at `optimum` and falling linearly beyond it.
double TriangularChilling(double t, double lower, double optimum, double upper);
// Drought factor of the forcing: (theta - hReduDry) / (150 - hReduDry) where
// the root-zone moisture theta is known and at least hReduDry, else 0 (also
// for hReduDry = 150, where the ratio has no meaning).
double DroughtFactor(bool known, double theta, double hReduDry);
// Forcing units counted with the drought factor g: f (1 + g s) when the
// stress factor s is above 0, else f.
double Stressed(double f, double g, double stressFactor);

// Per-cell fix-point days L[0..n] of a land use of n fix points (level 0
// holds the forcing threshold in force; levels past n and the missing value
// mark the end). The level that a start on day `day` takes: the first level
// from 1 on that is not a day already passed (a > L[l] > 0), level n at the
// latest.
int StartLevel(const double* days, int n, int day, double missing);
// Moves the start to day `day`: the start level becomes that day and the
// fix point after it (given in julDays as days after the start) follows.
void MoveStart(double* days, int n, int day, const int* julDays, double missing);
// Moves the leaf-fall fix point i (1..n) to day `day`: the fix point after
// it keeps its distance; earlier fix points that would lie after the new
// day, are unknown (negative) or out of order come one day before it.
void ShiftLeafFall(double* days, int n, int i, int day);

// One cell and land-use layer of the phenology: its grids' values (sums
// since the reset, start day, threshold), its fix-point days (null without
// start-time stacks), the cell's leaf-fall day and cold-day count (shared by
// the cell's layers) and the day's temperatures.
struct Cell {
  double& forcingSum;
  double& phenoStart;  // negative while the start is ahead
  double& chillingSum;
  double& threshold;
  double* days;  // L[0..n] or null
  double& leafFall;
  double& coldDays;
  double temperature;    // mean of the day
  double movingAverage;  // mean of the last seven days
};
// Advances the cell by day `day` with the rule of the record's method
// (DynamicPhenology_1 to _4 for methods 3 to 6; methods 4 and 6 use rule 1
// while the record has no chilling history). drought: the day's drought
// factor. Methods 1 and 2 leave the cell unchanged.
void AdvanceDay(const LanduseRecord& record, int day, double drought, double missing, Cell& cell);

// The conceptual soil model's root zone of one cell: relative soil storage
// SB, the inactive pool's capacity NIA and relative moisture SIA, and the
// saturated partition SSP.
struct RootZone {
  double soilStorage;
  double inactiveCapacity;
  double inactiveMoisture;
  double saturatedPartition;
};
// The root-zone capacity Y that the capacity x becomes when the roots of the
// deepest layer go from `oldDepth` to `newDepth`.
double RescaledCapacity(double x, double oldDepth, double newDepth);
// Carries the root zone from capacity x to y: a growing zone takes water
// from the inactive pool (beyond it, the new part counts as full); a
// shrinking one gives its share of the stored water to the pool. Returns
// false and changes nothing when x is not above 0.
bool RescaleRootZone(double x, double y, RootZone& zone);

// Whether the step stamped `hour` closes its day: the stamp plus the whole
// hours of min_to_int_end (hourShift, in hours) is a multiple of 24.
bool EndsVegetationDay(int64_t hour, double hourShift);
// Hours from 1 January of year 0 to the given date and hour (Gregorian
// calendar), for the time between two steps.
int64_t HoursSinceEpoch(int64_t year, int64_t month, int64_t day, int64_t hour);

}  // namespace phenology
