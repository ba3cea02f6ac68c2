// Sealing of the soil surface by rain, with user formulas. The model is not
// part of this build yet: the section head is read, and a silting-up that is
// switched on ends the run.
#pragma once

#include <cstdint>

#include "app/teilmodellklasse.h"

class siltingupclass : public teilmodellklasse {
 public:
  // Reads the head of "[SiltingUpModel]". *error becomes 0 or the code of
  // the failure.
  siltingupclass(int32_t* error, DiagnosticsLog* log, StatisticsRegistryEntry* statistics,
                 int32_t capacity, const char* moduleName, const ModuleSettings& settings);

  virtual void SelectInputGrid(bool interceptionFirst);
  void RunStep(int64_t hour, int64_t day, int64_t month, int64_t year) override;
  virtual void FlushOutputBuffers();
};
