// Weighted combination of registered grids by regression regions: the
// sub-model reads its entities (meteo/csuperposition.h) from its section
// and computes, writes and releases them in list order.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/teilmodellklasse.h"
#include "meteo/csuperposition.h"

class RegionalSuperposition : public teilmodellklasse {
 public:
  // Reads "[RegionalSuperposition]" and builds its entities. Failures are
  // raised; the error out-parameter is set to 0 and not used otherwise.
  // regionCodes maps the region codes 0..highestRegionCode to their ranks
  // 1..regionCount (0: no region).
  RegionalSuperposition(int32_t* error, DiagnosticsLog* log, StatisticsRegistryEntry* statistics,
                        int32_t capacity, const char* moduleName, const ModuleSettings& settings,
                        int32_t regionCount, int32_t* regionCodeMap, int32_t highestRegionCode);

  void RunStep(int64_t hour, int64_t day, int64_t month, int64_t year) override;
  virtual void WriteOutputGrids();
  virtual void FlushOutputBuffers();
  void ReleaseModule() override;

  StatisticsRegistryEntry* statisticsRegistry = nullptr;
  int32_t statisticsCapacity = 0;
  int32_t regionCount = 0;
  int32_t* regionCodeMap = nullptr;  // region code to rank 1..regionCount, not owned
  int32_t highestRegionCode = 0;
  int32_t entityCount = 0;
  std::vector<std::unique_ptr<cSuperposition>> entities;

 private:
  // Reads "NumberOfEntities" (error 133 without it).
  void ReadEntityCount();
  // The next line of the section, whole; false at the end of the file.
  bool ReadWholeLine(std::string* text);
  // The lines of the next entity, joined up to the one holding "}".
  std::string ReadEntityBlock(int32_t entity);
};
