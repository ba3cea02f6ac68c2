// What the set-up object keeps for the exchange with an outside model: the
// grids it reads and writes, the statistics it writes, the names of the
// semaphore files and the sums of the running coupling period.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "framework/statisticsregistry.h"

// Longest file, grid or statistic name of the coupling section, and the
// longest write code.
inline constexpr std::size_t kCouplingNameChars = 1200;
inline constexpr std::size_t kCouplingCodeChars = 49;

struct ExternalCoupling {
  // A grid the outside model writes: read into the bound grid at the start
  // of each coupling period.
  struct ReadEntry {
    std::string fileName;
    std::string internalName;
    int32_t fillCode = 0;
    int32_t renameCode = 0;  // 1 rename, 0 delete, else keep the file
    double** grid = nullptr;  // not owned
  };
  // A grid written for the outside model at the end of each period.
  struct WriteEntry {
    std::string fileName;
    std::string internalName;
    std::string code;
    double** grid = nullptr;  // not owned
    double** sum = nullptr;   // own, rows 1..nrows; "Sum", "Mean", "SumTotal..." only
  };
  // A zone statistic written as a text file at the end of each period.
  struct StatisticEntry {
    std::string fileName;
    std::string name;
    std::string code;
    StatisticsRegistryEntry bound{};  // copy; the arrays stay the statistic's
  };

  std::string semaphoreFile;
  int32_t externalTimeStep = 0;
  std::vector<ReadEntry> readGrids;
  std::vector<WriteEntry> writeGrids;
  std::vector<StatisticEntry> statistics;
  StatisticsRegistryEntry* registry = nullptr;  // not owned
  int32_t capacity = 0;
  std::string informFile;
  std::string informContent;
  int32_t stepsInPeriod = 0;
};
