// One zone-statistics table per quantity: per-cell values summed by zone,
// reduced over the MPI processes and written as one tab-separated line per
// aggregation period, with the latest line published in the
// StatisticsRegistry.
#pragma once

#include <cstdint>
#include <cstdio>

#include "framework/types.h"

class DiagnosticsLog;
struct StatisticsRegistryEntry;

class zonalstatistic {
 public:
  // Never throws: *errorFlag becomes 0, or 1 when the statistic cannot be
  // built. A code below 1001 makes a statistic that is off. outputName is the
  // caller's 1201-byte buffer; it is rewritten in place to the full path.
  zonalstatistic(int32_t* errorFlag, DiagnosticsLog* log, StatisticsRegistryEntry* registry,
                 int32_t capacity, double** weightGrid, int32_t rows, int32_t columns,
                 ZoneRecord** zoneRecords, int32_t zoneCount, int32_t code, int32_t precision,
                 char* outputName, const char* outputDirectory, int32_t listedCodeCount,
                 const int32_t* listedCodes);
  virtual ~zonalstatistic() = default;
  zonalstatistic(const zonalstatistic&) = delete;
  zonalstatistic& operator=(const zonalstatistic&) = delete;

  virtual void OpenFile(const char* mode);
  virtual void CloseFile();
  virtual void FlushLines();
  virtual void AddValue(int32_t row, int32_t column, int32_t zone, double value, double weight);
  virtual void BeginStep();
  virtual void EndStep(int64_t year, int64_t month, int64_t day, int64_t hour, int32_t reduce);
  // Creates the file with its header and registers the statistic; the index
  // of the registry entry filled, or -1.
  virtual int32_t WriteHeader(const char* statisticName, const char* moduleName,
                              StatisticsRegistryEntry* registry, int32_t capacity);
  virtual void Finish();

  // Type -1 marks a statistic that is off; otherwise code / 1000.
  int32_t type = -1;
  int32_t stepsPerLine = 0;  // code % 1000
  int32_t precision = 0;
  int32_t valid = 0;
  DiagnosticsLog* log = nullptr;
  double** weightGrid = nullptr;
  int32_t rows = 0;
  int32_t columns = 0;
  double nodata = -9999.0;
  ZoneRecord** zoneRecords = nullptr;
  int32_t zoneCount = 0;
  int32_t listedCount = 0;
  const int32_t* listedCodes = nullptr;
  char* path = nullptr;  // the caller's buffer
  const char* outputDirectory = nullptr;
  std::FILE* file = nullptr;
};
