// Interception storage per vegetation layer, throughfall and interception
// evaporation. The set-up (section "[interception_model]", the grids and
// statistics, the tracers and the release) is in
// interzeptionsmodellklasse.cpp, the step in interzeptionsmodellklasse_step.cpp,
// the per-cell physics in interceptionkernels.h.
//
// Layers 1..n are the vegetation layers from the top down; layer 0 holds the
// cell: the sums of storage and evaporation and the throughfall of the
// lowest layer, the water that reaches the ground (or the snow cover).
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "app/teilmodellklasse.h"
#include "framework/statisticrows.h"

class interzeptionsmodellklasse : public teilmodellklasse {
 public:
  // Reads "[interception_model]", finds the inputs and registers the
  // outputs. *error becomes 0 or the code of the failure.
  interzeptionsmodellklasse(int32_t* error, DiagnosticsLog* log,
                            StatisticsRegistryEntry* statistics, int32_t capacity,
                            const char* moduleName, const ModuleSettings& settings);

  void SetupTracers(int32_t* error, int32_t count, TracerSpec* specs,
                    StatisticsRegistryEntry* registry, int32_t capacity) override;
  void ReleaseTracers() override;
  void RunStep(int64_t hour, int64_t day, int64_t month, int64_t year) override;
  void ReleaseModule() override;
  virtual void FlushOutputBuffers();
  // The method (1, 2, 11 or 12) while the model is on, else 0.
  virtual int32_t GetMethod();

  using Name = std::array<char, kTextBufferSize>;

  // ---- per layer 0..n ----
  std::vector<zonalstatistic*> evaporationStatistics, throughfallStatistics, storageStatistics;
  std::vector<Name> evaporationStatisticsFiles, storageStatisticsFiles,
      throughfallStatisticsFiles;
  std::vector<Name> evaporationGridFiles, storageGridFiles, throughfallGridFiles;
  std::vector<double**> potTranspirationGrids, potInterceptionEvapGrids, realTranspirationGrids;
  std::vector<double**> evaporationGrids, storageGrids, throughfallGrids;
  std::vector<int32_t> storageIndices, evaporationIndices, throughfallIndices;
  std::vector<ZoneRecord*> evaporationZoneRecords, storageZoneRecords, throughfallZoneRecords;
  // ---- per layer 1..n (element 0 unused) ----
  std::vector<double**> landuseGrids, leafAreaIndexGrids, coverageGrids;

  double** inputGrid = nullptr;
  double** elevationGrid = nullptr;
  double** glacierGrid = nullptr;  // glacier share of the cell, or none
  int32_t layerCount = 1;
  int32_t evaporationStatisticCode = 0, storageStatisticCode = 0, throughfallStatisticCode = 0;
  int32_t evaporationWriteCode = 0, storageWriteCode = 0, throughfallWriteCode = 0;
  double capacityPerLai = 0.0;

 private:
  void ReadSection();
  void NameLayers();
  void FindInputs();
  void RegisterOutputs(StatisticsRegistryEntry* statistics, int32_t capacity);
  double** NewGrid();
  zonalstatistic* NewStatistic(Name& file, int32_t code, ZoneRecord*& records,
                               const char* title, int32_t layer,
                               StatisticsRegistryEntry* statistics, int32_t capacity);
  // Frees what the set-up made, as far as it got.
  void FreeOutputs();

  // ---- the step (interzeptionsmodellklasse_step.cpp) ----
  // The rows run on the threads: a cell writes only its own values, and
  // the statistics go through the thread's own exact sums. Slots of the
  // tables: 3 per layer 0..n (evaporation, storage, throughfall), then the
  // tracers'.
  using Cells = StatisticRows::Cells;
  double LayerCapacity(int32_t layer, int32_t r, int32_t c) const;
  void MultiLayerCell(int32_t r, int32_t c);
  void SingleLayerCell(int32_t r, int32_t c, int32_t zone, const Cells& cells);
  void AddLayerStatistics(int32_t layer, int32_t r, int32_t c, int32_t zone, double weight,
                          const Cells& cells);
  void AddTracerStatistics(int32_t r, int32_t c, int32_t zone, const Cells& cells);
  // The row's own cells into the layers' statistics with weight 1.
  void AddRowStatistics(int32_t r, const Cells& cells);
  std::size_t TracerSlot(int32_t tracer) const {
    return 3 * (static_cast<std::size_t>(layerCount) + 1) + static_cast<std::size_t>(tracer - 1);
  }
  std::vector<zonalstatistic*> stepTables;
  StatisticRows stepRows;
};
