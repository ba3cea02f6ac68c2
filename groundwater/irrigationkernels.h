// The rules of the irrigation as functions over plain values: a cell's
// amount by its rule, and the supply of the sub-basins from reservoirs and
// rivers with the cut of those that are short. Amounts are mm per model
// step of dt minutes; the demand records are those of IrrigationDemandTable.
#pragma once

#include <cstdint>

#include "framework/types.h"

struct IrrigationRule;
struct RiverflowRecord;
struct RoutingTopology;

namespace irrigation {

// What a trigger rule reads of a cell: the amount of the previous step, the
// root-zone moisture with its two thresholds, the root depth (m) and the
// ratio of real to potential evapotranspiration.
struct CellState {
  double previous = 0.0;
  double sb1 = 0.0;
  double sbLow = 0.0;
  double sbHigh = 0.0;
  double rootDepth = 0.0;
  double etr2etp = 1.0;
};

// The amount of a cell under `rule` (method > 0) on the step of that date,
// before the cut of its origin. Schedule methods 1 and 2 give the first
// entry of the date, spread over the day's steps. Methods 3 and 4 start an
// event at their trigger with the water that fills the root zone up to
// SBHIGH, spread the same way, and keep it while the trigger holds; on a
// sub-daily step the event goes on until SB_1 reaches SBHIGH, so that the
// soil's sub-steps between the steps can fill the root zone. Other methods
// keep the amount.
double RuleAmount(const IrrigationRule& rule, int64_t month, int64_t day, double dt,
                  const CellState& cell);

// The mean surface-water demand of a record in mm; 0 without cells.
inline double MeanDemand(const ZoneRecord& record) {
  return record.weightSum > 0.0 ? record.weightedSum / record.weightSum : 0.0;
}

// The supply of sub-basins 1..n for the step. demand: the step's demand
// records 0..n; maxirrig[0] and fromReservoirs[0]: the river and reservoir
// water that the routing left (mm over each sub-basin). The river water
// taken by each sub-basin that drains into another one lowers what the
// sub-basins downstream have, and, with a riverflow table, the discharge
// of their reaches (cut at 0). On return maxirrig[0][s] holds the supply
// ratio of the river, reservoirShare[s] what the reservoirs deliver (mm),
// and cut[s] the factor of the sub-basin's amounts:
// (r + ratio * (D - r)) / D, the water delivered over the water asked,
// or 1 without demand. Returns whether any factor is below 1.
bool Supply(int32_t n, const ZoneRecord* demand, double** maxirrig, double** fromReservoirs,
            const RoutingTopology& topology, RiverflowRecord* riverflow, double dt,
            double* reservoirShare, double* cut);

}  // namespace irrigation
