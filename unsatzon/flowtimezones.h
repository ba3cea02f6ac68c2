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
#include <functional>
#include <string>
#include <vector>

#include "framework/types.h"

class DiagnosticsLog;
class ZoneSums;

using FlowTimeZoneRecord = ZoneRecord;
// Slots 0..maxzeit of one sub-basin; slot 1 reaches the outlet this step.
using FlowTimeQueue = std::vector<FlowTimeZoneRecord>;
// The queues of one runoff component: [tracer 0..n (0 = water)][sub-basin
// 1..m (0 unused)].
using FlowTimeQueues = std::vector<std::vector<FlowTimeQueue>>;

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

// ---- The queues of the two components (direct runoff and interflow) of a
// model that concentrates its cells' runoff by flow-time zones. Every
// process counts its own cells into one run of exact sums (one record per
// queue slot), so that the queues, which process 0 keeps for whole
// sub-basins, do not depend on how the rows are split.

// Sizes both queue sets for tracersPlusWater tracers and the sub-basins
// 1..longest.size() - 1 with slots 0..longest[j]; every record 0.
void SizeFlowTimeQueues(FlowTimeQueues& direct, FlowTimeQueues& inter,
                        std::size_t tracersPlusWater, const std::vector<double>& longest);

// Numbers the slots of both queue sets in one run of records: the first
// record of queue q (0: direct, 1: inter) of tracer t and sub-basin j
// stands at offsets[(2t + q) * subbasinSlots + j], its slot k at that plus
// k. Returns the number of records.
int32_t NumberQueueSlots(const FlowTimeQueues& direct, const FlowTimeQueues& inter,
                         std::size_t subbasinSlots, std::vector<int32_t>& offsets);

// Calls visit(slot, record) for the slots 1.. of every queue, with the
// record numbers of NumberQueueSlots.
void ForEachQueueSlot(FlowTimeQueues& direct, FlowTimeQueues& inter,
                      const std::vector<int32_t>& offsets,
                      const std::function<void(FlowTimeZoneRecord&, int32_t)>& visit);

// Adds the rounded sums (records numbered as above) to n, sx and RelCellSum
// of the queues' slots.
void AddSumsToQueues(FlowTimeQueues& direct, FlowTimeQueues& inter,
                     const std::vector<int32_t>& offsets, ZoneSums& sums);

// What a model writes into its log about the flow-time distribution.
struct FlowTimeShareTexts {
  std::string modelLog;        // the model's log file, appended to on process 0
  std::string withoutGrid;     // the line there when no flow-time grid is given
  std::string withoutGridWarning;  // the WARNING entry when that log does not open
  std::string heading;         // the line before the shares
  std::string headingWarning;  // the WARNING entry when the log does not open
};

// Without a flow-time grid every sub-basin drains in one zone: slot 1 of
// every queue takes the whole share (and zone number 1 with withZoneNumber);
// process 0 notes it in the model log.
void ShareWithoutFlowTimes(DiagnosticsLog* log, FlowTimeQueues& direct, FlowTimeQueues& inter,
                           bool withZoneNumber, bool root, const FlowTimeShareTexts& texts);

// The zone shares of every sub-basin from the cells' weights by slot,
// summed over the processes (weightOf(j, k): sub-basin j, slot k). Process
// 0's queues start with those weights counted once per sub-step
// (perStep), as each step's collections will count them, so that the zones
// still filling in the first steps are released over the weight they will
// have. Each queue slot gets its zone number and share (the tracers' the
// water's with tracersShareWater, else 0); process 0 writes the shares per
// sub-basin ("TG", its code, its zones) into the model log. A sub-basin
// without weight stops the run with 6 (naming flowTimeFile), an empty first
// zone with 61. Last, the weights are made cumulative.
void ShareFlowTimeZones(DiagnosticsLog* log, FlowTimeQueues& direct, FlowTimeQueues& inter,
                        const std::vector<double>& longest,
                        const std::function<int32_t(std::size_t)>& codeOf,
                        const std::function<FlowTimeZoneRecord(std::size_t, std::size_t)>& weightOf,
                        const std::string& flowTimeFile, double perStep, bool tracersShareWater,
                        bool root, const FlowTimeShareTexts& texts);
