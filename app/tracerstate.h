// One tracer's bookkeeping in one sub-model: its concentration statistic,
// the storage and flux concentration grids with their registry entries, and
// the inflow grid a module binds from the module upstream.
#pragma once

#include <cstdint>

#include "framework/types.h"

class zonalstatistic;

struct TracerState {
  ZoneRecord* zoneRecords = nullptr;  // 0..zone count, owned: the statistic's accumulator
  zonalstatistic* statistic = nullptr;  // owned
  char* statisticFileName = nullptr;    // 1201 bytes, owned
  char* storageFileName = nullptr;      // 1201 bytes, owned
  int32_t storageIndex = 0;             // registry entry of the storage grid
  int32_t fluxIndex = 0;                // registry entry of the flux grid
  double** storageGrid = nullptr;       // owned
  double** inflowGrid = nullptr;        // not owned; bound by the module
  double** fluxGrid = nullptr;          // owned, rows 1..row count
  // Rows the storage grid was allocated with: a grid read from its file
  // holds on most processes only their own rows and halo rows.
  int32_t storageFirstRow = 0;
  int32_t storageLastRow = -1;
};
