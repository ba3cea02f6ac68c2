// Potential and real evapotranspiration, snow, interception and open-water
// evaporation. The model is not part of this build yet: the section head is
// read, and an evapotranspiration that is switched on ends the run.
#pragma once

#include <cstdint>

#include "app/teilmodellklasse.h"

class verdunstungsmodellklasse : public teilmodellklasse {
 public:
  // Reads the head of "[evapotranspiration]". *error becomes 0 or the code of
  // the failure.
  verdunstungsmodellklasse(int32_t* error, DiagnosticsLog* log,
                           StatisticsRegistryEntry* statistics, int32_t capacity,
                           const char* moduleName, const ModuleSettings& settings);

  virtual void SetRadiationCorrectionGrid(double** grid);
  virtual void SetSolidSnowStorageGrid(double** grid);
  virtual void SetSnowMethod(int32_t snowMethod);
  // Reads the lake settings of the named section ("[lake_model]").
  virtual void ReadLakeSettings(const char* section);
  virtual void ComputePotentialEvapotranspiration(int64_t hour, int64_t day, int64_t month,
                                                  int64_t year);
  virtual void ComputeSnowEvaporation(int64_t hour, int64_t day, int64_t month, int64_t year);
  virtual void BeginRealEvapotranspiration(int64_t hour, int64_t day, int64_t month,
                                           int64_t year);
  virtual void ProcessSubstep(int64_t hour, int64_t day, int64_t month, int64_t year);
  virtual void FinishEvapotranspirationStep(int64_t hour, int64_t day, int64_t month,
                                            int64_t year);
  virtual void FlushOutputBuffers();

  double** radiationCorrectionGrid = nullptr;  // not owned
  double** solidSnowStorageGrid = nullptr;     // not owned
  int32_t snowMethod = 0;
};
