// The model-wide table of named grids and stacks (entries 1..999; index 1000
// stands for a full table), with each entry's files, output codes and the
// state that the per-step output and the standard-grid set-up keep.
#pragma once

#include <cstdint>

#include "framework/types.h"

class zonalstatistic;

inline constexpr int kGridRegistrySize = 1001;  // indices 0..1000
inline constexpr int kGridRegistryFull = 1000;

struct GridRegistryEntry {
  // ---- what is registered ----
  double** grid = nullptr;   // not owned
  double*** stack = nullptr;  // not owned
  uint32_t levelCount = 0;
  char* fileName = nullptr;      // 1201 bytes, owned
  char* internalName = nullptr;  // 101 bytes, owned
  char* outputBaseName = nullptr;  // 1201 bytes; owned while ownsOutputBaseName is 1
  uint32_t ownsOutputBaseName = 0;
  int64_t firstRow = 0;  // rows of this process for which the extra grids were made
  int64_t lastRow = 0;

  // ---- registration code digits ----
  int32_t writeCode = 0;      // units
  int32_t sumMeanCode = 0;    // tens
  uint32_t minimumFlag = 0;   // hundreds 1 or 3
  uint32_t maximumFlag = 0;   // hundreds 2 or 3
  uint32_t vegPeriodCode = 0;  // thousands

  // ---- statistic grids made for the codes (owned) ----
  double** sumGrid = nullptr;
  char* sumFileName = nullptr;  // 1201 bytes
  double** minimumGrid = nullptr;
  char* minimumFileName = nullptr;  // 1200 bytes
  double** maximumGrid = nullptr;
  char* maximumFileName = nullptr;  // 1200 bytes
  double** vegPeriodGrid = nullptr;
  char* vegPeriodFileName = nullptr;  // 1200 bytes

  // ---- per-step output state ----
  uint32_t minMaxStarted = 0;
  double callCounter = 0.0;
  uint32_t skipStackLevel1 = 0;  // keeps a stack's level 1 out of the grid
  uint32_t vegPeriodEnded = 0;
  uint32_t vegPeriodStarted = 0;
  double** vegetationStart = nullptr;  // looked up on first use, not owned
  double** vegetationStop = nullptr;
  double** vegetationDuration = nullptr;
  int64_t vegPeriodCounter = 0;
  int64_t vegPeriodDays = 0;
  int64_t repeatCounter = 0;
  int64_t stampYear = 0, stampMonth = 0, stampDay = 0, stampHour = 0;

  // ---- zone statistics of the grid (set-up) ----
  int32_t statisticCode = 0;
  char* statisticName = nullptr;
  ZoneRecord* zoneRecordCopy = nullptr;
  zonalstatistic* statistic = nullptr;
  void* statisticData1 = nullptr;
  void* statisticData2 = nullptr;

  // ---- standard and variable grid settings (set-up) ----
  int32_t readCode = 0;  // 1 or more: read from file; 0 or less: made from the default
  int32_t fillCode = 0;
  double defaultValue = 0.0;
  bool madeFromDefault = false;  // made from the default value, no file read
  char* outputName = nullptr;
  char* statisticFileName = nullptr;
  int32_t periodCount = 0;  // periodic when above 0
  int32_t periodsElapsed = 0;
  int32_t periodStep = 0;
  int32_t stepsInPeriod = 0;
  int32_t lastDatePart = 0;
  char* periodUnit = nullptr;
  char* datedFileName = nullptr;
  bool persistent = false;
  bool restorePending = false;
  double** backupGrid = nullptr;
  int32_t restoreCount = 0;
  int32_t stepsSinceRead = 0;
};

// Puts entries 1..1000 of a zeroed table into the empty state: level count 1,
// call counter 1, read code 1, persistent, period count and periods elapsed -1.
inline void InitialiseGridRegistry(GridRegistryEntry* registry) {
  for (int i = 1; i < kGridRegistrySize; ++i) {
    registry[i] = GridRegistryEntry{};
    registry[i].levelCount = 1;
    registry[i].callCounter = 1.0;
    registry[i].readCode = 1;
    registry[i].persistent = true;
    registry[i].periodCount = -1;
    registry[i].periodsElapsed = -1;
  }
}
