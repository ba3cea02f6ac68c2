// Multi-layer two-dimensional groundwater flow coupled to the soil and the
// rivers. The model is not part of this build yet: the section head is read,
// and a groundwater model that is switched on ends the run.
#pragma once

#include <cstdint>

#include "app/teilmodellklasse.h"

struct IrrigationRule;
struct RiverflowRecord;

class gwflowclass : public teilmodellklasse {
 public:
  // Reads the head of "[groundwater_flow]". *error becomes 0 or the code of
  // the failure. The zone tables of the settings are those of the soil-model
  // zone grid.
  gwflowclass(int32_t* error, DiagnosticsLog* log, StatisticsRegistryEntry* statistics,
              int32_t capacity, const char* moduleName, const ModuleSettings& settings,
              IrrigationRule* irrigationTable, int32_t subSteps);

  virtual void SetRiverflowTable(RiverflowRecord* table);
  virtual void SetTotalRunoffArray(double** runoff);
  virtual void BeginTimeStep(int64_t hour, int64_t day, int64_t month, int64_t year);
  void RunStep(int64_t hour, int64_t day, int64_t month, int64_t year) override;
  virtual void WriteStepOutput(int64_t hour, int64_t day, int64_t month, int64_t year);
  virtual void FlushOutputBuffers();

  IrrigationRule* irrigationTable = nullptr;  // not owned
  RiverflowRecord* riverflowTable = nullptr;  // not owned
  double** totalRunoff = nullptr;             // not owned
};
