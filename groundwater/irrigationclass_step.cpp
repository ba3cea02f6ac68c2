// irrigationclass: the step. Process 0 gathers what it reads of the other
// processes' cells, computes every cell of the grid and the supply of every
// sub-basin on one thread, and hands the cells back: the result does not
// depend on the number of processes.
#include <algorithm>
#include <cstdio>

#include "app/tracerstate.h"
#include "framework/diagnosticslog.h"
#include "framework/zonalstatistic.h"
#include "groundwater/irrigationclass.h"
#include "groundwater/irrigationkernels.h"
#include "tables/irrigationrule.h"

namespace {

// The rule row of an irrigation code, or 0 when the code names none.
int32_t IrrigationRuleRow(double code, int32_t ruleCount) {
  // The negated test also sends a NaN code to row 0. A code inside (0, N + 1) is truncated: with N
  // = 3, code 2.7 gives row 2 and 3.99 gives row 3, while 0.5 and 4.0 give 0.
  if (!(code > 0.0 && code < ruleCount + 1.0)) return 0;
  return static_cast<int32_t>(code);
}

// Adds a cell's value to a demand record as a zone statistic would: weight
// 1, the cell weighted by g.
void AddIrrigationDemand(ZoneRecord& record, double value, double g) {
  // weight counts the cells, and weightedSum over weightSum is the g-weighted mean that MeanDemand
  // returns.
  record.weight += 1.0;
  record.weightedSum += value * g;
  record.weightSum += g;
}

}  // namespace

void irrigationclass::RunStep(int64_t h, int64_t d, int64_t m, int64_t y) {
  // With the module off or in HRU mode the step does nothing at all, not even output.
  if (flowControl == 0 || hruMode != 0) return;
  teilmodellklasse::RunStep(h, d, m, y);
  // Every statistic must begin its step before any cell is added to it.
  for (int32_t t = 1; t <= tracerCount; ++t) tracerStates[t].statistic->BeginStep();
  groundwaterStatistic->BeginStep();
  surfaceWaterStatistic->BeginStep();

  // The work grids are built on the first step only; later calls return at once.
  PrepareWorkGrids();
  // The work copies of process 0 must be filled before any kernel reads them.
  GatherInputs();
  if (mpiRank == 0) {
    // Only the three sums are cleared, record 0 included; code and share stay, and Supply reads
    // demand[0].share as the total area.
    for (int32_t s = 0; s <= zoneCount; ++s) {
      ZoneRecord& record = irrigationDemand.records[s];
      record.weight = record.weightedSum = record.weightSum = 0.0;
    }
    CellAmounts(m, d);
    // Without sub-basins or any of the three routing inputs, no sub-basin is cut and the reservoir
    // water is not written back.
    if (zoneCount >= 1 && maxirrig != nullptr && maxirrigFromReservoirs != nullptr &&
        routingTarget != nullptr) {
      // The rescale runs only when Supply reports a factor below 1.
      if (SubbasinSupply()) RescaleShortSubbasins();
      // This runs after the rescale, which still tests the reservoir water the routing left; from
      // here the array holds what the reservoirs deliver this step.
      for (int32_t s = 1; s <= zoneCount; ++s)
        maxirrigFromReservoirs[0][s] = reservoirShare[static_cast<std::size_t>(s)];
    }
    // The statistics are booked after the cut, so they count the water delivered.
    BookStatistics();
    // Last, because it turns precipitationWork into P + I.
    MixPrecipitation();
  }
  // Every process takes part in the scatter, process 0 or not.
  ScatterResults();

  // Written after the scatter, so every process holds this step's amounts.
  OutputRegisteredGrid(amountsIndex, 1, 0);
  groundwaterStatistic->EndStep(y, m, d, h, 1);
  surfaceWaterStatistic->EndStep(y, m, d, h, 1);
  for (int32_t t = 1; t <= tracerCount; ++t) {
    tracerStates[t].statistic->EndStep(y, m, d, h, 1);
    OutputRegisteredGrid(tracerStates[t].fluxIndex, 1, 0);
  }
}

// ---- the grids of process 0 ----

double** irrigationclass::WorkCopy(double** own) {
  WorkGrid w;
  w.registered = own;
  // Only process 0 of a run with several processes gets its own copy; elsewhere the registered
  // grid is worked on directly.
  if (mpiSize > 1 && mpiRank == 0 && own != nullptr) {
    // Allocated once; the cells no process sends stay missing.
    w.work = matrix(1, nrows, 1, ncols, nrows);
    w.owned = true;
    // Filled with nodata once, so rows that no process sends read as missing.
    for (int32_t r = 1; r <= nrows; ++r) std::fill(w.work[r] + 1, w.work[r] + ncols + 1, nodata);
  } else {
    w.work = own;
  }
  // The order of workGrids is the order of the gathers in GatherInputs.
  workGrids.push_back(w);
  return w.work;
}

void irrigationclass::PrepareWorkGrids() {
  if (workGridsReady) return;
  workGrids.reserve(8 + static_cast<std::size_t>(tracerCount));
  precipitationWork = WorkCopy(precipitationGrid);
  amountsWork = WorkCopy(irrigationAmountsGrid);
  sb1Work = WorkCopy(sb1Grid);
  sbLowWork = WorkCopy(sbLowGrid);
  sbHighWork = WorkCopy(sbHighGrid);
  maxPumpingWork = WorkCopy(maxPumpingGrid);
  etr2etpWork = WorkCopy(etr2etpGrid);
  // Entry 0 stays null; tracers are indexed from 1.
  storageConcentrationWork.assign(static_cast<std::size_t>(tracerCount) + 1, nullptr);
  // Without storage concentration grids every tracer entry stays null.
  for (int32_t t = 1; t <= tracerCount && storageConcentrationGrids != nullptr; ++t)
    storageConcentrationWork[static_cast<std::size_t>(t)] = WorkCopy(storageConcentrationGrids[t]);
  workGridsReady = true;
}

void irrigationclass::CopyOwnRows(double** from, double** to) {
  // With the same pointer there is nothing to copy.
  if (from == to) return;
  // The own rows are clamped to 1..nrows.
  for (int32_t r = std::max(firstRow, 1); r <= std::min(lastRow, nrows); ++r)
    std::copy(from[r] + 1, from[r] + ncols + 1, to[r] + 1);
}

void irrigationclass::GatherInputs() {
  if (mpiSize <= 1) return;
  // Every process takes part in every gather, in this order.
  for (WorkGrid& w : workGrids) {
    // Process 0 puts its own rows into its copy itself; the other processes pass their registered
    // grid.
    if (mpiRank == 0) CopyOwnRows(w.registered, w.work);
    MPIGatherGrid(0, mpiRank == 0 ? w.work : w.registered);
  }
  // These hold every row on process 0.
  MPIGatherGrid(rootDepthIndex);
  for (int32_t t = 1; t <= tracerCount; ++t) MPIGatherGrid(tracerStates[t].fluxIndex);
}

void irrigationclass::ScatterResults() {
  if (mpiSize <= 1) return;
  // Only precipitation and the amounts go back; the other work grids are read only.
  for (double** registered : {precipitationGrid, irrigationAmountsGrid}) {
    double** work = registered == precipitationGrid ? precipitationWork : amountsWork;
    MPIScatterGrid(0, mpiRank == 0 ? work : registered);
    // Process 0 then copies its own rows of the work copy into its registered grid.
    if (mpiRank == 0) CopyOwnRows(work, registered);
  }
  for (int32_t t = 1; t <= tracerCount; ++t) MPIScatterGrid(tracerStates[t].fluxIndex);
}

// ---- steps 4 to 7 on process 0 ----

void irrigationclass::BookDemand(int32_t r, int32_t c, int32_t s, double amount) {
  // g is the relative cell area when that row exists, else 1.
  double g = relCellArea != nullptr && relCellArea[r] != nullptr ? relCellArea[r][c] : 1.0;
  // A weight at or below nodata, or NaN, counts as 1.
  if (!(g > nodata)) g = 1.0;
  AddIrrigationDemand(irrigationDemand.records[s], amount, g);
}

void irrigationclass::CellAmounts(int64_t m, int64_t d) {
  // The rule count sits in [0].code; without a table it is 0, so every code maps to row 0.
  const int32_t rules = irrigationRules != nullptr ? irrigationRules[0].code : 0;
  for (int32_t r = 1; r <= nrows; ++r) {
    const RowRange range = rowRanges[r];
    for (int32_t c = range.first; c <= range.last; ++c) {
      const double z = zoneGridCells[r][c];
      double& amount = amountsWork[r][c];
      // Cells outside the zones are set missing and add nothing to the demand.
      if (!(z > nodata)) {
        amount = nodata;
        continue;
      }
      // Every cell of the sub-basin counts in its mean demand, as in the
      // statistic: the routing takes that mean over the whole sub-basin.
      const int32_t s = zoneCodeMap[static_cast<int32_t>(z)];
      const int32_t k = IrrigationRuleRow(irrigationCodesGrid[r][c], rules);
      // A cell without a rule, or with method 0 or below, gets 0 but is booked with 0, so it still
      // lowers the mean.
      if (k == 0 || irrigationRules[k].method <= 0) {
        amount = 0.0;
        BookDemand(r, c, s, 0.0);
        continue;
      }
      const IrrigationRule& rule = irrigationRules[k];
      irrigation::CellState cell;
      // The amount grid still holds the previous step's amount; nodata counts as 0.
      cell.previous = amount > nodata ? amount : 0.0;
      // Only the trigger methods read the soil state; the schedule methods keep the defaults of
      // CellState.
      if (rule.method == 3 || rule.method == 4) {
        cell.sb1 = sb1Work[r][c];
        cell.sbLow = sbLowWork[r][c];
        cell.sbHigh = sbHighWork[r][c];
        cell.rootDepth = rootDepthGrid[r][c];
        cell.etr2etp = etr2etpWork[r][c];
      }
      amount = irrigation::RuleAmount(rule, m, d, timeStep, cell);
      // Groundwater amounts are capped by the cell's maximum pumping.
      if (rule.origin == 1) amount = std::min(amount, maxPumpingWork[r][c]);
      // Only surface-water cells add their amount; groundwater cells count with 0.
      BookDemand(r, c, s, rule.origin == 2 ? amount : 0.0);
    }
  }
}

bool irrigationclass::SubbasinSupply() {
  // reservoirShare and cutFactor must hold zoneCount + 1 entries. Besides filling them, Supply
  // overwrites maxirrig[0] with each sub-basin's river supply ratio.
  return irrigation::Supply(zoneCount, irrigationDemand.records, maxirrig, maxirrigFromReservoirs,
                            *routingTarget, riverflowTable, timeStep, reservoirShare.data(),
                            cutFactor.data());
}

void irrigationclass::RescaleShortSubbasins() {
  // The warning is given once per run, and only for a short sub-basin that had reservoir water.
  if (!reservoirRescaleWarned)
    for (int32_t s = 1; s <= zoneCount; ++s)
      if (cutFactor[static_cast<std::size_t>(s)] < 1.0 && maxirrigFromReservoirs[0][s] > 0.0) {
        reservoirRescaleWarned = true;
        *log << "WARNING: " << std::string(moduleName) << ": the reservoirs and rivers of "
             << "sub-basin " << static_cast<int64_t>(zoneRecords[s].code)
             << " cannot serve its surface-water irrigation: every irrigated cell of a short "
                "sub-basin gets its share of the water delivered"
             << kEndEntry;
        break;
      }
  // The demand the routing takes is what is delivered.
  for (int32_t s = 1; s <= zoneCount; ++s) {
    ZoneRecord& record = irrigationDemand.records[s];
    record.weight = record.weightedSum = record.weightSum = 0.0;
  }
  const int32_t rules = irrigationRules != nullptr ? irrigationRules[0].code : 0;
  for (int32_t r = 1; r <= nrows; ++r) {
    const RowRange range = rowRanges[r];
    for (int32_t c = range.first; c <= range.last; ++c) {
      const double z = zoneGridCells[r][c];
      // Unlike CellAmounts, zone codes at or below 0 are skipped; their amounts stay uncut.
      if (!(z > 0.0)) continue;
      const int32_t s = zoneCodeMap[static_cast<int32_t>(z)];
      double& amount = amountsWork[r][c];
      // The factor scales every cell of the sub-basin, groundwater cells included: a cut of 0.6
      // turns 10 mm into 6 mm.
      amount *= cutFactor[static_cast<std::size_t>(s)];
      const int32_t k = IrrigationRuleRow(irrigationCodesGrid[r][c], rules);
      const bool surface = k != 0 && irrigationRules[k].method > 0 && irrigationRules[k].origin == 2;
      BookDemand(r, c, s, surface ? amount : 0.0);
    }
  }
}

void irrigationclass::BookStatistics() {
  const int32_t rules = irrigationRules != nullptr ? irrigationRules[0].code : 0;
  for (int32_t r = 1; r <= nrows; ++r) {
    const RowRange range = rowRanges[r];
    for (int32_t c = range.first; c <= range.last; ++c) {
      const double z = zoneGridCells[r][c];
      if (!(z > nodata)) continue;
      const int32_t s = zoneCodeMap[static_cast<int32_t>(z)];
      const int32_t k = IrrigationRuleRow(irrigationCodesGrid[r][c], rules);
      // A rule whose origin is neither 1 nor 2 adds its cell to neither statistic.
      const int32_t origin = k != 0 && irrigationRules[k].method > 0 ? irrigationRules[k].origin : 0;
      const double amount = amountsWork[r][c];
      if (k == 0 || irrigationRules[k].method <= 0) {
        groundwaterStatistic->AddCell(r, c, s, 0.0, 1.0);
        surfaceWaterStatistic->AddCell(r, c, s, 0.0, 1.0);
      } else if (origin == 1) {
        groundwaterStatistic->AddCell(r, c, s, amount, 1.0);
        surfaceWaterStatistic->AddCell(r, c, s, 0.0, 1.0);
      } else if (origin == 2) {
        groundwaterStatistic->AddCell(r, c, s, 0.0, 1.0);
        surfaceWaterStatistic->AddCell(r, c, s, amount, 1.0);
      }
    }
  }
}

void irrigationclass::MixPrecipitation() {
  const int32_t rules = irrigationRules != nullptr ? irrigationRules[0].code : 0;
  for (int32_t r = 1; r <= nrows; ++r) {
    const RowRange range = rowRanges[r];
    const double* g = relCellArea != nullptr ? relCellArea[r] : nullptr;
    for (int32_t c = range.first; c <= range.last; ++c) {
      const double z = zoneGridCells[r][c];
      if (!(z > 0.0)) continue;
      const double code = irrigationCodesGrid[r][c];
      // This range differs from IrrigationRuleRow: codes in (-1, 1) give row 0 and origin 0. Cells
      // with codes outside it keep their precipitation and tracer flux and add nothing to the
      // tracer records.
      if (!(code > -1.0 && code < rules + 1.0)) continue;
      const auto k = static_cast<int32_t>(code);
      const int32_t s = zoneCodeMap[static_cast<int32_t>(z)];
      const double P = precipitationWork[r][c];
      const double I = amountsWork[r][c];
      const int32_t origin = k >= 1 ? irrigationRules[k].origin : 0;
      double weight = g != nullptr ? g[c] : 1.0;
      if (!(weight > nodata)) weight = 1.0;
      for (int32_t t = 1; t <= tracerCount; ++t) {
        TracerState& state = tracerStates[t];
        double& flux = state.fluxGrid[r][c];
        const double a = state.inflowGrid[r][c];
        // When irrigated, groundwater mixes in the cell's storage concentration, and surface water
        // the river concentration of the sub-basin (0 without maxirrig).
        if (I > 0.0) {
          if (origin == 1)
            flux = MixConcentration(a, storageConcentrationWork[static_cast<std::size_t>(t)][r][c],
                                    P, I);
          else if (origin == 2)
            flux = MixConcentration(a, maxirrig != nullptr ? maxirrig[t][s] : 0.0, P, I);
        } else {
          // Without irrigation the flux is the inflow concentration when it rains, else 0.
          flux = P > 0.0 ? a : 0.0;
        }
        ZoneRecord& record = state.zoneRecords[s];
        // Weighted by the water volume: P = 2, I = 3, flux 0.4 and weight 1 add 2.0 to weightedSum
        // and 5 to weight and weightSum.
        record.weightedSum += flux * weight * (I + P);
        record.weight += P + I;
        record.weightSum += (P + I) * weight;
      }
      // Written after the tracer loop, which needs P alone.
      precipitationWork[r][c] = P + I;
    }
  }
}
