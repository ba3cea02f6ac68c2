// Kernels of the interception storage of one vegetation layer over plain
// doubles: the capacity, the filling by the covered share of the incoming
// water with overflow, the evaporation within the demand, and the tracer
// bookkeeping of a single-layer cell.
//
// Units: water in mm per step; coverage 0..1; leaf area index in m2/m2.
// Water balance of a layer: P = T + (S_after - S_before) + E, with P the
// water arriving, T the throughfall (the uncovered share plus any overflow)
// and E the evaporation.
#pragma once

#include <algorithm>
#include <cstdint>

#include "app/tracerkernels.h"

namespace interception {

// Storage capacity (mm) of a layer: the land use's capacity per unit of
// leaf area when it gives one (0 or above), else the module's.
inline double Capacity(double landuseCapacity, double lai, double capacityPerLai) {
  return landuseCapacity >= 0.0 ? landuseCapacity * lai : lai * capacityPerLai;
}

// Storage above the capacity overflows: cuts s to the capacity and returns
// the overflow (0 when s fits).
inline double Overflow(double capacity, double& s) {
  if (!(s > capacity)) return 0.0;
  const double o = s - capacity;
  s = capacity;
  return o;
}

// The covered share v of the input p enters the storage s, the rest falls
// through, and storage above the capacity overflows into the throughfall.
// Returns the throughfall.
inline double Fill(double p, double v, double capacity, double& s) {
  const double t = (1.0 - v) * p;
  s += v * p;
  return t + Overflow(capacity, s);
}

// Whether the method evaporates within the potential transpiration (1, 11)
// or within the potential interception evaporation (2, 12).
inline bool EvaporatesWithinTranspiration(int32_t method) { return method == 1 || method == 11; }
inline bool EvaporatesWithinInterception(int32_t method) { return method == 2 || method == 12; }

// Evaporation from the storage s within the demand of the method: the
// potential transpiration pt (methods 1 and 11) or the potential
// interception evaporation `demand` (2 and 12); other methods evaporate
// nothing. Lowers s and pt; returns E. `fromTranspiration` gets the amount
// taken off pt, which the cell total loses as well.
inline double Evaporate(int32_t method, double demand, double& s, double& pt,
                        double& fromTranspiration) {
  fromTranspiration = 0.0;
  double e = 0.0;
  if (EvaporatesWithinTranspiration(method)) {
    if (s <= pt) {
      e = s;
      pt -= s;
      s = 0.0;
    } else {
      e = pt;
      pt = 0.0;
      s -= e;
    }
    fromTranspiration = e;
  } else if (EvaporatesWithinInterception(method)) {
    e = s <= demand ? s : demand;
    const double m = std::min(pt, e);
    pt -= m;
    s -= e;
    fromTranspiration = m;
  }
  return e;
}

// One tracer of a single-layer cell. An evaporating tracer stays behind
// when water evaporates, so cs is a concentration of the stored water; for
// any other tracer cs is the amount stored (concentration x mm).
struct TracerCell {
  double cs;  // storage
  double cf;  // flux concentration of the throughfall
};

// The input water v p at concentration ci enters the storage s (before the
// water is added); the uncovered throughfall t carries ci.
inline void TracerInflow(TracerCell& x, bool evaporating, double ci, double s, double v,
                         double p, double t) {
  if (evaporating) {
    x.cf = ci;
    x.cs = tracer::MixConcentration(x.cs, ci, s, v * p);
  } else {
    x.cf = t * ci;
    x.cs += ci * v * p;
  }
}

// The overflow o of the storage s (after the input, before the cut to the
// capacity) carries stored tracer into the throughfall t (before the
// overflow joins it). A non-evaporating tracer moves its share of the
// amount, at most maxConc per mm.
inline void TracerOverflow(TracerCell& x, bool evaporating, double maxConc, double s, double o,
                           double t) {
  if (evaporating) {
    x.cf = tracer::MixConcentration(x.cs, x.cf, o, t);
  } else {
    const double share = s > 0.0 ? x.cs * o / s : 0.0;
    const double m = std::min(o * maxConc, share);
    x.cs -= m;
    x.cf += m;
  }
}

// A non-evaporating tracer's throughfall amount back to a concentration
// of the throughfall t.
inline double FluxConcentration(double amount, double t) { return t > 0.0 ? amount / t : 0.0; }

}  // namespace interception
