// The discharge-statistics table of the routing: one line per aggregation
// period with the routed discharge of each sub-basin (no total column, no
// reduction: the routing runs on process 0), a second registry entry for
// the observed discharge, and at the end blocks of goodness-of-fit measures
// for time shifts of -10 to +10 steps.
#pragma once

#include <cstdint>
#include <vector>

#include "framework/zonalstatistic.h"

// Time shifts of the fit records: -10 .. +10 steps, index shift + 10.
inline constexpr int32_t kFitShiftCount = 21;

class routstatistic : public zonalstatistic {
 public:
  // As zonalstatistic; perZone (indices 1..zoneCount) is printed on the
  // third header line in place of the zone shares.
  routstatistic(int32_t* errorFlag, DiagnosticsLog* log, StatisticsRegistryEntry* registry,
                int32_t capacity, double** weightGrid, int32_t rows, int32_t columns,
                ZoneRecord** zoneRecords, const double* perZone, int32_t zoneCount, int32_t code,
                int32_t precision, char* outputName, const char* outputDirectory,
                int32_t listedCodeCount, const int32_t* listedCodes);

  // Registers the routed values and, in the entry after them, the observed
  // values; returns the index of the observed entry, or -1 when it could
  // not be registered.
  int32_t WriteHeader(const char* statisticName, const char* moduleName,
                      StatisticsRegistryEntry* registry, int32_t capacity) override;
  void Finish() override;
  // Appends the four fit blocks. lin and log hold 21 pointers (shifts -10 to
  // +10), each to zoneCount + 1 fit records of six doubles (see
  // framework/fitmeasures.h). The zone records take the bias-free measure
  // of shift 0 (weight 1, weighted sum the measure).
  virtual void WriteFitStatistics(double* const* lin, double* const* log);
  // Ends a step in place of EndStep.
  virtual void StoreLine(int64_t year, int64_t month, int64_t day, int64_t hour);

  const double* perZone = nullptr;  // the owner's, indices 1..zoneCount

  // ---- the observed block ----
  StatisticsRegistryEntry observedBlock;
  std::vector<double> observedValues;
  std::vector<double> observedSecond;
  std::vector<double> observedPerZone;
  std::vector<uint64_t> observedCodes;
  std::vector<char> observedLabel;  // 500 bytes: "observed Runoff"
  StatisticsRegistryEntry* observedRegisteredIn = nullptr;
};
