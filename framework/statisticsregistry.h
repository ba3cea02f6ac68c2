// The model-wide table of the latest zone-statistics lines: every statistic
// registers where its newest line lives, and the external coupling reads
// those lines from here. The application allocates it zeroed and hands it,
// with its capacity, to every module.
#pragma once

#include <cstdint>

inline constexpr int32_t kStatisticsRegistryCapacity = 200;
inline constexpr int32_t kStatisticsRegistrySize = kStatisticsRegistryCapacity + 1;

// Ten 64-bit words per statistic. An entry is free while latestValues is
// null; the arrays belong to the statistic and stay valid until it finishes.
struct StatisticsRegistryEntry {
  // Date of the latest line at registration time (not updated later).
  int64_t year = 0;
  int64_t month = 0;
  int64_t day = 0;
  int64_t hour = 0;
  // Readers take latestValues[1 .. columnBound - 1].
  int64_t columnBound = 0;
  double* latestValues = nullptr;
  double* accumulator = nullptr;  // an outside reader's own sums
  double* shares = nullptr;       // zone share of each column, 1.0 for the total
  char* label = nullptr;          // "<statistic>_submodel:<module>"
  uint64_t* codes = nullptr;      // zone code of each column, 0 for the total
};
static_assert(sizeof(StatisticsRegistryEntry) == 10 * 8, "ten 64-bit words per entry");
