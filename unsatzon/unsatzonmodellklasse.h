// Soil water and soil heat per cell after the Richards equation, with root
// uptake, infiltration, interflow and runoff concentration per sub-basin.
// The model is not part of this build yet: the section head is read, and an
// unsaturated zone that is switched on ends the run.
#pragma once

#include <cstdint>

#include "app/dumpoptions.h"
#include "app/teilmodellklasse.h"

struct IrrigationRule;
struct RiverflowRecord;
struct SnowTypeTable;

class unsatzonmodellklasse : public teilmodellklasse {
 public:
  // Reads the head of "[unsatzon_model]". *error becomes 0 or the code of
  // the failure.
  unsatzonmodellklasse(int32_t* error, DiagnosticsLog* log, StatisticsRegistryEntry* statistics,
                       int32_t capacity, const char* moduleName, const ModuleSettings& settings,
                       IrrigationRule* irrigationTable, int32_t subSteps);

  virtual void ComputeDrainablePoreVolume();
  virtual void SelectInputGrid(bool interceptionFirst);
  virtual void SetDumpOptions(const DumpOptions& options);
  virtual bool IsHeatTransferOn();
  virtual bool IsLayeredSnowOn();
  virtual SnowTypeTable* GetSnowTypeTable();
  virtual double GetFreshSnowTemperatureOffset();
  // Per-tracer arrays per sub-basin; none while the model is off.
  virtual double** GetBaseflow();
  virtual double* GetDirectRunoffRecession();
  virtual double* GetInterflowRecession();
  virtual const char* GetStorageFileName();
  virtual void SetNoRetention(bool on);
  virtual double** GetTotalRunoff();
  virtual RiverflowRecord* GetRiverflowTable();
  virtual void AdaptToGroundwaterTable(int32_t externalTimeStep);
  virtual void BeginTimeStep(int64_t hour, int64_t day, int64_t month, int64_t year);
  void RunStep(int64_t hour, int64_t day, int64_t month, int64_t year) override;
  virtual void ConcentrateRunoff(int64_t hour, int64_t day, int64_t month, int64_t year);
  virtual void RunPreSpinUpStep(int64_t hour, int64_t day, int64_t month, int64_t year);
  virtual void FinishPreSpinUp();
  virtual void FlushOutputBuffers();
  // Writes the state section (appended after the routing's when it wrote
  // first) and releases the module; called instead of ReleaseModule.
  virtual void FinishModel(bool routingWroteFirst);

  IrrigationRule* irrigationTable = nullptr;  // not owned
  int32_t groundwaterActive = 0;              // set by the application
  bool noRetention = false;
  DumpOptions dumpOptions;
  int32_t heatTransferSwitch = 0;
  int32_t layeredSnowSwitch = 0;
  SnowTypeTable* snowTypeTable = nullptr;
  double freshSnowTemperatureOffset = 0.0;

  // Sub-basins of "zonegrid_soilmodel" (owned), handed to the irrigation,
  // groundwater and routing in place of the zone grid's.
  double** subbasinGrid = nullptr;
  ZoneRecord* subbasinRecords = nullptr;
  int32_t* subbasinIndexOfCode = nullptr;
  int32_t subbasinCount = 0;
  int32_t highestSubbasinCode = 0;
};
