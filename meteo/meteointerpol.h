// Interpolation of one meteorological variable onto the grid, once per model
// step, from station files, regressions or grid lists. The interpolation
// itself is not part of this build yet: an interpolator knows its variable
// and the start of the model time and has no input, so the time loop makes
// one step and ends.
#pragma once

#include <cstdint>
#include <string>

#include "app/modulesettings.h"
#include "framework/modelobject.h"

struct StatisticsRegistryEntry;

class meteointerpol : public modelobject {
 public:
  // *error becomes 0 or the code of the failure, which is raised again.
  // registryIndex is the registry entry reserved for the result grid.
  meteointerpol(int32_t* error, DiagnosticsLog* log, StatisticsRegistryEntry* statistics,
                int32_t capacity, const char* variableName, const ModuleSettings& settings,
                int32_t registryIndex);

  virtual void SetRadiusWarning(int32_t on);
  // min_to_int_end in hours.
  virtual void SetHourShift(double hours);
  // Date of the current data record.
  virtual void GetDataDate(int64_t* hour, int64_t* day, int64_t* month, int64_t* year);
  virtual void Interpolate(int64_t hour, int64_t day, int64_t month, int64_t year);
  virtual void FitElevationRegression(int32_t flag);
  virtual void WriteResultGrid();
  virtual void ReadNextRecord();
  // Not 0 when the next record lies beyond the end date or the input is
  // exhausted.
  virtual int32_t IsEndOfData();
  virtual void SetEndToDataDate();
  virtual void RewindInput();
  virtual void FlushOutputBuffers();
  void ReleaseModule() override;

  std::string variableName;
  int32_t method = 0;  // 1..12
  int32_t radiusWarning = 0;
  int32_t resultIndex = 0;  // registry entry of the result grid
  // Date of the current record.
  int64_t dataHour = 0, dataDay = 0, dataMonth = 0, dataYear = 0;

 protected:
  // Start of the model time: the first record's date once input is read.
  int64_t startHour = 0, startDay = 0, startMonth = 0, startYear = 0;
};
