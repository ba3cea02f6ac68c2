// Correction of radiation and temperature by slope, aspect and terrain
// shadow. The correction is not part of this build yet: the section head is
// read, and a correction that is switched on ends the run.
#pragma once

#include <cstdint>

#include "app/teilmodellklasse.h"

class expokorrklasse : public teilmodellklasse {
 public:
  // Reads the head of "[radiation_correction]". *error becomes 0 or the code
  // of the failure.
  expokorrklasse(int32_t* error, DiagnosticsLog* log, StatisticsRegistryEntry* statistics,
                 int32_t capacity, const char* moduleName, const ModuleSettings& settings);

  // The correction-factor grid when the switch is exactly 1, else none.
  virtual double** GetCorrectionFactorGrid();
  void RunStep(int64_t hour, int64_t day, int64_t month, int64_t year) override;

  double** correctionFactorGrid = nullptr;
};
