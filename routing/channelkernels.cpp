// Channel hydraulics of the routing: velocity iteration, table rows,
// sub-channel count and table lookup.
#include "routing/channelkernels.h"

#include <algorithm>
#include <cmath>

namespace routing {

double ManningVelocity(double discharge, double width, double* depth, double* radius,
                       double velocity, double strickler, double rootSlope, double tolerance,
                       int32_t iterations) {
  double v = velocity;
  for (int32_t i = 0; i < iterations; ++i) {
    const double previous = v;
    const double section = v > 0.0 ? discharge / v : 0.0;
    *depth = section / width;
    const double perimeter = 2.0 * *depth + width;
    if (perimeter > 0.0) {
      *radius = section / perimeter;
      v = *radius > 0.0 ? std::pow(*radius, kManningExponent) * strickler * rootSlope : 0.0;
    } else {
      *radius = 0.0;
      v = 0.0;
    }
    if (std::abs(v - previous) <= tolerance) break;
  }
  return v;
}

TableRow ComputeTableRow(const ChannelSection& s, double q, double timeStep, double* velocity) {
  TableRow row;
  row.q = q;
  row.qmm = q * 0.0036 * timeStep / 60.0;
  row.Q = q / 1000.0 * s.area;

  double mainQ = row.Q;
  double floodQ = 0.0;
  // A row after one without flow in the main channel starts afresh: from a
  // velocity of 0 the iteration finds no section.
  const double start = *velocity > 0.0 ? *velocity : 1.0;
  double v = ManningVelocity(mainQ, s.width, &row.dm, &row.rm, start, s.strickler, s.rootSlope,
                             kVelocityTolerance, kIterationLimit);
  double vf = 0.0;
  if (row.dm > s.bankDepth) {
    vf = v;
    for (int32_t pass = 1; pass <= kIterationLimit; ++pass) {
      // Aim at the mean of the two water levels and move the discharge of
      // the layer between them, limited by what either side can carry.
      const double level = (row.df + row.dm + s.bankDepth) / 2.0;
      row.df = level - s.bankDepth;
      const double layer = std::abs(level - row.dm);
      // Never more than the giving part carries: a velocity iterated only to
      // its tolerance can make the layer's discharge exceed it, and a
      // negative discharge has no velocity at all.
      const double moved = std::min(s.width * layer * v, layer * s.floodWidth * vf);
      if (level >= row.dm) {
        const double taken = std::min(moved, floodQ);
        mainQ += taken;
        floodQ -= taken;
      } else {
        const double taken = std::min(moved, mainQ);
        mainQ -= taken;
        floodQ += taken;
      }
      v = ManningVelocity(mainQ, s.width, &row.dm, &row.rm, v, s.strickler, s.rootSlope,
                          kVelocityTolerance, kIterationLimit);
      vf = ManningVelocity(floodQ, s.floodWidth, &row.df, &row.rf, vf, s.floodStrickler,
                           s.rootSlope, kVelocityTolerance, kIterationLimit);
      if (std::abs(row.dm - row.df - s.bankDepth) <= kLevelTolerance) break;
    }
  }
  const double total = mainQ + floodQ;
  row.vm = v;
  row.vf = vf;
  row.floodShare = floodQ / total;
  row.v = floodQ / total * vf + mainQ / total * v;
  row.t = s.length / row.v / 3600.0;
  *velocity = v;
  return row;
}

int32_t SubChannelCount(double tFirst, double tLast, double timeStep) {
  const double step = timeStep / 60.0;
  if (!(tFirst > tLast + step)) return 1;
  // The spread per sub-channel falls as 1/P: start close below the answer
  // instead of counting up from 2 through a long channel's thousands.
  const double estimate = std::min((tFirst - tLast) / step - 1.0, 2.0e9);
  int32_t p = std::max<int32_t>(2, static_cast<int32_t>(estimate));
  while (p > 2 && !(tFirst / (p - 1) > tLast / (p - 1) + step)) --p;
  while (tFirst / p > tLast / p + step) ++p;
  return p;
}

int32_t FindTableInterval(double mm, double timeStep, double qmin, double dlog,
                          int32_t lastRow) {
  if (!(dlog > 0.0)) return 1;
  const double q = std::max(mm * 16666.668 / timeStep, 1e-7);
  const double row = std::ceil(std::log(q / qmin) / dlog);
  // Compared as doubles: a flow far above qmax (or no number) never becomes
  // an int out of range.
  if (!(row >= 1.0)) return 1;
  if (row >= static_cast<double>(lastRow)) return lastRow;
  return static_cast<int32_t>(row);
}

}  // namespace routing
