// Routing of the sub-basins' runoff through the river network with its
// reservoirs, lakes and abstractions. The routing is not part of this build
// yet: the section head is read, and a routing that is switched on ends the
// run.
#pragma once

#include <cstdint>

#include "app/teilmodellklasse.h"

struct IrrigationDemandTable;
struct RiverflowRecord;
struct RoutingTopology;
struct SubbasinAreaTable;
struct TracerSpec;

class abflussmodellklasse : public teilmodellklasse {
 public:
  // Reads the head of "[routing_model]". The settings carry the start of the
  // model time in place of its end and the zone tables of the soil-model
  // zone grid. *error becomes 0 or the code of the failure.
  abflussmodellklasse(int32_t* error, DiagnosticsLog* log, StatisticsRegistryEntry* statistics,
                      int32_t capacity, const char* moduleName, const ModuleSettings& settings,
                      int32_t tracerCount, TracerSpec* tracers, int32_t unsatzonReadMode);

  // Binds the per-tracer runoff to be routed.
  virtual void SetDischargeInput(double** runoff);
  virtual void BindLakeGrids(bool interceptionFirst);
  virtual void InitRouting();
  virtual void SetIrrigationDemand(IrrigationDemandTable* demand);
  virtual void SetRiverflowTable(RiverflowRecord* table);
  virtual void ReadStorageSection(const char* storageFileName, int32_t readMode);
  // Records handed to the irrigation; none while the routing is off.
  virtual double* GetMaxIrrigation();
  virtual double* GetMaxIrrigationFromReservoirs();
  virtual RoutingTopology* GetRoutingTopology();
  virtual SubbasinAreaTable* GetSubbasinAreas();
  void RunStep(int64_t hour, int64_t day, int64_t month, int64_t year) override;
  virtual void FlushOutputBuffers();

  double** dischargeInput = nullptr;               // not owned
  IrrigationDemandTable* irrigationDemand = nullptr;  // not owned
  RiverflowRecord* riverflowTable = nullptr;       // not owned
  int32_t unsatzonReadMode = 0;
};
