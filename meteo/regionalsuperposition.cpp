// RegionalSuperposition: section head and the per-step operations, which
// do nothing while the superposition is off.
#include "meteo/regionalsuperposition.h"

RegionalSuperposition::RegionalSuperposition(int32_t* error, DiagnosticsLog* log,
                                             StatisticsRegistryEntry* statistics,
                                             int32_t capacity, const char* name,
                                             const ModuleSettings& settings, int32_t regions,
                                             int32_t* regionCodes)
    : teilmodellklasse(log, name, settings, 1, true) {
  *error = 0;
  statisticsRegistry = statistics;
  statisticsCapacity = capacity;
  regionCount = regions;
  regionCodeMap = regionCodes;
  if (flowControl != 0) ModuleNotAvailable();
}

void RegionalSuperposition::RunStep(int64_t hour, int64_t day, int64_t month, int64_t year) {
  teilmodellklasse::RunStep(hour, day, month, year);
}

void RegionalSuperposition::WriteOutputGrids() {}
void RegionalSuperposition::FlushOutputBuffers() {}
