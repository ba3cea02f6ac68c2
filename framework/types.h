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

// One regression region: centroid row and column (truncated and exact, grid
// indices with row 1 at the top) and its number of cells. Index 0 of a
// region table is present and zero.
struct RegionRecord {
  int32_t centroidRow = 0;
  int32_t centroidColumn = 0;
  double centroidRowExact = 0.0;
  double centroidColumnExact = 0.0;
  double cellCount = 0.0;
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

// One sub-basin of a glacier list: whether it holds glacier cells, the sum
// of the glacier shares and the sum of the glacier-free shares of its
// cells. The layout (bool at 0, doubles at 8 and 16) is the one the
// broadcast between processes describes.
struct SubbasinGlacierEntry {
  bool hasGlacier = false;
  double glacierShare = 0.0;
  double freeShare = 0.0;
};
