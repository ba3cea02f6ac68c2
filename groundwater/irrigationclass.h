// Irrigation by rule types from groundwater or surface water. The model is
// not part of this build yet: the section head is read, and an irrigation
// that is switched on ends the run.
#pragma once

#include <cstdint>

#include "app/teilmodellklasse.h"

struct IrrigationRule;
struct IrrigationDemandTable;
struct RiverflowRecord;
struct RoutingTopology;
struct SubbasinAreaTable;

class irrigationclass : public teilmodellklasse {
 public:
  // Reads the head of "[irrigation]". *error becomes 0 or the code of the
  // failure. The zone tables of the settings are those of the soil-model
  // zone grid.
  irrigationclass(int32_t* error, DiagnosticsLog* log, StatisticsRegistryEntry* statistics,
                  int32_t capacity, const char* moduleName, const ModuleSettings& settings,
                  IrrigationRule* irrigationTable);

  virtual void SetRiverflowTable(RiverflowRecord* table);
  virtual void SetTotalRunoffArray(double** runoff);
  virtual void LinkTracerStorages();
  // Water available for irrigation from rivers and from reservoirs.
  virtual void SetIrrigationLimits(double** fromRivers, double** fromReservoirs);
  virtual void SetRoutingTarget(RoutingTopology* topology);
  virtual void SetSubbasinAreas(SubbasinAreaTable* areas);
  // The demand table; none while the model is off.
  virtual IrrigationDemandTable* GetIrrigationDemand();
  void RunStep(int64_t hour, int64_t day, int64_t month, int64_t year) override;
  virtual void FlushOutputBuffers();

  IrrigationRule* irrigationTable = nullptr;  // not owned
  RiverflowRecord* riverflowTable = nullptr;  // not owned
  double** totalRunoff = nullptr;             // not owned
  double** maxIrrigation = nullptr;            // not owned: [tracer][sub-basin]
  double** maxIrrigationFromReservoirs = nullptr;
  RoutingTopology* routingTopology = nullptr;
  SubbasinAreaTable* subbasinAreas = nullptr;
};
