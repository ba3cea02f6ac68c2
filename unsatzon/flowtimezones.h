// Flow-time zones and runoff concentration of the sub-basins (isochrones
// with a linear storage, Dooge 1959; Nash 1957): the zone number of a cell
// from its travel time, the queue of a sub-basin that moves one slot per
// model step, and the single linear storage after it. Process-free: the
// model class counts, reduces and logs around them.
//
// A queue slot is a ZoneRecord read as a flow-time record: weight = n (sum
// of the contribution weights, informational), weightedSum = sx (the
// runoff put in), code = the zone number, share = rel (share of the
// sub-basin's cells in the zone), weightSum = RelCellSum (sum of the cell
// weights; sx / RelCellSum is the sub-basin mean).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "framework/types.h"

class DiagnosticsLog;

using FlowTimeZoneRecord = ZoneRecord;
// Slots 0..maxzeit of one sub-basin; slot 1 reaches the outlet this step.
using FlowTimeQueue = std::vector<FlowTimeZoneRecord>;

// Zone of a cell whose travel time to the outlet is `seconds`, with model
// steps of stepMinutes: ceil(seconds / 60 / stepMinutes), at least 1 (a
// cell at the outlet drains in the step its water arrives). -1 for a
// negative travel time, which no cell of a sub-basin may have.
int32_t FlowTimeZone(double seconds, double stepMinutes);
// FlowTimeZone of the cell (row, column) of sub-basin `code`; a negative
// (or missing) travel time in the grid file `file` stops the run with 6.
int32_t RequireFlowTimeZone(DiagnosticsLog* log, double seconds, double stepMinutes,
                            const std::string& file, int32_t row, int32_t column, int32_t code);

// Makes n and RelCellSum of slots 1..maxzeit cumulative from the far end,
// so that slot k holds the weight of every cell of zones k..maxzeit: what a
// queue that has run for maxzeit steps holds. sx stays as it is.
// withCounts false leaves n alone (the direct-runoff queue keeps 0 there).
void MakeWeightsCumulative(FlowTimeQueue& queue, int32_t maxzeit, bool withCounts);

// Moves n, sx and RelCellSum of slots 2..maxzeit one slot towards the outlet
// and empties slot maxzeit; zone numbers, shares and slot 0 stay.
void ShiftQueue(FlowTimeQueue& queue, int32_t maxzeit);

// Mean of the slot that reaches the outlet: sx / RelCellSum of slot 1, 0
// without weight.
double OutletMean(const FlowTimeQueue& queue);

// One step of a linear storage with recession constant k over a step dt
// (same unit): a = exp(-dt / k), or 0 without retention; the outflow
// becomes a x outflow + (1 - a) x inflow. Returns a.
double LinearStorageFactor(double dt, double k, bool noRetention);
inline double LinearStorageStep(double outflow, double inflow, double a) {
  return a * outflow + (1.0 - a) * inflow;
}
