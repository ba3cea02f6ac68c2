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

std::string SurfaceModelLogName() {
  char name[64];
  std::snprintf(name, sizeof name, "modell_%d.log", 0);
  return name;
}

}  // namespace

void surfaceroutingclass::SetupTracers(int32_t* error, int32_t count, TracerSpec* specs,
                                       StatisticsRegistryEntry* registry, int32_t capacity) {
  *error = 0;
  if (flowControl == 0) return;
  try {
    teilmodellklasse::SetupTracers(error, count, specs, registry, capacity);
    if (*error != 0) throw static_cast<int>(*error);
    tracerCount = std::max(count, 0);
    FindLongestFlowTime();
    SetupTracerGrids();
    for (double*** array : {&QD, &QDd, &QI, &QIi, &Qg})
      if (*array == nullptr) *array = matrix(0, tracerCount, 0, zoneCount, tracerCount);
  } catch (int code) {
    *error = code;
  } catch (...) {
    *error = 103;
  }
}

void surfaceroutingclass::SetupTracerGrids() {
  const auto n = static_cast<std::size_t>(tracerCount) + 1;
  directTracerGrids.assign(n, nullptr);
  interflowTracerGrids.assign(n, nullptr);
  siltingStorageGrids.assign(n, nullptr);
  siltingStorageIndices.assign(n, 0);
  siltingStoragesFound = true;
  if (tracerCount <= 0) return;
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
    if (found > 0) {
      siltingStorageGrids[i] = gridRegistry[found].grid;
      siltingStorageIndices[i] = -1;
      continue;
    }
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
  const std::size_t nsb = longestFlowTime.size();
  queueOffsets.assign(2 * zoneFZT_QD.size() * nsb, 0);
  int32_t records = 0;
  for (std::size_t t = 0; t < zoneFZT_QD.size(); ++t)
    for (int q = 0; q < 2; ++q)
      for (std::size_t k = 1; k < nsb; ++k) {
        queueOffsets[(2 * t + static_cast<std::size_t>(q)) * nsb + k] = records;
        records += static_cast<int32_t>((q == 0 ? zoneFZT_QD : zoneFZT_QI)[t][k].size());
      }
  collected.Resize(records);
}

void surfaceroutingclass::FindLongestFlowTime() {
  *log << "looking for longest flow travel time" << kEndEntry;
  const auto nsb = static_cast<std::size_t>(zoneCount);
  longestFlowTime.assign(nsb + 1, 0.0);
  std::string flowTimeFile;
  if (flowTimes != nullptr) {
    const int32_t index = FindGrid("flow_times");
    if (index > 0 && gridRegistry[index].fileName != nullptr)
      flowTimeFile = gridRegistry[index].fileName;
  }

  if (flowTimes == nullptr) {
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
        if (!(value >= 0.0) || value == nodata) {
          if (bad++ == 0)
            badCell = "row " + std::to_string(r) + ", column " + std::to_string(c) +
                      ", subbasin " + std::to_string(static_cast<int64_t>(subbasinGrid[r][c])) +
                      ": " + std::to_string(value);
          continue;
        }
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
  if (nsb > 0) parallel::Maximum(longestFlowTime.data() + 1, static_cast<int>(nsb));
  parallel::Barrier();

  const std::size_t tracersPlusWater = static_cast<std::size_t>(tracerCount) + 1;
  for (auto* queues : {&zoneFZT_QD, &zoneFZT_QI}) {
    queues->assign(tracersPlusWater, std::vector<FlowTimeQueue>(nsb + 1));
    for (std::vector<FlowTimeQueue>& perSubbasin : *queues)
      for (std::size_t k = 1; k <= nsb; ++k)
        perSubbasin[k].assign(static_cast<std::size_t>(std::max(longestFlowTime[k], 0.0)) + 1,
                              FlowTimeZoneRecord{});
  }
  SizeCollectedSums();

  if (flowTimes == nullptr) {
    for (auto* queues : {&zoneFZT_QD, &zoneFZT_QI})
      for (std::vector<FlowTimeQueue>& perSubbasin : *queues)
        for (std::size_t k = 1; k <= nsb; ++k) {
          perSubbasin[k][1].share = 1.0;
          perSubbasin[k][1].code = 1.0;
        }
    if (mpiRank == 0) {
      const std::string name = SurfaceModelLogName();
      std::FILE* out = std::fopen(name.c_str(), "a");
      if (out == nullptr) {
        *log << "WARNING: log-file " << name << " could not be opened" << kEndEntry;
      } else {
        std::fputs("flow time distribution will not be calculated (no flow time grid provided)\n",
                   out);
        std::fclose(out);
      }
    }
    return;
  }

  for (int32_t r = firstRow; r <= lastRow; ++r) {
    for (int32_t c = rowRanges[r].first; c <= rowRanges[r].last; ++c) {
      if (!IsProcessedCell(r, c)) continue;
      const int32_t k = SubbasinOf(r, c);
      const auto zone = static_cast<int32_t>(flowTimes[r][c]);
      const double w = relCellArea != nullptr ? relCellArea[r][c] : 1.0;
      collected.Add(QueueRecord(0, 0, k) + zone, w, 0.0, w);
    }
    *log << ".";
  }
  *log << kEndEntry;
  collected.AllReduce();

  // Shares and checks from the sums of all processes; the counts of the
  // queues, which the sub-basin's collections will keep up, only once, on
  // process 0, and once per sub-step as each step's collections count them.
  const double perStep = std::max(subStepCount, 1);
  std::vector<std::vector<FlowTimeZoneRecord>> sums(nsb + 1);
  for (std::size_t k = 1; k <= nsb; ++k) {
    const std::size_t slots = zoneFZT_QD[0][k].size();
    sums[k].resize(slots);
    for (std::size_t j = 0; j < slots; ++j) {
      sums[k][j] = collected.Sum(QueueRecord(0, 0, static_cast<int32_t>(k)) + static_cast<int32_t>(j));
      if (mpiRank != 0) continue;
      for (auto* queues : {&zoneFZT_QD, &zoneFZT_QI}) {
        FlowTimeZoneRecord& slot = (*queues)[0][k][j];
        slot.weight = sums[k][j].weight * perStep;
        slot.weightSum = sums[k][j].weightSum * perStep;
      }
    }
  }
  collected.Clear();

  std::FILE* out = nullptr;
  const std::string name = SurfaceModelLogName();
  if (mpiRank == 0) {
    out = std::fopen(name.c_str(), "a");
    if (out == nullptr)
      *log << "WARNING:warning: error opening log-file " << name << kEndEntry;
    else
      std::fputs("Flow time distribution:\n", out);
  }
  struct CloseSurfaceLog {
    std::FILE*& file;
    ~CloseSurfaceLog() {
      if (file != nullptr) std::fclose(file);
    }
  } closeAtEnd{out};
  for (std::size_t k = 1; k <= nsb; ++k) {
    const auto zones = static_cast<int32_t>(longestFlowTime[k]);
    const auto code = static_cast<int32_t>(zoneRecords[k].code);
    if (out != nullptr) std::fprintf(out, "TG\t%4d\t(%3d\tZonen):", code, zones);
    double total = 0.0;
    for (int32_t j = 1; j <= zones; ++j) total += sums[k][static_cast<std::size_t>(j)].weight;
    if (zones <= 0 || total == 0.0) {
      if (out != nullptr) std::fputs("\n", out);
      Fatal(log, 6, "all cells in ", flowTimeFile, ", subbasin ", code, " are NODATA!");
    }
    for (int32_t j = 1; j <= zones; ++j) {
      const auto slot = static_cast<std::size_t>(j);
      const double rel = sums[k][slot].weight / total;
      for (std::size_t t = 0; t < zoneFZT_QD.size(); ++t)
        for (auto* queues : {&zoneFZT_QD, &zoneFZT_QI}) {
          (*queues)[t][k][slot].code = j;
          (*queues)[t][k][slot].share = rel;
        }
      if (out != nullptr) std::fprintf(out, "\t%5.3f", rel);
      if (j == 1 && !(rel > 0.0)) {
        if (out != nullptr) std::fputs("\n", out);
        Fatal(log, 61, "in flow-travel-time grid: the first time zone of subbasin ",
              static_cast<int32_t>(k), " has no cells!");
      }
    }
    for (int32_t j = 1; j <= zones; ++j) zoneFZT_QD[0][k][static_cast<std::size_t>(j)].weight = 0.0;
    if (out != nullptr) std::fputs("\n", out);
  }
  for (std::size_t k = 1; k <= nsb; ++k) {
    const auto zones = static_cast<int32_t>(longestFlowTime[k]);
    if (zones <= 1) continue;
    MakeWeightsCumulative(zoneFZT_QD[0][k], zones, true);
    MakeWeightsCumulative(zoneFZT_QI[0][k], zones, true);
  }
}

void surfaceroutingclass::BeginTimeStep(int64_t h, int64_t d, int64_t m, int64_t y) {
  teilmodellklasse::RunStep(h, d, m, y);
  if (flowControl == 0) return;
  for (zonalstatistic* s : statistics)
    if (s != nullptr) s->BeginStep();
  for (int32_t t = 1; t <= tracerCount && tracerStates != nullptr; ++t)
    if (tracerStates[t].statistic != nullptr) tracerStates[t].statistic->BeginStep();
  for (auto* queues : {&zoneFZT_QD, &zoneFZT_QI})
    for (std::vector<FlowTimeQueue>& perSubbasin : *queues)
      for (int32_t k = 1; k <= zoneCount; ++k)
        ShiftQueue(perSubbasin[static_cast<std::size_t>(k)], Zones(k));
}

void surfaceroutingclass::CollectCell(int32_t r, int32_t c) {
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
  collected.Add(QueueRecord(0, 0, k) + zone, 1.0, river ? nsub * D * w : 0.0, w);
  collected.Add(QueueRecord(0, 1, k) + zone, 1.0, nsub * I * w, w);
  for (int32_t t = 1; t <= tracerCount; ++t) {
    const auto i = static_cast<std::size_t>(t);
    const bool evaporating = tracers[t].evaporating != 0;
    const double cD = directTracerGrids[i][r][c];
    const double cI = interflowTracerGrids[i][r][c];
    const double sxD = river ? (evaporating ? cD * D : cD) * w * nsub : 0.0;
    collected.Add(QueueRecord(t, 0, k) + zone, D, sxD, w * D);
    collected.Add(QueueRecord(t, 1, k) + zone, I, (evaporating ? cI * I : cI) * w, w * I);
  }
}

void surfaceroutingclass::FoldCollected() {
  collected.ReduceToRoot();
  if (mpiRank == 0)
    for (int32_t t = 0; t <= tracerCount; ++t)
      for (int q = 0; q < 2; ++q)
        for (int32_t k = 1; k <= zoneCount; ++k) {
          FlowTimeQueue& queue = (q == 0 ? zoneFZT_QD : zoneFZT_QI)[static_cast<std::size_t>(t)]
                                                                   [static_cast<std::size_t>(k)];
          const int32_t first = QueueRecord(t, q, k);
          for (std::size_t j = 1; j < queue.size(); ++j) {
            const ZoneRecord step = collected.Sum(first + static_cast<int32_t>(j));
            queue[j].weight += step.weight;
            queue[j].weightedSum += step.weightedSum;
            queue[j].weightSum += step.weightSum;
          }
        }
  collected.Clear();
}

void surfaceroutingclass::ConcentrateRunoff(int64_t h, int64_t d, int64_t m, int64_t y) {
  if (flowControl == 0) return;
  hour = h;
  day = d;
  month = m;
  year = y;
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
    if (mpiRank != 0) {
      for (int which : {kQD, kQI, kQB, kQG}) record(which, 0.0);
      continue;
    }
    auto release = [&](std::vector<std::vector<FlowTimeQueue>>& queues, double** input,
                       double** storage, double recession) {
      const FlowTimeZoneRecord& outlet = queues[0][j][1];
      input[0][k] = outlet.weightedSum / outlet.weightSum;
      for (int32_t t = 1; t <= tracerCount; ++t) {
        const FlowTimeZoneRecord& slot = queues[static_cast<std::size_t>(t)][j][1];
        input[t][k] = slot.weightSum > 0.0 ? slot.weightedSum / slot.weightSum : 0.0;
      }
      const double f = LinearStorageFactor(dt, recession, false);
      const double S = storage[0][k];
      const double next = LinearStorageStep(S, input[0][k], f);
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
    Qg[0][k] = QDd[0][k] + QIi[0][k] + baseflow[0][k] + glacier;
    record(kQB, baseflow[0][k]);
    record(kQG, Qg[0][k]);
  }
  for (int which : {kQD, kQI, kQG, kQB, kStorage})
    if (statistics[which] != nullptr) statistics[which]->EndStep(year, month, day, hour, 1);

  for (int32_t t = 1; t <= tracerCount; ++t) {
    TracerState& state = tracerStates[t];
    for (int32_t k = 1; k <= zoneCount; ++k) {
      double value = 0.0;
      if (mpiRank == 0) {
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
        rec.weight = rec.weightSum = mpiRank == 0 ? 1.0 : 0.0;
      }
    }
    if (state.statistic != nullptr) state.statistic->EndStep(year, month, day, hour, 1);
    const int32_t index = siltingStorageIndices[static_cast<std::size_t>(t)];
    if (index > 0) OutputRegisteredGrid(index, 1, 0);
  }
  for (int g : {kVelocity, kFluxes}) {
    const int32_t index = grids[g].index;
    if (index <= 0) continue;
    OutputRegisteredGrid(index, 1, 0);
    OutputRegisteredStack(index);
  }
}

double** surfaceroutingclass::GetTotalRunoff() {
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

