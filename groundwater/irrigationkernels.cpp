// The irrigation rules over plain values (see irrigationkernels.h).
#include "groundwater/irrigationkernels.h"

#include <algorithm>
#include <cmath>

#include "routing/routingtopology.h"
#include "tables/irrigationrule.h"
#include "unsatzon/riverflowrecord.h"

namespace irrigation {

namespace {

// Starts an event with the water that fills the root zone to SBHIGH, or
// keeps the event's amount; ends it when the trigger is gone, except on a
// sub-daily step while the root zone is below SBHIGH.
double TriggeredAmount(bool trigger, double dt, const CellState& cell) {
  if (trigger) {
    if (cell.previous != 0.0) return cell.previous;
    return (cell.sbHigh - cell.sb1) * cell.rootDepth * 1000.0 * dt / 1440.0;
  }
  if (dt < 1440.0 && cell.sb1 < cell.sbHigh) return cell.previous;
  return 0.0;
}

// Lowers a reach's discharge by q m3/s; a reach cannot run below 0.
void LowerReach(RiverflowRecord& record, double q, double dt) {
  record.flowm3s -= q;
  record.flow_mm[0] = dt * record.flowm3s / record.area * 0.06;
  if (record.flow_mm[0] < 0.0) {
    record.flow_mm[0] = 0.0;
    record.flowm3s = 0.0;
  }
}

}  // namespace

double RuleAmount(const IrrigationRule& rule, int64_t month, int64_t day, double dt,
                  const CellState& cell) {
  switch (rule.method) {
    case 1:
    case 2:
      for (int i = 1; i <= rule.tabcnt; ++i)
        if (rule.month[static_cast<std::size_t>(i)] == month &&
            rule.day[static_cast<std::size_t>(i)] == day)
          return rule.amount[static_cast<std::size_t>(i)] * dt / 1440.0;
      return 0.0;
    case 3:
      return TriggeredAmount(cell.sb1 < cell.sbLow, dt, cell);
    case 4:
      return TriggeredAmount(cell.etr2etp < rule.minETRETP, dt, cell);
    default:
      return cell.previous;
  }
}

bool Supply(int32_t n, const ZoneRecord* demand, double** maxirrig, double** fromReservoirs,
            const RoutingTopology& topology, RiverflowRecord* riverflow, double dt,
            double* reservoirShare, double* cut) {
  double* A = maxirrig[0];
  const double* R = fromReservoirs[0];
  for (int32_t s = 1; s <= n; ++s) {
    const double D = MeanDemand(demand[s]);
    reservoirShare[s] = R[s] > 0.0 ? (std::isnan(D) ? R[s] : std::min(D, R[s])) : 0.0;
  }

  // The river water of each sub-basin that drains into another one: what it
  // takes is gone for the sub-basins downstream.
  const double totalArea = demand[0].share;
  const auto& list = topology.upstreamList;
  const int32_t entries = std::min<int32_t>(n, static_cast<int32_t>(list.size()) - 1);
  for (int32_t at = 1; at <= entries; ++at) {
    const int32_t x = list[static_cast<std::size_t>(at)];
    if (x <= 0 || x > n) continue;
    const double u = std::max(0.0, std::min(A[x], MeanDemand(demand[x]) - reservoirShare[x]));
    if (u == 0.0) continue;
    const double q = u * totalArea * demand[x].share / (dt * 0.06);
    if (riverflow != nullptr && riverflow[x].elementIndex > 0) LowerReach(riverflow[x], q, dt);
    for (int32_t t = topology.downstream[static_cast<std::size_t>(x)]; t > 0 && t <= n;
         t = topology.downstream[static_cast<std::size_t>(t)]) {
      A[t] = std::max(0.0, A[t] - demand[x].share * u / demand[t].share);
      if (riverflow != nullptr && riverflow[t].elementIndex > 0) LowerReach(riverflow[t], q, dt);
    }
  }

  bool anyCut = false;
  for (int32_t s = 1; s <= n; ++s) {
    const double D = MeanDemand(demand[s]);
    const double net = D - reservoirShare[s];
    const double ratio =
        demand[s].weightedSum > 0.0 && net > 1e-8 ? std::min(1.0, A[s] / net) : 1.0;
    A[s] = ratio;
    cut[s] = D > 0.0 ? std::min(1.0, (reservoirShare[s] + ratio * net) / D) : 1.0;
    if (cut[s] < 1.0) anyCut = true;
  }
  return anyCut;
}

}  // namespace irrigation
