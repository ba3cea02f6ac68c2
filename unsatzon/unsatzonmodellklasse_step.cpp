// unsatzonmodellklasse: the sub-step driver. BeginTimeStep opens a model
// step (date, progress line, queue shift, statistics), RunStep solves the
// columns of a sub-step, lets member cells of the hydrologic response units
// take their master's state and sums every own cell into the flow-time
// queues, the zone statistics and the control cell's point buffers, which
// are appended to their files in blocks.
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include <omp.h>

#include "app/programentry.h"
#include "framework/diagnosticslog.h"
#include "framework/fatal.h"
#include "framework/gridregistry.h"
#include "framework/parallelrows.h"
#include "framework/zonalstatistic.h"
#include "tables/irrigationrule.h"
#include "unsatzon/soilinput.h"
#include "unsatzon/unsatzonmodellklasse.h"

namespace {

// Bytes a point-file buffer holds.
constexpr int64_t kPointBufferBytes = 2097152;

}  // namespace

void unsatzonmodellklasse::SelectInputGrid(bool interceptionFirst) {
  if (flowControl == 0) return;
  SelectSoilInputGrid(interceptionFirst);
}

void unsatzonmodellklasse::SelectSoilInputGrid(bool interceptionFirst) {
  interceptionFirstFlag = interceptionFirst;
  ::SelectSoilInputGrid(*this, interceptionFirst, soilInputGrid);
}

void unsatzonmodellklasse::BeginTimeStep(int64_t h, int64_t d, int64_t m, int64_t y) {
  if (flowControl == 0) return;
  if (!ownershipLinked) {
    // The ownership grid was bound at construction ("MPIRegions"); the
    // step's grids are looked up now that every module has registered its own.
    BindStepGrids();
    ownershipLinked = true;
  }
  BeginStepTime(h, d, m, y, optionTag);
  // A cold start of the soil temperatures lays the straight profile (a
  // profile read from its file or set by the pre-spin-up stays).
  if (heatTransferSwitch != 0 && initTemperatureProfile) {
    InitSoilTemperatureProfile();
    initTemperatureProfile = false;
  }
  // The snow layers' start profile leans on soil layer 1's temperature.
  if (heatTransferSwitch != 0 && initSnowProfile && LayeredSnowInColumn()) {
    InitSnowTemperatureProfile();
    initSnowProfile = false;
  }
  snowHandDownTaken = false;
  for (std::size_t t = 0; t < zoneFZT_QD.size(); ++t)
    for (int32_t sb = 1; sb <= subbasinCount; ++sb) {
      const auto zones = static_cast<int32_t>(maxzeit[static_cast<std::size_t>(sb)]);
      ShiftQueue(zoneFZT_QD[t][static_cast<std::size_t>(sb)], zones);
      ShiftQueue(zoneFZT_QI[t][static_cast<std::size_t>(sb)], zones);
    }
  const Statistic order[] = {kGwstand, kGwn,  kMacro, kSubsteps, kInfilt, kSb1, kSb2, kImmo,
                             kRoot,    kInfex, kQd,   kQi,       kQb,     kGwin, kGwex, kQg,
                             kQdrain,  kPond, kThaw};
  for (Statistic s : order) {
    zonalstatistic* table = statistics[s].table;
    if (table == nullptr) continue;
    if (s == kImmo && glacierizedCellsOld == nullptr) continue;
    if ((s == kGwin || s == kGwex) && groundwaterModelOn == 0) continue;
    table->BeginStep();
  }
  BeginTracerStep();
  // The baseflow sums feed the total runoff whether or not the QB
  // statistic writes lines: clear them here too.
  if (statistics[kQb].records != nullptr)
    for (int32_t z = 0; z <= subbasinCount; ++z)
      statistics[kQb].records[z].weight = statistics[kQb].records[z].weightedSum =
          statistics[kQb].records[z].weightSum = 0.0;
  for (ZoneSums& sums : baseflowSums) sums.Clear();
}

void unsatzonmodellklasse::RunStep(int64_t h, int64_t d, int64_t m, int64_t y) {
  if (flowControl == 0) return;
  hour = h;
  day = d;
  month = m;
  year = y;
  SolveColumns(h, d, m, y);
  if (hruMode != 0) CopyMasterHruState();

  // The statistics of the sub-step: the cells add to exact sums, so rows
  // may go to threads that each sum their own and merge in a fixed order.
  StepSumTargets shared;
  shared.flowTime = &flowTimeSums;
  shared.baseflow = baseflowSums.data();
  for (int32_t k = 0; k < kStatisticCount; ++k)
    shared.tables[k] = statistics[k].table != nullptr ? &statistics[k].table->sums : nullptr;
  const auto threads = static_cast<std::size_t>(omp_get_max_threads());
  if (threads <= 1 || lastRow <= firstRow) {
    for (int32_t r = firstRow; r <= lastRow; ++r)
      for (int32_t c = rowRanges[r].first; c <= rowRanges[r].last; ++c)
        if (OwnCell(r, c)) AddCellStepSums(r, c, shared);
  } else {
    // Sized first: the targets point into the copies.
    if (threadStepSums.size() < threads) threadStepSums.resize(threads);
    std::vector<StepSumTargets> targets(threads);
    for (std::size_t t = 0; t < threads; ++t) targets[t] = ThreadTargets(t);
    ParallelRows(firstRow, lastRow, [&](int32_t r) {
      const StepSumTargets& to = targets[static_cast<std::size_t>(omp_get_thread_num())];
      for (int32_t c = rowRanges[r].first; c <= rowRanges[r].last; ++c)
        if (OwnCell(r, c)) AddCellStepSums(r, c, to);
    });
    for (std::size_t t = 0; t < threads; ++t) {
      ThreadStepSums& own = threadStepSums[t];
      flowTimeSums.Merge(own.flowTime);
      own.flowTime.Clear();
      for (std::size_t j = 0; j < baseflowSums.size(); ++j) {
        baseflowSums[j].Merge(own.baseflow[j]);
        own.baseflow[j].Clear();
      }
      for (int32_t k = 0; k < kStatisticCount; ++k) {
        if (shared.tables[k] == nullptr) continue;
        shared.tables[k]->Merge(own.tables[k]);
        own.tables[k].Clear();
      }
    }
  }

  if (!controlCellHere) return;
  BufferTracerPointRows();
  const int32_t L = layerCount;
  struct Rows {
    PointFile file;
    double*** stack;
  };
  for (const Rows& rows : {Rows{kQbottom, qDown}, Rows{kThetaFile, theta},
                           Rows{kHhyd, hydraulicHeads}, Rows{kTemperature, soilTemperature}}) {
    if (rows.stack == nullptr) continue;
    if (rows.file == kTemperature && (heatTransferSwitch <= 0 || heatMethod <= 0)) continue;
    PointRowBuffer& b = pointFiles[rows.file];
    if (b.filled >= b.capacity) continue;
    PointRowBuffer::Row& row = b.rows[static_cast<std::size_t>(b.filled++)];
    row.year = year;
    row.month = month;
    row.day = day;
    row.hour = hour;
    for (int32_t k = 1; k <= L; ++k) row.values[k] = rows.stack[controlRow][controlCol][k];
  }
  const int32_t K = landuseLayerCount;
  for (PointFile f : {kQbottom, kThetaFile, kHhyd, kTemperature, kOtherdata, kEtr, kInterflowFile}) {
    PointRowBuffer& b = pointFiles[f];
    if (b.capacity == 0 || b.filled < b.capacity) continue;
    if (f == kOtherdata)
      WriteBufferedRows(b, 1, 6 * K + 18);
    else if (f == kEtr)
      WriteBufferedRows(b, 0, L);
    else
      WriteBufferedRows(b, 1, L);
  }
}

unsatzonmodellklasse::StepSumTargets unsatzonmodellklasse::ThreadTargets(std::size_t thread) {
  ThreadStepSums& own = threadStepSums[thread];
  if (own.flowTime.Count() != flowTimeSums.Count()) own.flowTime.Resize(flowTimeSums.Count());
  own.baseflow.resize(baseflowSums.size());
  for (std::size_t j = 0; j < baseflowSums.size(); ++j)
    if (own.baseflow[j].Count() != baseflowSums[j].Count())
      own.baseflow[j].Resize(baseflowSums[j].Count());
  StepSumTargets to;
  to.flowTime = &own.flowTime;
  to.baseflow = own.baseflow.data();
  for (int32_t k = 0; k < kStatisticCount; ++k) {
    if (statistics[k].table == nullptr) continue;
    ZoneSums& sums = own.tables[k];
    if (sums.Count() != statistics[k].table->sums.Count())
      sums.Resize(statistics[k].table->sums.Count());
    to.tables[k] = &sums;
  }
  return to;
}

void unsatzonmodellklasse::AddCellStepSums(int32_t r, int32_t c, const StepSumTargets& to) {
  const double s = subStepCount;
  // Inlined at each use: a call per statistic and cell cost more than the sum.
  auto add = [&](Statistic which, int32_t z, double value, double weight)
                 __attribute__((always_inline)) {
    if (to.tables[which] != nullptr)
      statistics[which].table->AddCellTo(*to.tables[which], r, c, z, value, weight);
  };
  auto grid = [&](double** g) { return g != nullptr ? g[r][c] : 0.0; };
  const StepGrids& g = stepGrids;
  // The baseflow sums follow the rule of the statistics, whatever its code:
  // the total runoff is made of them.
  ZoneSums& qb = to.baseflow[0];
  auto addBaseflow = [&](int32_t z, double value, double weight) {
    const double w = relCellArea != nullptr ? relCellArea[r][c] : nodata;
    if (w > nodata)
      qb.Add(z, weight, value * w * weight, w * weight);
    else
      qb.Add(z, weight, value * weight, weight);
  };

  const int32_t z = subbasinIndexOfCode[static_cast<int32_t>(subbasinGrid[r][c])];
  const double w = relCellArea != nullptr ? relCellArea[r][c] : 1.0;
  const double share = glacierShare != nullptr ? std::clamp(glacierShare[r][c], 0.0, 1.0) : 0.0;
  const int32_t zone = flowTimes != nullptr ? static_cast<int32_t>(flowTimes[r][c]) : 1;
  double immo = 0.0;
  if (glacierizedCellsOld != nullptr && glacierizedCells != nullptr) {
    const double before = glacierizedCellsOld[r][c], now = glacierizedCells[r][c];
    if (before != now && before >= 0.0 && now >= 0.0) immo = (before - now) * grid(g.sb2);
  }
  if (share < 1.0) {
    const double open = 1.0 - share;
    const int32_t slot = noRetention ? 1 : zone;
    const auto j = static_cast<std::size_t>(z);
    to.flowTime->Add(FlowTimeRecord(0, 0, j) + slot, open, w * grid(g.directflow) * open * s,
                     w * open);
    to.flowTime->Add(FlowTimeRecord(0, 1, j) + slot, open, w * grid(g.interflow) * open * s,
                     w * open);
    AddCellTracerSums(r, c, z, slot, w, open, to);

    add(kSb1, z, sb1[r][c], open);
    add(kSb2, z, grid(g.sb2), open);
    if (glacierizedCellsOld != nullptr) add(kImmo, z, immo, open);
    add(kRoot, z, grid(g.root), open);
    add(kInfex, z, s * grid(g.infiltrationExcess), open);
    add(kGwn, z, s * grid(g.recharge), open);
    add(kMacro, z, s * grid(g.macropore), open);
    if (solverMethod == 3) add(kSubsteps, z, grid(g.substeps), open);
    add(kInfilt, z, s * grid(g.totalInfiltration), open);
    add(kGwstand, z, groundwaterDistance[r][c], open);
    double base;
    if (groundwaterModelOn != 0) {
      base = s * grid(g.riverExfiltration);
    } else {
      base = s * baseflow[r][c];
      // Water pumped from the groundwater for irrigation leaves the
      // baseflow: the step's amount (mm) in equal parts over the
      // sub-steps, whose baseflow is mm of the sub-step as well.
      const double code = irrigationCodes != nullptr ? irrigationCodes[r][c] : 0.0;
      if (irrigationAmounts != nullptr && irrigationTable != nullptr && code >= 1.0 &&
          code < irrigationTable[0].code + 1.0 &&
          irrigationTable[static_cast<int32_t>(code)].origin == 1)
        base = s * (baseflow[r][c] - irrigationAmounts[r][c] / s);
    }
    addBaseflow(z, base, open);
    if (groundwaterModelOn != 0) {
      add(kGwin, z, s * grid(g.riverInfiltration), open);
      add(kGwex, z, s * grid(g.riverExfiltration), open);
    }
    if (pondingStorage != nullptr) add(kPond, z, pondingStorage[r][c], open);
    if (g.drainageFlow != nullptr) add(kQdrain, z, s * g.drainageFlow[r][c], open);
    if (heatTransferSwitch > 0 && thawDepthGrid != nullptr) add(kThaw, z, thawDepthGrid[r][c], 1.0);
  }
  if (share > 0.0) {
    // The glaciated share brings no runoff but its weight: the sub-basin
    // mean covers its whole area.
    for (int q = 0; q < 2; ++q)
      to.flowTime->Add(FlowTimeRecord(0, q, static_cast<std::size_t>(z)) + zone, share, 0.0, w * share);
    for (Statistic t : {kSb1, kSb2, kRoot, kInfex, kGwn, kMacro, kSubsteps, kInfilt, kGwstand,
                        kGwin, kGwex, kPond, kQdrain})
      add(t, z, 0.0, share);
    if (glacierizedCellsOld != nullptr) add(kImmo, z, immo, share);
    addBaseflow(z, 0.0, share);
  }
}

void unsatzonmodellklasse::CopyMasterHruState() {
  if (hruGrid == nullptr || masterHruGrid == nullptr) return;
  const int32_t L = layerCount;
  const int32_t K = landuseLayerCount;
  const StepGrids& g = stepGrids;
  std::vector<double**> grids = {pondingStorage, drainageLevel, irrigationAmounts,
                                 permafrostThawDepth, maxPumping, etr2etp, soilInputGrid,
                                 realEvaporation, siltingUpInput, thawDepthGrid,
                                 frozenGroundwaterGrid};
  for (int32_t v = 0; v <= K; ++v) grids.push_back(realTranspirationGrids[static_cast<std::size_t>(v)]);
  for (double** grid : {groundwaterDistance, groundwaterLevel, baseflow, g.drainageFlow,
                        g.riverExfiltration, g.riverInfiltration, g.directflow, g.interflow,
                        g.macropore, g.recharge, g.percolation, g.uprise, g.infiltrationExcess,
                        g.totalInfiltration, thetaInGwLevel, sb1, g.sb2, g.root, g.substeps})
    grids.push_back(grid);
  double*** stacks[] = {soilTemperature, theta, geodeticHeads, hydraulicHeads, qDown};
  // The layered snow cover is part of the column: a member cell takes its
  // master's levels and top index with the soil (none while it is off).
  grids.push_back(upperIndexSnow);
  // A member's water is its master's, and so is the tracer it holds and
  // gives to the runoff.
  std::vector<double***> tracerStacks;
  for (int32_t t = 1; t <= tracerCount; ++t) {
    const SoluteTracer& tracer = soluteTracers[static_cast<std::size_t>(t)];
    for (double** grid : {tracer.directRunoff, tracer.interflow, tracer.baseflowOut})
      grids.push_back(grid);
    tracerStacks.push_back(tracer.stack);
  }
  const int32_t nSnow = snowLayerCount;
  ParallelRows(firstRow, lastRow, [&](int32_t r) {
    for (int32_t c = rowRanges[r].first; c <= rowRanges[r].last; ++c) {
      if (!OwnCell(r, c) || masterHruGrid[r][c] != nodata) continue;
      const HruRecord* master = FindHruMaster(hruGrid[r][c], firstRow, lastRow);
      if (master == nullptr) MissingHruMaster(moduleName, r, c, hruGrid[r][c]);
      const int32_t mr = master->row, mc = master->column;
      for (double** grid : grids)
        if (grid != nullptr) grid[r][c] = grid[mr][mc];
      for (double*** stack : stacks)
        if (stack != nullptr)
          for (int32_t k = 0; k <= L; ++k) stack[r][c][k] = stack[mr][mc][k];
      for (double*** stack : tracerStacks)
        for (int32_t k = 0; k <= L; ++k) stack[r][c][k] = stack[mr][mc][k];
      for (double*** stack : snowStacks)
        if (stack != nullptr)
          for (int32_t l = 0; l <= nSnow; ++l) stack[r][c][l] = stack[mr][mc][l];
    }
  });
}

void unsatzonmodellklasse::AppendRowsToFile(PointRowBuffer& buffer) {
  AppendRowRangeToFile(buffer, 0, buffer.valueCount - 1);
}

void unsatzonmodellklasse::AppendRowRangeToFile(PointRowBuffer& buffer, int32_t first,
                                                int32_t last) {
  if (last == 0) last = layerCount;
  // A Ctrl-C must not cut a block in half.
  std::signal(SIGINT, SIG_IGN);
  *log << "write " << buffer.fileName << kEndEntry;
  std::FILE* out = std::fopen(buffer.fileName.c_str(), "a+");
  if (out == nullptr) Fatal(log, 65, "\nerror opening file ", buffer.fileName);
  bool written = true;
  for (int64_t i = 0; i < buffer.filled; ++i) {
    const PointRowBuffer::Row& row = buffer.rows[static_cast<std::size_t>(i)];
    written = written && std::fprintf(out, "%ld\t%ld\t%ld\t%ld", static_cast<long>(row.year),
                                      static_cast<long>(row.month), static_cast<long>(row.day),
                                      static_cast<long>(row.hour)) >= 0;
    for (int32_t k = first; k <= last; ++k)
      written = written && std::fprintf(out, "\t%g", row.values[k]) >= 0;
    written = written && std::fputc('\n', out) != EOF;
  }
  const bool closed = std::fclose(out) == 0;
  if (!written || !closed) Fatal(log, 65, "\nerror opening file ", buffer.fileName);
  *log << "(" << (8 * static_cast<int64_t>(layerCount) + 32) * buffer.filled << " of "
       << kPointBufferBytes << " buffer-bytes)" << kEndEntry;
  buffer.filled = 0;
  ArmInterruptHandler();
}

void unsatzonmodellklasse::WriteBufferedRows(PointRowBuffer& buffer, int32_t first, int32_t last) {
  if (buffer.filled != 0) AppendRowRangeToFile(buffer, first, last);
}

void unsatzonmodellklasse::WriteControlCellRows(bool withTemperature) {
  const int32_t L = layerCount;
  WriteBufferedRows(pointFiles[kQbottom], 1, L);
  WriteBufferedRows(pointFiles[kThetaFile], 1, L);
  WriteBufferedRows(pointFiles[kHhyd], 1, L);
  WriteBufferedRows(pointFiles[kOtherdata], 1, 6 * landuseLayerCount + 18);
  WriteBufferedRows(pointFiles[kEtr], 0, L);
  WriteBufferedRows(pointFiles[kInterflowFile], 1, L);
  if (withTemperature) WriteBufferedRows(pointFiles[kTemperature], 1, L);
}

void unsatzonmodellklasse::FlushOutputBuffers() {
  if (flowControl == 0) return;
  if (controlCellHere) WriteControlCellRows(heatTransferSwitch > 0);
  const Statistic order[] = {kQd,   kQi,    kQb,   kGwin,  kGwex,     kQg,     kSb1,
                             kSb2,  kImmo,  kRoot, kGwstand, kGwn,    kInfilt, kMacro,
                             kSubsteps, kInfex, kPond, kQdrain, kThaw};
  for (Statistic s : order)
    if (statistics[s].table != nullptr) statistics[s].table->FlushLines();
  FlushTracerOutput();
}
