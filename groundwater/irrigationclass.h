// Irrigation by rule types from groundwater or surface water. Every step
// process 0 computes every cell: the rule's amount (a date schedule, or a
// soil-moisture or evapotranspiration trigger), the supply of each
// sub-basin from its reservoirs and rivers as the routing left them, the cut
// of a sub-basin that is short, and the amount added to the precipitation
// with its tracers. Files: irrigationclass.cpp (set-up, wiring, release),
// irrigationclass_step.cpp (the step); the per-cell and per-sub-basin rules
// are in irrigationkernels.h.
#pragma once

#include <cstdint>
#include <vector>

#include "app/teilmodellklasse.h"
#include "groundwater/irrigationdemandtable.h"

struct IrrigationRule;
struct RiverflowRecord;
struct RoutingTopology;
struct SubbasinAreaTable;
class zonalstatistic;

class irrigationclass : public teilmodellklasse {
 public:
  // Reads "[irrigation]", binds the grids and creates both statistics.
  // *error becomes 0 or the code of the failure. The zone tables of the
  // settings are those of the soil-model zone grid.
  irrigationclass(int32_t* error, DiagnosticsLog* log, StatisticsRegistryEntry* statistics,
                  int32_t capacity, const char* moduleName, const ModuleSettings& settings,
                  IrrigationRule* irrigationTable);

  virtual void SetTotalRunoffArray(double** runoff);
  // The surface-water demand of the step; none while the model is off.
  virtual IrrigationDemandTable* GetIrrigationDemand();
  virtual void SetRiverflowTable(RiverflowRecord* table);
  // Water available for irrigation from rivers and from reservoirs; a
  // missing array (routing off) ends the run (60).
  virtual void SetIrrigationLimits(double** fromRivers, double** fromReservoirs);
  virtual void SetRoutingTarget(RoutingTopology* topology);
  virtual void SetSubbasinAreas(SubbasinAreaTable* areas);
  virtual void LinkTracerStorages();
  virtual void FlushOutputBuffers();

  void SetupTracers(int32_t* error, int32_t count, TracerSpec* specs,
                    StatisticsRegistryEntry* registry, int32_t capacity) override;
  void ReleaseTracers() override;
  void ReleaseModule() override;
  void RunStep(int64_t hour, int64_t day, int64_t month, int64_t year) override;

  double** precipitationGrid = nullptr;
  double** irrigationAmountsGrid = nullptr;
  double** sb1Grid = nullptr;
  double** sbLowGrid = nullptr;
  double** sbHighGrid = nullptr;
  double** maxPumpingGrid = nullptr;
  double** irrigationCodesGrid = nullptr;
  double** etr2etpGrid = nullptr;
  double** rootDepthGrid = nullptr;
  IrrigationRule* irrigationRules = nullptr;       // not owned; [0].code = N
  double*** storageConcentrationGrids = nullptr;   // [1..T], owned array
  double** totalRunoff = nullptr;                  // not owned, not used
  double** maxirrig = nullptr;                     // not owned: [tracer][sub-basin]
  double** maxirrigFromReservoirs = nullptr;       // not owned
  zonalstatistic* groundwaterStatistic = nullptr;  // owned
  zonalstatistic* surfaceWaterStatistic = nullptr;
  RiverflowRecord* riverflowTable = nullptr;  // not owned
  int32_t groundwaterStatisticCode = 0;
  int32_t surfaceWaterStatisticCode = 0;
  char* groundwaterStatisticName = nullptr;  // 1201 bytes, owned
  char* surfaceWaterStatisticName = nullptr;
  RoutingTopology* routingTarget = nullptr;    // not owned
  SubbasinAreaTable* subbasinAreas = nullptr;  // not owned
  ZoneRecord* groundwaterRecords = nullptr;    // owned, 0..n
  ZoneRecord* surfaceWaterRecords = nullptr;   // owned, 0..n: the statistic's accumulator
  // The step's own surface-water demand that the routing reads: cleared at
  // the start of every step, so that a statistic's output period never
  // folds earlier steps into it.
  IrrigationDemandTable irrigationDemand;

 private:
  int MissingOnProcessZero(const void* first, const void* second);
  void BindGrids();
  void WarnEntriesThatAreNoDates();
  void CreateStatistics(StatisticsRegistryEntry* statistics, int32_t capacity);
  void FreeOwned();

  // Whole-grid work copies of process 0 for the inputs that the soil holds
  // on own rows only; with one process the registered grids themselves.
  void PrepareWorkGrids();
  void GatherInputs();
  void ScatterResults();
  double** WorkCopy(double** own);
  void CopyOwnRows(double** from, double** to);

  // Steps 4 to 7 on process 0.
  void CellAmounts(int64_t month, int64_t day);
  bool SubbasinSupply();
  void RescaleShortSubbasins();
  void BookStatistics();
  void MixPrecipitation();
  void BookDemand(int32_t r, int32_t c, int32_t s, double amount);

  struct WorkGrid {
    double** registered = nullptr;
    double** work = nullptr;  // the registered grid, or a copy owned here
    bool owned = false;
  };
  std::vector<WorkGrid> workGrids;
  bool workGridsReady = false;
  // Work grids by role (their `work` pointers).
  double** precipitationWork = nullptr;
  double** amountsWork = nullptr;
  double** sb1Work = nullptr;
  double** sbLowWork = nullptr;
  double** sbHighWork = nullptr;
  double** maxPumpingWork = nullptr;
  double** etr2etpWork = nullptr;
  std::vector<double**> storageConcentrationWork;  // [1..T]
  int32_t precipitationIndex = 0;
  int32_t amountsIndex = 0;
  int32_t rootDepthIndex = 0;
  // Per sub-basin: reservoir share r(s), the factor of a short sub-basin's
  // amounts, and whether the reservoir-rescale warning was given.
  std::vector<double> reservoirShare;
  std::vector<double> cutFactor;
  bool reservoirRescaleWarned = false;
};
