// RegionalSuperposition: section head and the per-step operations, which
// do nothing while the superposition is off.
#include "meteo/regionalsuperposition.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "framework/diagnosticslog.h"
#include "framework/fatal.h"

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
  if (flowControl == 0) return;
  ReadEntityCount();
  ModuleNotAvailable();
}

void RegionalSuperposition::ReadEntityCount() {
  // "NumberOfEntities = n;" on the line after the time step.
  char text[kTextBufferSize] = "";
  if (controlFile == nullptr || std::fgets(text, sizeof text, controlFile) == nullptr ||
      std::strstr(text, "NumberOfEntities") == nullptr) {
    if (controlFile != nullptr) std::fclose(controlFile);
    controlFile = nullptr;
    Fatal(log, 133, "could not read ", "\"NumberOfEntities\"", " keyword in section [",
          std::string(moduleName), "]\n\n");
  }
  const char* equals = std::strchr(text, '=');
  entityCount = equals != nullptr ? std::atoi(equals + 1) : 0;
}

void RegionalSuperposition::RunStep(int64_t hour, int64_t day, int64_t month, int64_t year) {
  teilmodellklasse::RunStep(hour, day, month, year);
}

void RegionalSuperposition::WriteOutputGrids() {}
void RegionalSuperposition::FlushOutputBuffers() {}
