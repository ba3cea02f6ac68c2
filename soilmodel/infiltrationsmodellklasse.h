// The infiltration model of pluvanvcz: the conceptual soil model with a
// ponding-time infiltration in front of it. Each step it splits the water
// input of every cell into what infiltrates and an infiltration excess
// (infiltrationkernels.h), which the soil step adds to the direct runoff;
// then the soil step runs. Built from "[soil_model]" and its own section.
#pragma once

#include <string>
#include <vector>

#include "soilmodel/bodenmodellklasse.h"

class infiltrationsmodellklasse : public bodenmodellklasse {
 public:
  // Builds the soil model, then reads "[<moduleName>]"; *error becomes 0 or
  // the code of the failure (103 for one that is no code).
  infiltrationsmodellklasse(int32_t* error, DiagnosticsLog* log,
                            StatisticsRegistryEntry* statistics, int32_t capacity,
                            const char* moduleName, const ModuleSettings& settings);
  ~infiltrationsmodellklasse() override;

  void ReleaseModule() override;
  // The infiltration (switch 1), then always the soil step.
  void RunStep(int64_t hour, int64_t day, int64_t month, int64_t year) override;
  void FlushOutputBuffers() override;

  std::string name;
  int32_t infiltrationSwitch = 0;  // 1: computed; 2: grids only
  double macroporeShare = 0.0;
  double** excessGrid = nullptr;  // "infiltration_excess" INFEX, mm per step
  double** markerGrid = nullptr;  // "infiltration_saturation": 1 while the cell ponds
  double** fillablePorosity = nullptr;
  int32_t excessIndex = 0, markerIndex = 0;
  StatisticTable infex;

 private:
  void Build(StatisticsRegistryEntry* statistics, int32_t capacity);
  void FreeGrids(bool unregister);
  // Per row, the INFEX sums of the runs of cells of one sub-basin, added in
  // row order after the parallel loop.
  struct ExcessRun {
    int32_t subbasin = 0;
    double count = 0.0, weight = 0.0, sum = 0.0;
  };
  std::vector<std::vector<ExcessRun>> excessRuns;
  void InfiltrateRow(int32_t r, std::vector<ExcessRun>& runs);
};
