// Weighted combination of registered grids by regression regions: each
// entity builds one output grid. The entities are not part of this build
// yet: the section head is read, and a superposition that is switched on
// ends the run.
#pragma once

#include <cstdint>

#include "app/teilmodellklasse.h"

class RegionalSuperposition : public teilmodellklasse {
 public:
  // Reads the head of "[RegionalSuperposition]". Failures are raised; the
  // error out-parameter is set to 0 and not used otherwise.
  RegionalSuperposition(int32_t* error, DiagnosticsLog* log, StatisticsRegistryEntry* statistics,
                        int32_t capacity, const char* moduleName, const ModuleSettings& settings,
                        int32_t regionCount, int32_t* regionCodeMap);

  void RunStep(int64_t hour, int64_t day, int64_t month, int64_t year) override;
  virtual void WriteOutputGrids();
  virtual void FlushOutputBuffers();

  StatisticsRegistryEntry* statisticsRegistry = nullptr;
  int32_t statisticsCapacity = 0;
  int32_t regionCount = 0;
  int32_t* regionCodeMap = nullptr;  // region code to rank 1..regionCount, not owned
  int32_t entityCount = 0;

 private:
  // Reads "NumberOfEntities" (error 133 without it).
  void ReadEntityCount();
};
