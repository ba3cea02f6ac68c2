// Series of grid values at special points: "[special_output]" names files,
// each with entities that sample a registered grid (or a stack level) at
// points given by their coordinates; one tab-separated line per model step.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "app/specialoutputfile.h"
#include "app/teilmodellklasse.h"

class SpecialOutputClass : public teilmodellklasse {
 public:
  // Reads "[special_output]", which may be absent (the output stays off),
  // and creates its files. Failures of the section head are raised; later
  // ones come back in *error (a missing key or a block cut off by the end
  // of the file: 104). Files made before a failure stay in the list.
  SpecialOutputClass(int32_t* error, DiagnosticsLog* log, StatisticsRegistryEntry* statistics,
                     int32_t capacity, const char* moduleName, const ModuleSettings& settings,
                     int32_t runSubSteps);

  // Samples the points after sub-step `subStep` (subStepFlag true) or at the
  // end of the step (false, 0). Collective when a buffer is written.
  virtual void Collect(int64_t hour, int64_t day, int64_t month, int64_t year, bool subStepFlag,
                       int32_t subStep);
  // Writes every file that holds rows (collective).
  virtual void FlushOutputBuffers();
  // Empties the list of files (rows still held are written first).
  void ReleaseModule() override;

  std::vector<std::unique_ptr<SpecialOutputFile>> files;
  int32_t fileCount = 0;
  int32_t runSubSteps = 1;

 private:
  void ReadFiles();
  // The text of one block: from its first line until its braces balance.
  std::string ReadBlock();
};
