// Interception storage per vegetation layer, throughfall and interception
// evaporation. The model is not part of this build yet: the section head is
// read, and an interception that is switched on ends the run.
#pragma once

#include <cstdint>

#include "app/teilmodellklasse.h"

class interzeptionsmodellklasse : public teilmodellklasse {
 public:
  // Reads the head of "[interception_model]". *error becomes 0 or the code
  // of the failure.
  interzeptionsmodellklasse(int32_t* error, DiagnosticsLog* log,
                            StatisticsRegistryEntry* statistics, int32_t capacity,
                            const char* moduleName, const ModuleSettings& settings);

  // The method (1, 2, 11 or 12) while the model is on, else 0.
  virtual int32_t GetMethod();
  void RunStep(int64_t hour, int64_t day, int64_t month, int64_t year) override;
  virtual void FlushOutputBuffers();
};
