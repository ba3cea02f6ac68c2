// Glacier physics as free functions over plain doubles: the melt of firn and
// ice once the snow on the glacier is gone, the firn stack that the melt
// empties from its top level down, the initial firn of a glacier cell, the
// glacier runoff reservoirs of a sub-basin and the glacier shares of the
// sub-basins.
//
// Units: water in mm per model step over the glacierized part of a cell
// (the reservoirs: mm over the glacierized area of the sub-basin), degrees
// Celsius, rates per day divided by the steps per day n. Degree-day melt
// after Hock (2003); the radiation-factor form (MF / n + a I) ΔT is Hock's
// (1999) model with I the global radiation of the step.
//
// The functions keep no state and take no lock: the snow cell loop calls
// them from many threads.
#pragma once

#include <cmath>
#include <cstdint>

#include "framework/types.h"

namespace glacier {

// Static methods 1, 2 read "ice_firn"; dynamic methods 11, 12, 13 read
// "GlacierizedCells" and keep a firn stack.
inline bool IsGlacierMethod(int32_t m) {
  return m == 1 || m == 2 || m == 11 || m == 12 || m == 13;
}
inline bool IsDynamicMethod(int32_t m) { return m > 10; }
// Methods 2, 12 and 13 melt with the radiation factors.
inline bool UsesRadiation(int32_t m) { return m == 2 || m == 12 || m == 13; }

// The glacier share of a cell from its "ice_firn" or "GlacierizedCells"
// value: below 0 (nodata) none, above 1 (the firn code 2 of the static
// methods) the whole cell.
inline double GlacierShare(double f) { return f < 0.0 ? 0.0 : (f > 1.0 ? 1.0 : f); }

// The glacier settings that the melt reads.
struct MeltParameters {
  int32_t method = 0;
  double T0 = 0.0;  // melt threshold (degrees Celsius)
  double DDFice = 0.0, DDFfirn = 0.0, DDFsnow = 0.0;  // mm / (degree day)
  double MF = 0.0;            // melt factor of the radiation form, mm / (degree day)
  double debrisScaling = 1.0;
  double stepsPerDay = 24.0;  // n
};

// The snow melt rate of methods 1, 2, 11, 12 on a cover whose total before
// the step's input is `totalBefore`: 0 unless T > T0 and the cover held
// snow, so that fresh snow on a bare cover does not melt in its own step.
// Asnow is the snow radiation factor of the day, I the radiation.
inline double SnowMeltRate(const MeltParameters& p, double T, double totalBefore, double Asnow,
                           double I) {
  if (!(T > p.T0) || !(totalBefore > 0.0)) return 0.0;
  const double dT = T - p.T0;
  if (p.method == 1 || p.method == 11) return dT * p.DDFsnow / p.stepsPerDay;
  return dT * (p.MF / p.stepsPerDay + Asnow * I);
}

// The firn and ice melt of a step, mm; each is 0 or more.
struct FirnIceMelt {
  double firn = 0.0;
  double ice = 0.0;
};

// Firn and ice melt of a glacier cell whose glacier part holds no snow at
// T > T0 (the caller tests both). `iceFirnCode` is the "ice_firn" value of
// the static methods (1 ice, 2 firn; any other value melts nothing);
// `hasFirn` tells the dynamic methods whether firn is left. fd is the
// debris factor, mg the snow melt of the glacier part in the step, which
// the melt of the step includes already.
inline FirnIceMelt MeltFirnAndIce(const MeltParameters& p, double T, double iceFirnCode,
                                  bool hasFirn, double fd, double mg, double Aice, double Asnow,
                                  double I) {
  FirnIceMelt out;
  const double dT = T - p.T0;
  const bool radiation = UsesRadiation(p.method);
  bool ice;
  if (IsDynamicMethod(p.method)) {
    ice = !hasFirn;
  } else if (iceFirnCode == 1.0) {
    ice = true;
  } else if (iceFirnCode == 2.0) {
    ice = false;
  } else {
    return out;
  }
  double x;
  if (ice)
    x = radiation ? dT * (p.MF / p.stepsPerDay + Aice * I) * fd * p.debrisScaling - mg
                  : dT * fd * p.debrisScaling * p.DDFice / p.stepsPerDay - mg;
  else
    x = radiation ? dT * (p.MF / p.stepsPerDay + Asnow * I) - mg
                  : dT * p.DDFfirn / p.stepsPerDay - mg;
  if (x > 0.0) (ice ? out.ice : out.firn) = x;
  return out;
}

// Takes the firn melt mu from levels 1..levels of a cell's firn stack,
// level 1 first (a missing level counts as empty and becomes 0 when it is
// reached), writes the new total into level 0 and returns the melt the
// stack could not give: that melt reaches the ice below.
inline double DrainFirnStack(double* stack, int32_t levels, double mu, double nodata) {
  for (int32_t j = 1; j <= levels; ++j) {
    if (stack[j] == nodata) stack[j] = 0.0;
    const double v = stack[j] - mu;
    if (v >= 0.0) {
      stack[j] = v;
      mu = 0.0;
      break;
    }
    stack[j] = 0.0;
    mu = -v;
  }
  double total = 0.0;
  for (int32_t j = 1; j <= levels; ++j)
    if (stack[j] != nodata) total += stack[j];
  stack[0] = total;
  return mu > 0.0 ? mu : 0.0;
}

// Water equivalent of every firn level of a glacier cell at the start:
// deltafirnper100m x (elevation - firn_base), at least 0. The gradient is
// applied per metre as the calibrated control files expect, despite its
// name.
inline double InitialFirnLevel(double elevation, double firnBase, double deltaFirn) {
  const double v = deltaFirn * (elevation - firnBase);
  return v > 0.0 ? v : 0.0;
}

// The three glacier runoff reservoirs of a sub-basin (ice, firn, snow),
// each a discrete linear reservoir whose recession factor c = exp(-1/k)
// the caller computes once per step. s is the glacierized share of the
// sub-basin and the inputs are mm over the sub-basin, so that the
// reservoirs hold mm over the glacier. Returns the glacier runoff in mm
// over the sub-basin, s x (Qice + Qfirn + Qsnow); a sub-basin without
// glacier area empties its reservoirs.
inline double GlacierReservoirStep(double Q[3], const double c[3], double s,
                                   const double input[3]) {
  if (!(s > 0.0)) {
    Q[0] = Q[1] = Q[2] = 0.0;
    return 0.0;
  }
  for (int k = 0; k < 3; ++k) Q[k] = Q[k] * c[k] + (1.0 - c[k]) * input[k] / s;
  return s * (Q[0] + Q[1] + Q[2]);
}

// Adds a cell's glacier fraction f to its sub-basin's entry: above 1 it
// counts as a whole glacier cell, below 0 (nodata) as a whole open cell.
inline void AddGlacierFraction(SubbasinGlacierEntry& e, double f) {
  if (f > 1.0) {
    e.hasGlacier = true;
    e.glacierShare += 1.0;
  } else if (f < 0.0) {
    e.freeShare += 1.0;
  } else {
    e.glacierShare += f;
    e.freeShare += 1.0 - f;
    if (f > 0.0) e.hasGlacier = true;
  }
}

}  // namespace glacier
