// abflussmodellklasse: the bindings made after construction (the runoff to
// route, the lake grids, the irrigation demand, the riverflow table), the
// start-up that fills the channels, and the order of work in one step.
#include <omp.h>

#include <cstdio>

#include <algorithm>
#include <cmath>
#include <vector>

#include "app/tracerstate.h"
#include "framework/diagnosticslog.h"
#include "framework/fatal.h"
#include "framework/gridregistry.h"
#include "framework/parallel.h"
#include "framework/routstatistic.h"
#include "framework/zonalstatistic.h"
#include "groundwater/irrigationdemandtable.h"
#include "routing/abflussmodellklasse.h"
#include "routing/entrykernels.h"

// Each tracer row holds the sub-basins, then the inflows and the abstractions, with 3 more
// positions. For example, 5 zones, 2 inflows and 1 abstraction give 11 values per row. stepFlow
// points into stepFlowRows, which must outlive it.
void abflussmodellklasse::SetDischargeInput(double** runoff) {
  if (flowControl == 0) return;
  if (runoff == nullptr)
    Fatal(log, 43,
          "No valid discharges for discharge routing!\nYou have to run the model including at "
          "least precipitation interpolation and soil model\nif discharges are wished.");
  dischargeInput = runoff;
  // Sub-basins, inflows and the abstractions' positions after them.
  const std::size_t positions = static_cast<std::size_t>(zoneCount + totals.zl + totals.al) + 3;
  const std::size_t tracers = static_cast<std::size_t>(tracerCount) + 1;
  stepFlowStorage.assign(tracers * positions, 0.0);
  stepFlowRows.assign(tracers, nullptr);
  for (std::size_t t = 0; t < tracers; ++t)
    stepFlowRows[t] = stepFlowStorage.data() + t * positions;
  stepFlow = stepFlowRows.data();
  simulated.assign(static_cast<std::size_t>(zoneCount) + 1, 0.0);
}

// Bindings are ignored while the routing is inactive.
void abflussmodellklasse::SetOutputMeasure(int32_t measure) {
  if (flowControl != 0) outputMeasure = measure;
}

void abflussmodellklasse::SetIrrigationDemand(IrrigationDemandTable* demand) {
  if (flowControl == 0) return;
  irrigationDemand = demand;
  for (int32_t k = 1; k <= elementCount; ++k) elements[k]->SetIrrigationDemand(demand);
}

void abflussmodellklasse::SetRiverflowTable(RiverflowRecord* table) {
  if (flowControl == 0) return;
  riverflowTable = table;
  for (int32_t k = 1; k <= elementCount; ++k) elements[k]->BindRiverflowTable(table, k);
}

// Finds the grids the lakes read and counts each rank's lake cells. It then hands the ponding
// storage out to the ranks by those counts.
void abflussmodellklasse::BindLakeGrids(bool interceptionFirst) {
  if (activeInControlFile <= 0) return;
  // Rank 0 read the lake settings while it was built.
  if (mpiRank != 0) ReadLakeSettings("[lake_model]");
  // The count vector exists even without a lake code grid, so ExchangeLakeCells only needs to test
  // the code grid.
  if (lakeModel == 0) return;
  lakeCellsPerRank.assign(static_cast<std::size_t>(mpiSize) + 1, 0);
  if (FindGrid("lake_codes") == 0) return;

  lakeGrid.codes = RequireGrid("lake_codes");
  // Prefers ponding_storage and falls back to ponding_storage_top.
  lakeGrid.ponding = FindGrid("ponding_storage", true) > 0 ? RequireGrid("ponding_storage")
                                                           : RequireGrid("ponding_storage_top");
  char name[128];
  std::snprintf(name, sizeof name, "%s%d", "real_transpiration", 0);
  lakeGrid.transpiration = RequireGrid(name);
  std::snprintf(name, sizeof name, "%s%s", "q_down", "ext");
  // Exchange flux and baseflow are optional; a value of 0 or less means absent and later skips
  // their gather.
  lakeGrid.exchangeFlux = FindGrid(name, true);
  lakeGrid.baseflow = FindGrid("baseflow", true);
  // The order of the candidate grids depends on whether interception comes first. The second and
  // third grids are tried only when the first is absent.
  lakeGrid.waterInput =
      interceptionFirst
          ? RequireOneOfThreeGrids("snowcover_outflow", "throughfall0", "precipitation")
          : RequireOneOfThreeGrids("throughfall0", "snowcover_outflow", "precipitation");
  lakeGrid.tracers.assign(static_cast<std::size_t>(tracerCount) + 1, 0);
  for (int32_t t = 1; t <= tracerCount; ++t) {
    std::snprintf(name, sizeof name, "concstor_tracer_%d_%s", t, "unsatzon_model");
    lakeGrid.tracers[t] = RequireGrid(name);
  }
  ExchangeGridsBound();

  // The lake cells this process owns, counted as the masked exchanges
  // find them, so that the counts always fit the exchange.
  double** codes = gridRegistry[lakeGrid.codes].grid;
  // A cell counts when its code is above nodata and this rank owns it. A single process, or one
  // without a region map, owns every cell.
  int64_t own = 0;
  for (int32_t r = firstRow; r <= lastRow; ++r) {
    if (codes[r] == nullptr) continue;
    for (int32_t c = std::max(rowRanges[r].first, 1); c <= rowRanges[r].last && c <= ncols; ++c) {
      if (!(codes[r][c] > nodata)) continue;
      const bool mine =
          mpiSize <= 1 || mpiRegions == nullptr ||
          (mpiRegions[r] != nullptr && static_cast<int32_t>(mpiRegions[r][c]) == mpiRank);
      if (mine) ++own;
    }
  }
  // Each rank contributes its own count. A single process fills entry 0 only.
  if (mpiSize > 1) {
    parallel::AllGather(own, lakeCellsPerRank.data());
  } else {
    lakeCellsPerRank[0] = own;
  }
  for (int32_t r = 0; r < mpiSize; ++r)
    *log << "DEBUG: lakeCellsPerMPIRank[" << r << "] " << lakeCellsPerRank[r] << kEndEntry;
  MPIScatterMaskedCells(lakeGrid.ponding, lakeGrid.codes, lakeCellsPerRank.data());
}

// Gathers every lake input grid on rank 0. It returns false when no lakes are bound, so RunStep
// then skips the scatter back.
bool abflussmodellklasse::ExchangeLakeCells() {
  if (lakeModel == 0 || activeInControlFile <= 0 || lakeGrid.codes == 0) return false;
  const int64_t* counts = lakeCellsPerRank.data();
  MPIGatherMaskedCells(lakeGrid.ponding, lakeGrid.codes, counts);
  MPIGatherMaskedCells(lakeGrid.transpiration, lakeGrid.codes, counts);
  if (lakeGrid.exchangeFlux > 0)
    MPIGatherMaskedCells(lakeGrid.exchangeFlux, lakeGrid.codes, counts);
  if (lakeGrid.baseflow > 0) MPIGatherMaskedCells(lakeGrid.baseflow, lakeGrid.codes, counts);
  // Only rank 0 passes PrecOnLakes along with the water input.
  MPIGatherMaskedCells(lakeGrid.waterInput, lakeGrid.codes, counts,
                       mpiRank == 0 ? PrecOnLakes : nullptr);
  // The tracer storages are stacks; the lakes use their top layer.
  for (int32_t t = 1; t <= tracerCount; ++t)
    MPIGatherMaskedStackLevel(lakeGrid.tracers[t], 0, lakeGrid.codes, counts);
  return true;
}

// Copies positions 1 to zones plus inflows of each tracer into every sub-interval. The abstraction
// positions after them are not copied.
void abflussmodellklasse::SpreadStepValues() {
  const int32_t last = zoneCount + totals.zl;
  for (int32_t t = 0; t <= tracerCount; ++t)
    for (int32_t s = 1; s <= subIntervals; ++s)
      std::copy(stepFlow[t] + 1, stepFlow[t] + last + 1, subFlow[t][s] + 1);
}

// Fills the step arrays from the runoff and links the internal inflows. It then routes the
// start-up runoff repeatedly to fill the channels, unless storages come from a state file.
void abflussmodellklasse::InitRouting() {
  if (flowControl == 0) return;
  // Started without runoff to route: the refusal of a missing runoff.
  if (stepFlow == nullptr) SetDischargeInput(nullptr);
  const int32_t n = zoneCount;
  const int32_t last = n + totals.zl;
  for (int32_t t = 0; t <= tracerCount; ++t) {
    std::copy(dischargeInput[t] + 1, dischargeInput[t] + n + 1, stepFlow[t] + 1);
    std::fill(stepFlow[t] + n + 1, stepFlow[t] + last + 1, 0.0);
  }
  // Without an opened observed file the elements get a null window.
  double** window = observedWindow.empty() ? nullptr : observedWindow.data();
  for (int32_t e = 1; e <= elementCount; ++e)
    elements[e]->BindStepArrays(stepFlow, subFlow, channelLines, window, observedColumn.data());
  SpreadStepValues();

  *log << "checking connection of internal inflows and abstractions" << kEndEntry;
  LinkInternalInflows();

  for (int32_t e = 1; e <= elementCount; ++e) elements[e]->InitChannelStorages();

  // Enough passes for the slowest water to cross the whole network.
  int64_t hours = 0;
  for (int32_t e = 1; e <= elementCount; ++e) {
    const routingclass& element = *elements[e];
    double slowest = 0.0;
    for (int32_t k = 1; k <= element.ChannelTotal(); ++k)
      slowest = std::max(slowest, element.wqtab[k].t[1]);
    hours += static_cast<int64_t>(slowest);
  }
  const int64_t passes =
      std::max<int64_t>(1, static_cast<int64_t>(std::ceil(60.0 * hours / timeStep)));
  // Storages read from a state file need no filling.
  if (readgrids != 0) return;

  *log << "routing the initialization discharges (" << passes << " times)" << kEndEntry;
  const std::size_t width = static_cast<std::size_t>(last) + 1;
  std::vector<double> saved((static_cast<std::size_t>(tracerCount) + 1) * width);
  // Each pass routes with a zero date, then restores the sub-basin positions from the copy. This
  // way every pass routes the same start-up runoff, while the inflow positions keep what routing
  // wrote.
  for (int64_t pass = 0; pass < passes; ++pass) {
    for (int32_t t = 0; t <= tracerCount; ++t)
      std::copy(stepFlow[t], stepFlow[t] + width, saved.begin() + t * width);
    SpreadStepValues();
    for (int32_t e = 1; e <= elementCount; ++e) elements[e]->RouteStep(0, 0, 0, 0);
    *log << ".";
    for (int32_t t = 0; t <= tracerCount; ++t)
      std::copy(saved.begin() + t * width + 1, saved.begin() + t * width + n + 1, stepFlow[t] + 1);
  }
  *log << kEndEntry;
}

// Every internal inflow (mode 3) must match exactly one internal abstraction of the same code. It
// stops with 300 on a second match, 301 when both belong to the same sub-basin and 302 on no
// match. The second loop stops with 303 on any internal abstraction left unlinked.
void abflussmodellklasse::LinkInternalInflows() {
  const char* head =
      "\n ---> Error in connecting internal abstractions with internal inflows:\n";
  for (int32_t e = 1; e <= elementCount; ++e) {
    routingclass& element = *elements[e];
    const int32_t own = SubbasinIndex(element.tgCode);
    const int32_t firstTributary = element.nOL > 0 ? SubbasinIndex(element.channelCode[1]) : 0;
    for (int32_t z = 1; z <= element.nZL; ++z) {
      if (element.zlMode[z] != 3) continue;
      const int32_t number = element.zlPosition[z];
      AL_class* linked = nullptr;
      for (int32_t k = 1; k <= elementCount; ++k) {
        routingclass& source = *elements[k];
        for (int32_t a = 1; a <= source.nAL; ++a) {
          AL_class& abstraction = source.Abstraction(a);
          if (!routing::IsInternalAbstraction(abstraction.Mode()) || abstraction.Code() != number)
            continue;
          if (linked != nullptr)
            Fatal(log, 300, head, "in routing description ", k, " for TG ", source.tgCode,
                  ":\nInflow ", number,
                  " is already connected to an internal abstraction.\nEach abstaction "
                  "(AL-element) must be conencted to exactly one internal inflow(ZL-element)\n");
          if (source.tgCode == element.tgCode)
            Fatal(log, 301, head, "Abstraction AL ", number, " from routing description ", k,
                  " and inflow ZL ", number,
                  " are both defined for the same routing-subbasin TG ", element.tgCode,
                  ".\nthis is not allowed\n");
          // Passes the inflow's own sub-basin index, the first tributary's index (0 without
          // tributaries), and the element's area and area factor.
          abstraction.LinkInternalInflow(own, firstTributary, element.elementArea,
                                         element.areaFactor, element.elementArea);
          linked = &abstraction;
        }
      }
      if (linked == nullptr)
        Fatal(log, 302, head, "in routing description ", e, " for TG ", element.tgCode,
              ":\nInternal Inflow ZL ", number,
              " has no conenction to an internal abstraction.\nthis is not allowed\n");
    }
  }
  for (int32_t e = 1; e <= elementCount; ++e) {
    routingclass& element = *elements[e];
    for (int32_t a = 1; a <= element.nAL; ++a) {
      const AL_class& abstraction = element.Abstraction(a);
      if (routing::IsInternalAbstraction(abstraction.Mode()) && abstraction.LinkIndex() <= 0)
        Fatal(log, 303, head, "in routing description ", e, " for TG ", element.tgCode,
              ":\nInternal abstraction AL ", abstraction.Code(),
              " is not connected to any internal inflow.\n");
    }
    element.WarnUncappedLinks();
  }
}

// The order within a step matters. Lake gather, then the irrigation demand, then the input runoff
// and external inflows, then routing. After that come the demand passed downstream, the
// comparison, the statistics and the ponding scatter.
void abflussmodellklasse::RunStep(int64_t hour, int64_t day, int64_t month, int64_t year) {
  // Only rank 0 routes; the other ranks hand it their lake cells and take
  // back the lakes' ponding water.
  const bool lakes = ExchangeLakeCells();
  if (mpiRank != 0) {
    if (lakes) MPIScatterMaskedCells(lakeGrid.ponding, lakeGrid.codes, lakeCellsPerRank.data());
    return;
  }
  if (flowControl == 0) return;
  // The base step runs only outside an OpenMP parallel region.
  if (!omp_in_parallel()) teilmodellklasse::RunStep(hour, day, month, year);
  const int32_t n = zoneCount;

  ZoneRecord* demand = irrigationDemand != nullptr ? irrigationDemand->records : nullptr;
  // Each sub-basin's demand becomes a weighted mean, or 0 without weight, less the reservoirs'
  // water and kept at 0 or more. For example, a sum of 12 over weight 4 gives 3 mm, and 1 mm from
  // reservoirs leaves 2.
  if (demand != nullptr) {
    // The irrigation's demand as a mean in mm, less what reservoirs serve.
    for (int32_t i = 1; i <= n; ++i) {
      for (int32_t t = 0; t <= tracerCount; ++t) maxirrig[t][i] = 0.0;
      irrigationTaken[static_cast<std::size_t>(i)] = 0;
      ZoneRecord& record = demand[i];
      record.weightedSum = record.weightSum > 0.0 ? record.weightedSum / record.weightSum : 0.0;
    }
    for (int32_t i = 1; i <= n; ++i)
      demand[i].weightedSum = std::max(0.0, demand[i].weightedSum - maxirrigFromReservoirs[0][i]);
  }

  // The runoff is copied afresh each step, before external inflows are read into the same arrays.
  for (int32_t t = 0; t <= tracerCount; ++t)
    std::copy(dischargeInput[t] + 1, dischargeInput[t] + n + 1, stepFlow[t] + 1);
  for (int32_t e = 1; e <= elementCount; ++e)
    elements[e]->ReadExternalInflows(stepFlow, year, month, day, hour);
  SpreadStepValues();
  for (int32_t e = 1; e <= elementCount; ++e) {
    elements[e]->RouteStep(year, month, day, hour);
    if (riverflowTable != nullptr) elements[e]->UpdateRiverflowTable();
  }

  if (demand != nullptr) {
    // What an element's sub-basin does not take stays in the river for the
    // sub-basins downstream. A sub-basin without an element adds nothing.
    const std::vector<int32_t>& upstream = topology.upstreamList;
    // Sub-basins are taken in upstream-list order. Each one's remaining demand is scaled by the
    // ratio of shares for every sub-basin on its way down. For example, a demand of 2 with share
    // 10 adds 0.5 to a downstream sub-basin of share 40.
    for (int32_t at = 1; at <= n && at < static_cast<int32_t>(upstream.size()); ++at) {
      const int32_t s = upstream[at];
      if (s <= 0 || topology.elementOf[s] <= 0) continue;
      const double v = std::max(0.0, demand[s].weightedSum);
      for (int32_t d = topology.downstream[s]; d > 0; d = topology.downstream[d])
        maxirrig[0][d] += demand[s].share * v / demand[d].share;
    }
  }

  // The comparison fills the simulated values that the statistics write, so it must come first.
  CompareWithObserved(hour, day, month, year);
  WriteStepStatistics(hour, day, month, year);
  if (lakes) MPIScatterMaskedCells(lakeGrid.ponding, lakeGrid.codes, lakeCellsPerRank.data());
}

// Writes out what the routed statistic, each tracer's statistic and every element still hold in
// their buffers.
void abflussmodellklasse::FlushOutputBuffers() {
  if (flowControl == 0) return;
  if (routedStatistic != nullptr) routedStatistic->FlushLines();
  for (int32_t j = 1; j <= tracerCount && tracerStates != nullptr; ++j)
    if (tracerStates[j].statistic != nullptr) tracerStates[j].statistic->FlushLines();
  for (int32_t e = 1; e <= elementCount; ++e) elements[e]->FlushOutputBuffers();
}
