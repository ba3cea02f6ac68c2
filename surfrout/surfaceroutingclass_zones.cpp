// surfaceroutingclass: the flow-time zones and queues of the sub-basins,
// the tracers' grids, the shift at the start of a step, the collection of
// the cells and the release through the two linear storages into Qg.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "framework/diagnosticslog.h"
#include "framework/fatal.h"
#include "framework/gridregistry.h"
#include "framework/parallel.h"
#include "framework/zonalstatistic.h"
#include "surfrout/surfaceroutingclass.h"
#include "tables/tracerspec.h"
#include "app/tracerstate.h"

namespace {

// Routes the sub-basins' runoff through flow-time zones into the total runoff Qg. SetupTracers
// reads the travel-time grid and sizes one queue per sub-basin, flow path and tracer set; it also
// looks up or registers the per-tracer grids and allocates QD to Qg. Each step, BeginTimeStep
// shifts every queue, and CollectCell adds each cell's direct flow, interflow and tracer values
// into the collected sums under QueueRecord plus zone. ConcentrateRunoff then folds those sums
// into the queues on process 0 and passes each queue's first zone through a linear storage per
// flow path. The step methods use the queues, sums and arrays that SetupTracers sized.
std::string SurfaceModelLogName() {
  char name[64];
  // The number is always 0, so every process builds the same log file name.
  std::snprintf(name, sizeof name, "modell_%d.log", 0);
  return name;
}

}  // namespace

// Nothing is set up while flow control is off, and error stays 0. A base-class error code is
// thrown so the catch hands it back in error; any other exception gives 103.
void surfaceroutingclass::SetupTracers(int32_t* error, int32_t count, TracerSpec* specs,
                                       StatisticsRegistryEntry* registry, int32_t capacity) {
  *error = 0;
  if (flowControl == 0) return;
  try {
    teilmodellklasse::SetupTracers(error, count, specs, registry, capacity);
    if (*error != 0) throw static_cast<int>(*error);
    // A negative count is taken as no tracers.
    tracerCount = std::max(count, 0);
    // This has to follow tracerCount, because the queues are sized for tracerCount + 1 sets.
    FindLongestFlowTime();
    SetupTracerGrids();
    // Only arrays that are still null are allocated, so a repeated call keeps the values already
    // held in QD to Qg.
    for (double*** array : {&QD, &QDd, &QI, &QIi, &Qg})
      if (*array == nullptr) *array = matrix(0, tracerCount, 0, zoneCount, tracerCount);
  } catch (int code) {
    *error = code;
  } catch (...) {
    *error = 103;
  }
}

// Each vector uses slots 1..tracerCount; slot 0 stays null or 0.
void surfaceroutingclass::SetupTracerGrids() {
  const auto n = static_cast<std::size_t>(tracerCount) + 1;
  directTracerGrids.assign(n, nullptr);
  interflowTracerGrids.assign(n, nullptr);
  siltingStorageGrids.assign(n, nullptr);
  siltingStorageIndices.assign(n, 0);
  // This stays true only if the storage grid of each tracer was found already registered; any grid
  // made here clears it.
  siltingStoragesFound = true;
  if (tracerCount <= 0) return;
  // The rows of this process plus one halo row on each side, kept within 1..nrows. For example,
  // rows 1..50 of 100 give 1..51.
  const int32_t haloFirst = std::max(1, firstRow - 1);
  const int32_t haloLast = std::min(nrows, lastRow + 1);
  char name[200];
  for (int32_t t = 1; t <= tracerCount; ++t) {
    const auto i = static_cast<std::size_t>(t);
    tracerStates[t].inflowGrid = nullptr;
    std::snprintf(name, sizeof name, "_CONC_QD_%i_", t);
    directTracerGrids[i] = gridRegistry[RequireGrid(name)].grid;
    std::snprintf(name, sizeof name, "_CONC_QI_%i_", t);
    interflowTracerGrids[i] = gridRegistry[RequireGrid(name)].grid;
    std::snprintf(name, sizeof name, "concstor_tracer_%d_%s", t, "SiltingUpModel");
    const int32_t found = FindGrid(name);
    // A grid that is found is used as it is. Its index of -1 keeps ConcentrateRunoff from writing
    // it out, since only indices above 0 are written.
    if (found > 0) {
      siltingStorageGrids[i] = gridRegistry[found].grid;
      siltingStorageIndices[i] = -1;
      continue;
    }
    // A new grid starts at 0 on processed cells and nodata elsewhere; the exchange fills its halo
    // rows.
    double** grid = matrix(haloFirst, haloLast, 1, ncols, nrows);
    for (int32_t r = firstRow; r <= lastRow; ++r)
      for (int32_t c = 1; c <= ncols; ++c) grid[r][c] = IsProcessedCell(r, c) ? 0.0 : nodata;
    const int32_t index = FreeEntry();
    RegisterGrid(index, tracerStates[t].storageFileName, grid, nullptr, 1, name,
                 tracers[t].gridcode, haloFirst, haloLast);
    siltingStorageGrids[i] = grid;
    siltingStorageIndices[i] = index;
    siltingStoragesFound = false;
    MPIExchangeHalo(index);
  }
}

void surfaceroutingclass::SizeCollectedSums() {
  collected.Resize(
      NumberQueueSlots(zoneFZT_QD, zoneFZT_QI, longestFlowTime.size(), queueOffsets));
}

void surfaceroutingclass::FindLongestFlowTime() {
  *log << "looking for longest flow travel time" << kEndEntry;
  // Sub-basins are 1..nsb, and slot 0 is unused.
  const auto nsb = static_cast<std::size_t>(zoneCount);
  longestFlowTime.assign(nsb + 1, 0.0);
  const std::string flowTimeFile = flowTimes != nullptr ? RegisteredFileName("flow_times") : "";

  if (flowTimes == nullptr) {
    // Without a flow-time grid every sub-basin has one zone, and CollectCell puts every cell in
    // zone 1.
    for (std::size_t k = 1; k <= nsb; ++k) longestFlowTime[k] = 1.0;
  } else {
    // A cell without a travel time (negative, missing) would be counted in
    // no zone of its queue; one below a step drains in the first zone.
    int64_t belowOne = 0;
    int32_t bad = 0;
    std::string badCell;
    for (int32_t r = firstRow; r <= lastRow; ++r)
      for (int32_t c = rowRanges[r].first; c <= rowRanges[r].last; ++c) {
        if (!IsProcessedCell(r, c)) continue;
        const double value = flowTimes[r][c];
        const int32_t k = SubbasinOf(r, c);
        // The negated comparison also catches NaN, which fails every comparison.
        if (!(value >= 0.0) || value == nodata) {
          // Only the first bad cell is described; bad counts all of them for the check across
          // processes.
          if (bad++ == 0)
            badCell = "row " + std::to_string(r) + ", column " + std::to_string(c) +
                      ", subbasin " + std::to_string(static_cast<int64_t>(subbasinGrid[r][c])) +
                      ": " + std::to_string(value);
          continue;
        }
        // The grid itself is raised to 1, so later truncation gives zone 1. For example, 0.4
        // becomes zone 1 and 3.7 becomes zone 3.
        if (value < 1.0) {
          flowTimes[r][c] = 1.0;
          ++belowOne;
        }
        const double zone = std::floor(flowTimes[r][c]);
        longestFlowTime[static_cast<std::size_t>(k)] =
            std::max(longestFlowTime[static_cast<std::size_t>(k)], zone);
      }
    // Every process stops, the one that holds the cell with its place.
    if (parallel::Maximum(bad) > 0) {
      if (bad > 0)
        Fatal(log, 6, "negative or missing flow travel time in ", flowTimeFile, " at ", badCell);
      Fatal(log, 6, "negative or missing flow travel time in ", flowTimeFile,
            " on another process");
    }
    int64_t count = belowOne;
    parallel::Sum(&count, 1);
    if (count > 0)
      *log << "WARNING: " << count << " cells of " << flowTimeFile
           << " have a flow travel time below one time step: they drain in the first zone"
           << kEndEntry;
  }
  parallel::Barrier();
  // Each process then holds the longest time over all processes, so the queue lengths match
  // everywhere; slot 0 is left out.
  if (nsb > 0) parallel::Maximum(longestFlowTime.data() + 1, static_cast<int>(nsb));
  parallel::Barrier();

  // Set 0 of the queues carries the water and sets 1..tracerCount the tracers.
  SizeFlowTimeQueues(zoneFZT_QD, zoneFZT_QI, static_cast<std::size_t>(tracerCount) + 1,
                     longestFlowTime);
  SizeCollectedSums();

  const FlowTimeShareTexts texts{
      SurfaceModelLogName(),
      "flow time distribution will not be calculated (no flow time grid provided)\n",
      "WARNING: log-file " + SurfaceModelLogName() + " could not be opened",
      "Flow time distribution:\n",
      "WARNING:warning: error opening log-file " + SurfaceModelLogName()};
  if (flowTimes == nullptr) {
    ShareWithoutFlowTimes(log, zoneFZT_QD, zoneFZT_QI, true, mpiRank == 0, texts);
    return;
  }

  // Each processed cell adds its weight (its relative area, else 1) to the slot of its sub-basin
  // and zone; after the all-reduce these sums cover the whole grid.
  for (int32_t r = firstRow; r <= lastRow; ++r) {
    for (int32_t c = rowRanges[r].first; c <= rowRanges[r].last; ++c) {
      if (!IsProcessedCell(r, c)) continue;
      const int32_t k = SubbasinOf(r, c);
      // Every value is at least 1 by now, so truncation here equals the floor used above.
      const auto zone = static_cast<int32_t>(flowTimes[r][c]);
      const double w = relCellArea != nullptr ? relCellArea[r][c] : 1.0;
      collected.Add(QueueRecord(0, 0, k) + zone, w, 0.0, w);
    }
    *log << ".";
  }
  *log << kEndEntry;
  collected.AllReduce();
  ShareFlowTimeZones(
      log, zoneFZT_QD, zoneFZT_QI, longestFlowTime,
      [this](std::size_t k) { return static_cast<int32_t>(zoneRecords[k].code); },
      [this](std::size_t k, std::size_t slot) {
        return collected.Sum(QueueRecord(0, 0, static_cast<int32_t>(k)) +
                             static_cast<int32_t>(slot));
      },
      flowTimeFile, std::max(subStepCount, 1), true, mpiRank == 0, texts);
  // The sums are cleared, so the first step's collection starts empty.
  collected.Clear();
}

// The base step runs even with flow control off; the zonal work after it does not.
void surfaceroutingclass::BeginTimeStep(int64_t h, int64_t d, int64_t m, int64_t y) {
  teilmodellklasse::RunStep(h, d, m, y);
  if (flowControl == 0) return;
  for (zonalstatistic* s : statistics)
    if (s != nullptr) s->BeginStep();
  for (int32_t t = 1; t <= tracerCount && tracerStates != nullptr; ++t)
    if (tracerStates[t].statistic != nullptr) tracerStates[t].statistic->BeginStep();
  // Every queue, in both flow paths and every tracer set, is shifted using its sub-basin's zone
  // count.
  for (auto* queues : {&zoneFZT_QD, &zoneFZT_QI})
    for (std::vector<FlowTimeQueue>& perSubbasin : *queues)
      for (int32_t k = 1; k <= zoneCount; ++k)
        ShiftQueue(perSubbasin[static_cast<std::size_t>(k)], Zones(k));
}

// Flow path 0 is direct runoff and 1 is interflow, in the second argument of QueueRecord. The zone
// is the cell's truncated travel time.
void surfaceroutingclass::CollectCell(int32_t r, int32_t c, ZoneSums& into) {
  const int32_t k = SubbasinOf(r, c);
  const int32_t zone = flowTimes != nullptr ? static_cast<int32_t>(flowTimes[r][c]) : 1;
  const double w = relCellArea != nullptr ? relCellArea[r][c] : 1.0;
  const double nsub = subStepCount;
  const bool river = IsRiverCell(r, c);
  const double D = directflow[r][c];
  const double I = interflow[r][c];
  // Direct runoff counts only where it reaches a channel; each sub-step's
  // amount stands for the step (nsub of them), over the weight of all the
  // zone's cells. Interflow likewise, from every cell.
  into.Add(QueueRecord(0, 0, k) + zone, 1.0, river ? nsub * D * w : 0.0, w);
  into.Add(QueueRecord(0, 1, k) + zone, 1.0, nsub * I * w, w);
  for (int32_t t = 1; t <= tracerCount; ++t) {
    const auto i = static_cast<std::size_t>(t);
    const bool evaporating = tracers[t].evaporating != 0;
    const double cD = directTracerGrids[i][r][c];
    const double cI = interflowTracerGrids[i][r][c];
    // For an evaporating tracer the concentration is weighted by the flow; otherwise the
    // concentration itself is weighted. Direct-runoff tracers count only on river cells.
    const double sxD = river ? (evaporating ? cD * D : cD) * w * nsub : 0.0;
    into.Add(QueueRecord(t, 0, k) + zone, D, sxD, w * D);
    into.Add(QueueRecord(t, 1, k) + zone, I, (evaporating ? cI * I : cI) * w, w * I);
  }
}

void surfaceroutingclass::FoldCollected() {
  // Only process 0 adds the combined sums into the queues; clearing afterwards keeps the next
  // step's collection from counting them twice.
  collected.ReduceToRoot();
  if (mpiRank == 0) AddSumsToQueues(zoneFZT_QD, zoneFZT_QI, queueOffsets, collected);
  collected.Clear();
}

void surfaceroutingclass::ConcentrateRunoff(int64_t h, int64_t d, int64_t m, int64_t y) {
  if (flowControl == 0) return;
  hour = h;
  day = d;
  month = m;
  year = y;
  // Folding comes first, so the first zone already holds this step's cells when it is released.
  FoldCollected();
  const double dt = timeStep;
  for (int32_t k = 1; k <= zoneCount; ++k) {
    const auto j = static_cast<std::size_t>(k);
    const double share = zoneRecords[k].share;
    // Only process 0 holds the sub-basins' values; the others add nothing
    // to the statistics' sums.
    auto record = [&](int which, double value) {
      ZoneRecord& rec = statisticRecords[which][k];
      rec.weight = rec.weightSum = mpiRank == 0 ? share : 0.0;
      rec.weightedSum = mpiRank == 0 ? value * share : 0.0;
    };
    // Other processes record zeros and skip the release, since they hold no queue values.
    if (mpiRank != 0) {
      for (int which : {kQD, kQI, kQB, kQG}) record(which, 0.0);
      continue;
    }
    auto release = [&](std::vector<std::vector<FlowTimeQueue>>& queues, double** input,
                       double** storage, double recession) {
      // The water input is the weighted mean in zone 1 of queue set 0 for this sub-basin.
      const FlowTimeZoneRecord& outlet = queues[0][j][1];
      input[0][k] = outlet.weightedSum / outlet.weightSum;
      for (int32_t t = 1; t <= tracerCount; ++t) {
        const FlowTimeZoneRecord& slot = queues[static_cast<std::size_t>(t)][j][1];
        // A tracer's input is its zone-1 mean, or 0 when the zone has no weight.
        input[t][k] = slot.weightSum > 0.0 ? slot.weightedSum / slot.weightSum : 0.0;
      }
      const double f = LinearStorageFactor(dt, recession, false);
      const double S = storage[0][k];
      const double next = LinearStorageStep(S, input[0][k], f);
      // The tracer value in storage mixes inflow and old storage by their shares. For example,
      // with f 0.5, input 2 at 10 and S 8 at 5, the numerator is 10 + 20 = 30, which is divided by
      // next; it is 0 when the storage is empty.
      for (int32_t t = 1; t <= tracerCount; ++t)
        storage[t][k] = next > 0.0 ? (input[0][k] * input[t][k] * (1.0 - f) +
                                      S * storage[t][k] * f) /
                                         next
                                   : 0.0;
      storage[0][k] = next;
    };
    release(zoneFZT_QD, QD, QDd, directRunoffRecession[k]);
    record(kQD, QDd[0][k]);
    release(zoneFZT_QI, QI, QIi, interflowRecession[k]);
    record(kQI, QIi[0][k]);
    const double glacier = glacierRunoff != nullptr ? glacierRunoff[k] : 0.0;
    // Qg for the sub-basin is the sum of the two released storages, baseflow and any glacier
    // runoff.
    Qg[0][k] = QDd[0][k] + QIi[0][k] + baseflow[0][k] + glacier;
    record(kQB, baseflow[0][k]);
    record(kQG, Qg[0][k]);
  }
  // kStorage ends its step here without a value recorded in this method.
  for (int which : {kQD, kQI, kQG, kQB, kStorage})
    if (statistics[which] != nullptr) statistics[which]->EndStep(year, month, day, hour, 1);

  for (int32_t t = 1; t <= tracerCount; ++t) {
    TracerState& state = tracerStates[t];
    for (int32_t k = 1; k <= zoneCount; ++k) {
      double value = 0.0;
      if (mpiRank == 0) {
        // The tracer value of Qg is the flow-weighted mean of the three parts, excluding glacier
        // runoff. For example, QDd 1 at 4 and QIi 3 at 2 with no baseflow give (4 + 6) / 4 = 2.5.
        const double W = baseflow[0][k] + QIi[0][k] + QDd[0][k];
        value = W > 0.0 ? (QDd[0][k] * QDd[t][k] + QIi[0][k] * QIi[t][k] +
                           baseflow[0][k] * baseflow[t][k]) /
                              W
                        : 0.0;
        Qg[t][k] = value;
      }
      if (state.zoneRecords != nullptr) {
        ZoneRecord& rec = state.zoneRecords[k];
        rec.weightedSum = value;
        // Weight 0 on the other processes keeps their zero values out of the sums.
        rec.weight = rec.weightSum = mpiRank == 0 ? 1.0 : 0.0;
      }
    }
    if (state.statistic != nullptr) state.statistic->EndStep(year, month, day, hour, 1);
    // Only storage grids registered by SetupTracerGrids have an index above 0 and are written.
    const int32_t index = siltingStorageIndices[static_cast<std::size_t>(t)];
    if (index > 0) OutputRegisteredGrid(index, 1, 0);
  }
  for (int g : {kVelocity, kFluxes}) {
    // A velocity or flux grid is written only where it is registered.
    const int32_t index = grids[g].index;
    if (index <= 0) continue;
    OutputRegisteredGrid(index, 1, 0);
    OutputRegisteredStack(index);
  }
}

double** surfaceroutingclass::GetTotalRunoff() {
  // With flow control off there is nothing to return; an unallocated Qg or Qg[0] is fatal.
  if (flowControl == 0) return nullptr;
  if (Qg == nullptr)
    Fatal(log, 57,
          "Qg (surface routing) not initialized (may be, tracer module not linked? -> "
          "programmers error!)");
  if (Qg[0] == nullptr)
    Fatal(log, 57,
          "Qg[0] (surface routing) not initialized (may be, tracer module not linked? -> "
          "programmers error!)");
  return Qg;
}

