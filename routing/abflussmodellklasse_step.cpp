// abflussmodellklasse: the bindings made after construction (the runoff to
// route, the lake grids, the irrigation demand, the riverflow table), the
// start-up that fills the channels, and the order of work in one step.
#include <omp.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "app/tracerstate.h"
#include "framework/diagnosticslog.h"
#include "framework/fatal.h"
#include "framework/routstatistic.h"
#include "framework/zonalstatistic.h"
#include "groundwater/irrigationdemandtable.h"
#include "routing/abflussmodellklasse.h"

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

void abflussmodellklasse::BindLakeGrids(bool) {
  if (activeInControlFile <= 0) return;
  // Rank 0 read the lake settings while it was built.
  if (mpiRank != 0) ReadLakeSettings("[lake_model]");
  if (lakeModel == 0) return;
  // Every rank read the same settings and stops with the same entry.
  ModuleNotAvailable("the lakes of the routing (exchange of lake cells)");
}

void abflussmodellklasse::SpreadStepValues() {
  const int32_t last = zoneCount + totals.zl;
  for (int32_t t = 0; t <= tracerCount; ++t)
    for (int32_t s = 1; s <= subIntervals; ++s)
      std::copy(stepFlow[t] + 1, stepFlow[t] + last + 1, subFlow[t][s] + 1);
}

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
  double** window = observedWindow.empty() ? nullptr : observedWindow.data();
  for (int32_t e = 1; e <= elementCount; ++e)
    elements[e]->BindStepArrays(stepFlow, subFlow, channelLines, window, observedColumn.data());
  SpreadStepValues();

  *log << "checking connection of internal inflows and abstractions" << kEndEntry;
  // An internal inflow is fed by an abstraction of another element; there
  // are none to feed it yet.
  for (int32_t e = 1; e <= elementCount; ++e) {
    const routingclass& element = *elements[e];
    for (int32_t z = 1; z <= element.nZL; ++z)
      if (element.zlMode[z] == 3)
        Fatal(log, 302,
              "\n ---> Error in connecting internal abstractions with internal inflows:\n"
              "in routing description ",
              e, " for TG ", element.tgCode, ":\nInternal Inflow ZL ", element.zlPosition[z],
              " has no conenction to an internal abstraction.\nthis is not allowed\n");
  }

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

void abflussmodellklasse::RunStep(int64_t hour, int64_t day, int64_t month, int64_t year) {
  // Only rank 0 routes; the lake exchange that would involve the other
  // ranks is not part of this build (BindLakeGrids refuses lakes).
  if (mpiRank != 0 || flowControl == 0) return;
  if (!omp_in_parallel()) teilmodellklasse::RunStep(hour, day, month, year);
  const int32_t n = zoneCount;

  ZoneRecord* demand = irrigationDemand != nullptr ? irrigationDemand->records : nullptr;
  if (demand != nullptr) {
    // The irrigation's demand as a mean in mm, less what reservoirs serve.
    for (int32_t i = 1; i <= n; ++i) {
      for (int32_t t = 0; t <= tracerCount; ++t) maxirrig[t][i] = 0.0;
      ZoneRecord& record = demand[i];
      record.weightedSum = record.weightSum > 0.0 ? record.weightedSum / record.weightSum : 0.0;
    }
    for (int32_t i = 1; i <= n; ++i)
      demand[i].weightedSum = std::max(0.0, demand[i].weightedSum - maxirrigFromReservoirs[0][i]);
  }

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
    for (int32_t at = 1; at <= n && at < static_cast<int32_t>(upstream.size()); ++at) {
      const int32_t s = upstream[at];
      if (s <= 0 || topology.elementOf[s] <= 0) continue;
      const double v = std::max(0.0, demand[s].weightedSum);
      for (int32_t d = topology.downstream[s]; d > 0; d = topology.downstream[d])
        maxirrig[0][d] += demand[s].share * v / demand[d].share;
    }
  }

  CompareWithObserved(hour, day, month, year);
  WriteStepStatistics(hour, day, month, year);
}

void abflussmodellklasse::FlushOutputBuffers() {
  if (flowControl == 0) return;
  if (routedStatistic != nullptr) routedStatistic->FlushLines();
  for (int32_t j = 1; j <= tracerCount && tracerStates != nullptr; ++j)
    if (tracerStates[j].statistic != nullptr) tracerStates[j].statistic->FlushLines();
  for (int32_t e = 1; e <= elementCount; ++e) elements[e]->FlushOutputBuffers();
}
