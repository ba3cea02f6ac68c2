// Channel hydraulics of the routing over plain doubles: the Manning-Strickler
// velocity of a rectangular section, one row of a channel's
// water-level/discharge table with the split between main channel and flood
// plains, the cutting of a channel into sub-channels, the table lookup, the
// unit conversions and the routing's mixing of concentrations.
//
// Sections are rectangles: the main channel of width b (m) up to its bank
// depth, above it the water spreads onto flood plains of total width bv.
// Velocities in m/s, discharges in m3/s, specific discharges q in l/s/km2,
// travel times in h, time steps in minutes.
//
// Two fixed choices shape every stored table and are kept: the Manning
// exponent is 0.66667 rather than 2/3, and the water depth of a section is
// the one of the velocity before the iteration's last update, so the depth
// lags the velocity by one iteration (within 0.6 % above 0.5 m/s).
#pragma once

#include <cstdint>

namespace routing {

// Exponent of the hydraulic radius in the Manning-Strickler law.
inline constexpr double kManningExponent = 0.66667;
// Convergence of the velocity iteration (m/s) and its limit of iterations;
// the same limit bounds the passes of the flood-plain split.
inline constexpr double kVelocityTolerance = 0.005;
inline constexpr int32_t kIterationLimit = 50;
// The flood-plain split stops when the two water levels agree this well (m).
inline constexpr double kLevelTolerance = 0.01;

// m3/s to mm per step over `area` km2 with a step of `dt` minutes.
inline double M3sToMm(double x, double area, double dt) { return x * 0.06 * dt / area; }
// mm per step to m3/s. The factor is the stored tables' 16.6666667, not
// 1000/60: a round trip gains 2e-9.
inline double MmToM3s(double x, double area, double dt) { return x * area * 16.6666667 / dt; }

// Concentration of two volumes mixed, each weighing with its absolute
// volume: a flow that a loss has made negative still carries its substance
// with its amount. 0 when neither volume holds water.
inline double MixByAbsoluteVolumes(double c1, double c2, double v1, double v2) {
  const double a1 = v1 < 0.0 ? -v1 : v1;
  const double a2 = v2 < 0.0 ? -v2 : v2;
  if (a1 + a2 == 0.0) return 0.0;
  return (c1 * a1 + c2 * a2) / (a1 + a2);
}

// One sub-interval of a sub-channel's retention: two linear storages in
// parallel, the main channel with factor kh = exp(-1/kh) and the flood
// plains with kv = exp(-1/kv), fed with the shares 1 - share and share of
// the inflow `in`. previousOut is the outflow of the same sub-interval one
// step before and previousPart the flood plains' part of it, so that each
// storage goes on from its own outflow: a share that changes from step to
// step moves no water from one storage to the other.
struct RetentionStep {
  double outflow;
  // The flood plains' part of the outflow, the next step's previousPart.
  double floodPart;
};
inline RetentionStep Retention(double kh, double kv, double previousPart, double share,
                               double in, double previousOut) {
  const double floodKept = kv * previousPart * previousOut;
  const double floodIn = (1.0 - kv) * share * in;
  const double out = kh * (1.0 - previousPart) * previousOut + (1.0 - kh) * (1.0 - share) * in +
                     floodKept + floodIn;
  // Storages with one constant act as one, whatever the split: they keep
  // the inflow's share, and with it the rounding they have always had. An
  // empty channel starts its next step from the share of its inflow.
  if (kh == kv || out == 0.0) return {out, share};
  const double flood = floodKept + floodIn;
  return {out, flood == 0.0 ? 0.0 : flood / out};
}

// Normal-flow velocity of discharge Q in a rectangle of width b by fixed-point
// iteration v <- R(Q / v)^0.66667 * M * sqrt(I), starting from `velocity`,
// until v changes by at most `tolerance` or `iterations` are done. Writes the
// depth (Q / v / b) and the hydraulic radius of the velocity before the last
// update; a section without positive radius has velocity 0.
double ManningVelocity(double discharge, double width, double* depth, double* radius,
                       double velocity, double strickler, double rootSlope, double tolerance,
                       int32_t iterations);

// What a table row needs of its channel (defaults already applied).
struct ChannelSection {
  double width = 0.1;           // b, main channel, m
  double floodWidth = 0.1;      // bv, flood plains together, m
  double bankDepth = 0.1;       // depth of the main channel, m
  double strickler = 1.0;       // M, main channel, m^(1/3)/s
  double floodStrickler = 1.0;  // Mv, flood plains
  double rootSlope = 0.0316;    // sqrt(I)
  double length = 1.0;          // m
  double area = 1e-6;           // catchment area of the channel, km2
};

struct TableRow {
  double q = 0.0;    // specific discharge, l/s/km2
  double qmm = 0.0;  // the same in mm per step
  double Q = 0.0;    // discharge, m3/s
  double v = 0.0;    // discharge-weighted mean velocity
  double vm = 0.0;   // main channel
  double vf = 0.0;   // flood plains
  double t = 0.0;    // travel time through the channel, h
  double rm = 0.0;   // hydraulic radii, m
  double rf = 0.0;
  double dm = 0.0;   // depth in the main channel, m
  double df = 0.0;   // depth on the flood plains, m
  double floodShare = 0.0;  // share of Q on the flood plains
};

// One table row for specific discharge q. `velocity` carries the main
// channel's velocity from the row computed before (rows are computed from
// the largest discharge down) and receives this row's. Above the bank the
// discharge is moved between main channel and flood plains until both water
// levels agree within kLevelTolerance or kIterationLimit passes are done.
TableRow ComputeTableRow(const ChannelSection& section, double q, double timeStep,
                         double* velocity);

// Number of sub-channels P: 1 when the travel times at qmin (tFirst) and qmax
// (tLast) differ by at most one step, else the first P >= 2 with
// tFirst / P <= tLast / P + step (h). Both times must be finite.
int32_t SubChannelCount(double tFirst, double tLast, double timeStep);

// Row 1..lastRow of a table for a flow of `mm` per step: the interval of
// ln(q / qmin) in steps of dlog, q in l/s/km2; row 1 at or below qmin and
// for every flow when dlog is not positive, lastRow above qmax.
int32_t FindTableInterval(double mm, double timeStep, double qmin, double dlog, int32_t lastRow);

}  // namespace routing
