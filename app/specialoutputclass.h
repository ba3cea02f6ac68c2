// Series of grid values at special points, written as tab-separated files.
// The series are not part of this build yet: the optional section head is
// read, and a special output that is switched on ends the run.
#pragma once

#include <cstdint>

#include "app/teilmodellklasse.h"

class SpecialOutputClass : public teilmodellklasse {
 public:
  // Reads the head of "[special_output]", which may be absent (the output
  // stays off). Failures of the section head are raised; later ones come
  // back in *error.
  SpecialOutputClass(int32_t* error, DiagnosticsLog* log, StatisticsRegistryEntry* statistics,
                     int32_t capacity, const char* moduleName, const ModuleSettings& settings,
                     int32_t runSubSteps);

  // Samples the points after sub-step `subStep` (subStepFlag true) or at the
  // end of the step (false, 0).
  virtual void Collect(int64_t hour, int64_t day, int64_t month, int64_t year, bool subStepFlag,
                       int32_t subStep);
  virtual void FlushOutputBuffers();
  // Empties the list of files; writes and logs nothing.
  void ReleaseModule() override;

  int32_t runSubSteps = 1;
};
