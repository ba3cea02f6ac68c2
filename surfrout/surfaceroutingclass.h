// Two-dimensional overland flow between cells and runoff concentration by
// flow-travel-time zones. The model is not part of this build yet: the
// section head is read, and a surface routing that is switched on ends the
// run.
#pragma once

#include <cstdint>

#include "app/dumpoptions.h"
#include "app/teilmodellklasse.h"

class surfaceroutingclass : public teilmodellklasse {
 public:
  // Reads the head of "[SurfaceRoutingModel]". *error becomes 0 or the code
  // of the failure.
  surfaceroutingclass(int32_t* error, DiagnosticsLog* log, StatisticsRegistryEntry* statistics,
                      int32_t capacity, const char* moduleName, const ModuleSettings& settings,
                      int32_t subSteps);

  virtual void SetDumpOptions(const DumpOptions& options);
  virtual void SetBaseflowArray(double** baseflow);
  virtual void SetDirectRunoffRecession(double* recession);
  virtual void SetInterflowRecession(double* recession);
  virtual void ReadStorageSection(const char* storageFileName, int32_t readMode);
  // Per-tracer total runoff per sub-basin; none while the model is off.
  virtual double** GetTotalRunoff();
  virtual void BeginTimeStep(int64_t hour, int64_t day, int64_t month, int64_t year);
  void RunStep(int64_t hour, int64_t day, int64_t month, int64_t year) override;
  virtual void ConcentrateRunoff(int64_t hour, int64_t day, int64_t month, int64_t year);
  virtual void FlushOutputBuffers();
  // Writes the state section (appending when the flag is set) and releases
  // the module; called instead of ReleaseModule.
  virtual void FinishModel(bool append);

  DumpOptions dumpOptions;
  double** baseflow = nullptr;              // not owned
  double* directRunoffRecession = nullptr;  // not owned
  double* interflowRecession = nullptr;     // not owned
};
