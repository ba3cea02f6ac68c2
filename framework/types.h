// Small records shared by the framework and the set-up.
#pragma once

#include <cstdint>
#include <string>

// One sub-basin of a zone grid: weight, weighted sum, code, share and weight
// sum. Record 0 of the set-up's zone table holds the domain area (km2) in
// its share.
struct ZoneRecord {
  double weight = 0.0;
  double weightedSum = 0.0;
  double code = 0.0;
  double share = 0.0;
  double weightSum = 0.0;
};

// First and last valid column of one grid row; (0, -1) for rows that this
// process does not own.
struct RowRange {
  int32_t first = 0;
  int32_t last = -1;
};

// One run of cells in a grid row exchanged between MPI ranks.
struct HaloRun {
  int32_t row = 0;
  int32_t firstColumn = 0;
  int32_t length = 0;
  int32_t rank = 0;
};

// One hydrologic response unit: id, class key and its master cell.
struct HruRecord {
  int64_t id = 0;
  std::string classKey;
  int32_t row = 0;
  int32_t column = 0;
};
