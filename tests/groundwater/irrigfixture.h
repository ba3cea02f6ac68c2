// The irrigation on a small grid of its own: the grids it reads, a table
// of rules, the routing's arrays (river and reservoir water per sub-basin,
// the topology, an area table) and a riverflow table. Free of GoogleTest,
// so that the benchmarks build on it too.
#pragma once

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/modulesettings.h"
#include "framework/diagnosticslog.h"
#include "framework/statisticsregistry.h"
#include "groundwater/irrigationclass.h"
#include "modulefixture.h"
#include "routing/routingtopology.h"
#include "routing/subbasinareatable.h"
#include "tables/irrigationrule.h"
#include "unsatzon/riverflowrecord.h"

namespace irrigtest {

constexpr double kNodata = -9999.0;
using CellFunction = std::function<double(int, int)>;

// A rule with its schedule entries (month, day, mm per day).
inline IrrigationRule Rule(int method, int origin, std::vector<std::vector<double>> entries = {},
                           double minRatio = 0.0) {
  IrrigationRule rule;
  rule.method = method;
  rule.origin = origin;
  rule.minETRETP = minRatio;
  rule.month.assign(1, 0);
  rule.day.assign(1, 0);
  rule.amount.assign(1, 0.0);
  for (const auto& e : entries)
    rule.AddEntry(static_cast<long>(e[0]), static_cast<long>(e[1]), e[2]);
  return rule;
}

class IrrigModel : public moduletest::ModuleGrids {
 public:
  // rows x cols cells with the zone grid `zone` (nodata outside) of the
  // zones `codes`, each zone's share of the area equal; the rules 1..N.
  IrrigModel(DiagnosticsLog* log, int rows, int cols, const CellFunction& zone,
             const std::vector<int32_t>& codes, std::vector<IrrigationRule> ruleList,
             int32_t first = 1, int32_t last = 0)
      : log_(log) {
    InitialiseGrids(rows, cols, first, last);
    SetZones(codes);
    const int n = static_cast<int>(codes.size());
    zoneRecords[0].share = 100.0;  // km2
    for (int s = 1; s <= n; ++s) zoneRecords[static_cast<size_t>(s)].share = 1.0 / n;
    FillSettings(settings, kNodata, 100.0);
    settings.year = 2004;
    settings.month = 4;
    settings.day = 18;
    settings.hour = 23;
    settings.messageInterval = 1000000;
    settings.outputDirectory = "./";
    Add("[zone_grid]", zone);
    auto inside = [zone](double v) {
      return [zone, v](int r, int c) { return zone(r, c) == kNodata ? kNodata : v; };
    };
    Add("precipitation", inside(0.0));
    Add("irrigation_codes", inside(1.0));
    Add("Max_Pumping", inside(1000.0));
    Add("irrigation_amounts", inside(0.0));
    Add("SB_1_grid", inside(0.3));
    Add("SBLOW_grid", inside(0.2));
    Add("SBHIGH_grid", inside(0.4));
    Add("ETR2ETP", inside(1.0));
    Add("root_depth1", inside(0.5));
    rules.resize(ruleList.size() + 1);
    rules[0].code = static_cast<int>(ruleList.size());
    for (size_t k = 0; k < ruleList.size(); ++k) {
      rules[k + 1] = ruleList[k];
      rules[k + 1].code = static_cast<int>(k + 1);
    }
    // The routing's side: one sub-basin draining into the next.
    maxirrigRows.assign(2, std::vector<double>(static_cast<size_t>(n) + 1, 0.0));
    reservoirRows.assign(2, std::vector<double>(static_cast<size_t>(n) + 1, 0.0));
    for (int t = 0; t < 2; ++t) {
      maxirrigPointers[t] = maxirrigRows[static_cast<size_t>(t)].data();
      reservoirPointers[t] = reservoirRows[static_cast<size_t>(t)].data();
    }
    topology.upstreamList.assign(2 * static_cast<size_t>(n) + 1, 0);
    topology.downstream.assign(static_cast<size_t>(n) + 1, 0);
    topology.elementOf.assign(static_cast<size_t>(n) + 1, 0);
    for (int s = 1; s < n; ++s) {
      topology.upstreamList[static_cast<size_t>(s)] = s;
      topology.downstream[static_cast<size_t>(s)] = s + 1;
    }
    for (int s = 1; s <= n; ++s) topology.elementOf[static_cast<size_t>(s)] = s;
    riverflow.assign(static_cast<size_t>(n) + 1, RiverflowRecord{});
  }
  ~IrrigModel() {
    if (model) model->ReleaseModule();
    model.reset();
    ReleaseGrids();
  }

  static std::string Section(double dt, int switchOn = 1, const std::string& gwCode = "1001",
                             const std::string& swCode = "1001") {
    return "[irrigation]\n" + std::to_string(switchOn) + "   switch\n" + std::to_string(dt) +
           "   time step\nirrig_gw.stat " + gwCode + "\nirrig_sw.stat " + swCode + "\n";
  }

  // Builds the model from the section (written to `controlFile`); its error
  // code, 0 when it stands.
  int32_t Build(const std::string& section, const std::string& controlFile) {
    std::FILE* f = std::fopen(controlFile.c_str(), "w");
    std::fputs(section.c_str(), f);
    std::fclose(f);
    controlName = controlFile;
    settings.controlFileName = controlName.c_str();
    int32_t error = -1;
    model = std::make_unique<irrigationclass>(&error, log_, statistics,
                                              kStatisticsRegistryCapacity, "irrigation",
                                              settings, rules.data());
    if (error != 0) {
      model->ReleaseModule();
      model.reset();
    }
    return error;
  }
  // The routing's arrays, bound as the application binds them.
  void Bind(bool withRiverflow = true) {
    model->SetRiverflowTable(withRiverflow ? riverflow.data() : nullptr);
    model->LinkTracerStorages();
    model->SetIrrigationLimits(maxirrigPointers, reservoirPointers);
    model->SetRoutingTarget(&topology);
    model->SetSubbasinAreas(&areas);
  }
  void Step(int64_t hour, int64_t day, int64_t month = 4) { model->RunStep(hour, day, month, 2004); }
  double& At(const char* grid, int r, int c) { return Grid(grid)[r][c]; }
  double& River(int s) { return maxirrigRows[0][static_cast<size_t>(s)]; }
  double& Reservoir(int s) { return reservoirRows[0][static_cast<size_t>(s)]; }

  ModuleSettings settings;
  StatisticsRegistryEntry statistics[kStatisticsRegistrySize] = {};
  std::vector<IrrigationRule> rules;
  std::vector<std::vector<double>> maxirrigRows, reservoirRows;
  double* maxirrigPointers[2] = {};
  double* reservoirPointers[2] = {};
  RoutingTopology topology;
  SubbasinAreaTable areas;
  std::vector<RiverflowRecord> riverflow;
  std::unique_ptr<irrigationclass> model;
  std::string controlName;

 private:
  DiagnosticsLog* log_;
};

}  // namespace irrigtest
