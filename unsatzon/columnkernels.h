// The arithmetic of one iteration of the column's water flow: Darcy flux
// between layers, hydraulic heads, the limit of an interface flux by the
// receiving layer's room and by the head gradient it creates, the
// redistribution of over-full and over-dried layers into their fluxes and
// the update of the water contents; plus the flux divergence and the
// neighbour limiter of the explicit soil-heat step.
//
// Finite differences of the Richards equation (Richards 1931) on the layer
// column of columnview.h: one head per layer, one flux per interface.
// Layer n keeps its head and its bottom flux is never computed: water
// leaves the column by baseflow, interflow, drains, the river and uptake,
// not by free drainage.
//
// The kernels allocate nothing, keep no state and take no lock; zero
// thicknesses or time steps must not be passed.
#pragma once

#include <bit>
#include <cstdint>

#include "unsatzon/columnsettings.h"
#include "unsatzon/columnview.h"

// Flux through the interface of an upper and a lower layer (Darcy 1856),
// positive upward, that is when the lower head is higher: the head
// difference over the distance of the two layer middles.
inline double DarcyFlux(double conductivity, double headUpper, double headLower,
                        double thicknessUpper, double thicknessLower) {
  return conductivity * (headUpper - headLower) / (-(thicknessUpper + thicknessLower) / 2.0);
}

// Hydraulic heads of layers top_layer + 1 down to the active depth (never
// layer n): the layer middle minus the mean suction of theta_start and
// theta_mean. The layer g holding the table takes the table height when the
// table lies within it; layers below it take g's head while that stands
// above their middle. Iteration 0 also sets suction_start.
void ComputeHeads(ColumnView& c, const ColumnHydraulics& h, int iteration);

// The flux q_down[k] (from layer k + 1 up into layer k) limited, with
// lateral_out[k], so that it neither fills layer k beyond saturation nor
// reverses the head gradient between the two layers: a cut by the room of
// layer k, then a bisection of q and lateral_out[k] together until the
// predicted heads are within 1 mm of each other, or for 51 halvings.
// Returns the new flux; lateral_out[k] may be scaled.
double LimitFluxToCapacity(ColumnView& c, const ColumnHydraulics& h, int k, double dt);

// The last suction looked up for one layer of one column, by the exact bits
// of the water content: the lower layer of an interface is the upper layer
// of the next, and where neither flux moves between the two limits the same
// content comes back, so the lookup is not repeated.
struct SuctionMemo {
  int layer = -1 << 30;  // no layer
  std::uint64_t theta = 0;
  double suction = 0.0;

  double Suction(const ColumnHydraulics& h, int k, double value) const {
    if (k == layer && std::bit_cast<std::uint64_t>(value) == theta) return suction;
    return h.Suction(k, value);
  }
  void Remember(int k, double value, double result) {
    layer = k;
    theta = std::bit_cast<std::uint64_t>(value);
    suction = result;
  }
};

// LimitFluxToCapacity with the memo of the interface above: looks the upper
// layer up there and leaves its lower layer's last lookup in it.
double LimitFluxToCapacity(ColumnView& c, const ColumnHydraulics& h, int k, double dt,
                           SuctionMemo& memo);

// LimitFluxToCapacity for q_down[k] of the interfaces first..last in turn,
// the soil surface (k = 0) aside; the same fluxes as the calls one by one.
void LimitColumnFluxes(ColumnView& c, const ColumnHydraulics& h, int first, int last, double dt);

// Passes from the active depth (three layers below the table, or deeper
// with the river) up to top_layer + 1 that move the excess of a layer the
// fluxes would over-fill into its fluxes (or let the river inflow absorb
// it), and the deficit of a layer they would dry below its residual content
// out of its outflows. Stops after the first pass that meets no such layer,
// at most maxPasses. Keeps river_in_total and river_out_total equal to the
// sums it lowers, and never drives lateral_out, river_in or river_out below
// 0. Writes theta_trial. Returns whether theta_trial holds, down to the
// active depth, the contents the fluxes give as they stand at the end (its
// last pass changed nothing), so that UpdateWaterContent may take them.
bool RedistributeExcessWater(ColumnView& c, const ColumnHydraulics& h, int maxPasses, double dt,
                             const ColumnSettings& s);

// New water contents from the fluxes (the mass balance of each layer over
// the internal step), clamped into [0, 1], and theta_mean: the mean of the
// old and new content on iterations 1 to 3, the running mean of the
// iterates from iteration 4 on (averagingCounter = iteration - 3).
// Returns the largest change; clampWater is the water the clamp added
// (negative: removed), m of water. With trialsCurrent (what
// RedistributeExcessWater returned, the fluxes untouched since) the new
// contents are taken from theta_trial, which holds the same sums.
double UpdateWaterContent(ColumnView& c, int iteration, double dt, int64_t& averagingCounter,
                          double& clampWater, bool trialsCurrent = false);

// out[k] = (flux[k] - flux[k-1]) * dt / (a[k] * b[k]) for k = top + 1..n.
void ComputeFluxDivergence(int top, int n, double* out, const double* flux, const double* a,
                           const double* b, int32_t dtSeconds);

// values[k] += increments[k] from k = n up to top + 1; with clamp, a value
// may not pass the neighbour the flux comes from (reference values; below
// layer n the lower boundary value, above the top layer the surface value,
// or the fallback when the surface value is -9999 or below).
void LimitLayerValues(int top, int n, double* values, const double* reference,
                      const double* increments, const double* flux, double lowerBoundary,
                      double surfaceFallback, double surfaceValue, bool clamp);
