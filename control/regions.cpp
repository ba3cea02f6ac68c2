// Regression regions and region weights: the regions of the grid
// "regression_regions" (one region over the whole catchment without it),
// their centroids, and for every cell the weights of its own region and of
// the nearest one or two other regions within the transition distance,
// with which the elevation regressions of the regions are blended.
//
// Process 0 holds the zone and region grids whole: it ranks the regions
// and computes the weights, then shares the tables and sends the grids.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "control/defaultini.h"
#include "framework/diagnosticslog.h"
#include "framework/fatal.h"
#include "framework/gridregistry.h"
#include "framework/parallel.h"

namespace {

constexpr int32_t kMaxRegions = 30;
constexpr int32_t kHighestRegionCode = 32767;

// The file name up to its last "." followed by `dotted`, or the whole name
// followed by `plain` when it has none. A dot in a directory name does not
// start the ending.
std::string RegionFileName(const char* fileName, const char* dotted, const char* plain) {
  std::string name = fileName != nullptr ? fileName : "";
  const std::size_t slash = name.rfind('/');
  const std::size_t dot = name.rfind('.');
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash))
    return name.substr(0, dot) + dotted;
  return name + plain;
}

}  // namespace

void defaultini::MakeRegionWeightGrids() {
  regionGridIndex = 0;
  for (int32_t k = 0; k < 4; ++k) regionWeightIndex[k] = regionNeighbourIndex[k] = 0;
  regionCount = 0;
  highestRegionCode = 0;
  std::free(regionCodeMap);
  std::free(regionRecords);
  regionCodeMap = nullptr;
  regionRecords = nullptr;

  int32_t first = 0;
  int32_t last = 0;
  HeldRows(&first, &last);
  auto freeEntry = [&] {
    const int32_t index = FirstFreeEntry();
    if (index >= kGridRegistryFull)
      Fatal(log, 12, "no free grid found in memory (at position ", kGridRegistryFull, ")");
    return index;
  };
  // Grids made here are counted among the set-up's grids: the release frees
  // them, and the application registers its grids after them.
  auto registerGrid = [&](int32_t index, const std::string& file, const char* identifier,
                          double fill, bool domainOnly) {
    // The neighbour grids take the entries right after the first weights.
    if (index >= kGridRegistryFull || gridRegistry[index].fileName != nullptr)
      Fatal(log, 12, "no free grid found in memory (at position ", kGridRegistryFull, ")");
    double** grid = matrix(first, last, 1, ncols, nrows);
    for (int32_t r = first; r <= last; ++r)
      for (int32_t c = 1; c <= ncols; ++c)
        grid[r][c] = !domainOnly || zoneGrid[r][c] != nodata ? fill : nodata;
    RegisterGrid(index, file.c_str(), grid, nullptr, 1, identifier, 0, first, last);
    ++standardGridCount;
  };

  regionGridIndex = FindGrid("regression_regions", false);
  if (regionGridIndex == 0) {
    // One region over the whole catchment.
    regionGridIndex = freeEntry();
    registerGrid(regionGridIndex, RegionFileName(gridRegistry[1].fileName, ".$r1", ".$r1"),
                 "regression_regions", 1.0, true);
  }

  std::FILE* saved = controlFile;
  controlFile = std::fopen(controlFileName, "r");
  if (controlFile == nullptr) {
    controlFile = saved;
    Fatal(log, 28, "error opening ", controlFileName);
  }
  struct Restore {
    std::FILE*& slot;
    std::FILE* saved;
    ~Restore() {
      if (slot != nullptr) std::fclose(slot);
      slot = saved;
    }
  } restore{controlFile, saved};
  FindSection("[region_transition_distance]", true);
  ReadValue(controlFile, "%lf", &transitionDistance,
            "transition distance (if or if not using a region grid) ", line);
  std::FILE* stream = controlFile;
  controlFile = nullptr;
  if (std::fclose(stream) != 0) Fatal(log, 11, "error closing ", controlFileName);

  RankRegions(regionGridIndex);

  const char* regionFile = gridRegistry[regionGridIndex].fileName;
  regionWeightIndex[1] = freeEntry();
  registerGrid(regionWeightIndex[1], RegionFileName(regionFile, ".$w1", ".$rw1"),
               "regression_weights1", nodata, false);
  int32_t next = regionWeightIndex[1] + 1;
  if (regionCount >= 2) {
    regionNeighbourIndex[2] = next++;
    registerGrid(regionNeighbourIndex[2], RegionFileName(regionFile, ".$r2", ".$r2"),
                 "regression_regions2", nodata, false);
    regionWeightIndex[2] = next++;
    registerGrid(regionWeightIndex[2], RegionFileName(regionFile, ".$w2", ".$w2"),
                 "regression_weights2", nodata, false);
  }
  if (regionCount >= 3) {
    regionNeighbourIndex[3] = next++;
    registerGrid(regionNeighbourIndex[3], RegionFileName(regionFile, ".$r3", ".$r3"),
                 "regression_regions3", nodata, false);
    regionWeightIndex[3] = next++;
    registerGrid(regionWeightIndex[3], RegionFileName(regionFile, ".$w3", ".$w3"),
                 "regression_weights3", nodata, false);
  }

  ComputeRegionWeights();

  const int32_t order[] = {regionWeightIndex[1], regionNeighbourIndex[2], regionWeightIndex[2],
                           regionNeighbourIndex[3], regionWeightIndex[3]};
  for (int32_t index : order) {
    if (index == 0) continue;
    MPIScatterGrid(index);
    MPIExchangeHalo(index);
    WriteDerivedGrid(index);
  }
}

void defaultini::RankRegions(int32_t index) {
  int failure = 0;
  std::vector<int64_t> codes;  // region number - 1 -> code
  if (mpiRank == 0) {
    try {
      const GridRegistryEntry& entry = gridRegistry[index];
      const char* file = entry.fileName != nullptr ? entry.fileName : "";
      *log << "ranking regions from " << file << " for " << moduleName << kEndEntry;
      double** regions = entry.grid;
      for (int32_t r = 1; r <= nrows; ++r)
        for (int32_t c = 1; c <= ncols; ++c) {
          if (zoneGrid[r][c] == nodata) continue;
          const double code = std::trunc(regions[r][c]);
          if (!(code >= 1.0 && code <= kHighestRegionCode))
            Fatal(log, 3, "invalid region code in ", file, "!\n (codes has to be between 1 and ",
                  kHighestRegionCode, ")!\n");
          const auto whole = static_cast<int64_t>(code);
          if (std::find(codes.begin(), codes.end(), whole) != codes.end()) continue;
          if (static_cast<int32_t>(codes.size()) + 1 > kMaxRegions)
            Fatal(log, 4, "too much zones in ", file, ", (max. ", kMaxRegions, ")!\n");
          codes.push_back(whole);
        }
      // Regions are numbered in the ascending order of their codes.
      std::sort(codes.begin(), codes.end());
      regionCount = static_cast<int32_t>(codes.size());
      highestRegionCode = codes.empty() ? 0 : static_cast<int32_t>(codes.back());
      regionCodeMap = static_cast<int32_t*>(
          CheckedCalloc((static_cast<std::size_t>(highestRegionCode) + 1) * sizeof(int32_t), 1));
      for (std::size_t i = 0; i < codes.size(); ++i)
        regionCodeMap[codes[i]] = static_cast<int32_t>(i) + 1;
      regionRecords = static_cast<RegionRecord*>(
          CheckedCalloc((static_cast<std::size_t>(regionCount) + 1) * sizeof(RegionRecord), 1));
      // Sums of row and column indices exceed 32 bits on large grids.
      std::vector<int64_t> rowSums(static_cast<std::size_t>(regionCount) + 1, 0);
      std::vector<int64_t> columnSums(rowSums.size(), 0);
      for (int32_t r = 1; r <= nrows; ++r)
        for (int32_t c = 1; c <= ncols; ++c) {
          if (zoneGrid[r][c] == nodata || regions[r][c] == nodata) continue;
          const int32_t region = regionCodeMap[static_cast<int64_t>(std::trunc(regions[r][c]))];
          rowSums[static_cast<std::size_t>(region)] += r;
          columnSums[static_cast<std::size_t>(region)] += c;
          regionRecords[region].cellCount += 1.0;
        }
      for (int32_t i = 1; i <= regionCount; ++i) {
        RegionRecord& record = regionRecords[i];
        const auto cells = static_cast<int64_t>(record.cellCount);
        if (cells == 0) continue;
        const auto k = static_cast<std::size_t>(i);
        record.centroidRow = static_cast<int32_t>(rowSums[k] / cells);
        record.centroidColumn = static_cast<int32_t>(columnSums[k] / cells);
        record.centroidRowExact = static_cast<double>(rowSums[k]) / record.cellCount;
        record.centroidColumnExact = static_cast<double>(columnSums[k]) / record.cellCount;
      }
    } catch (int code) {
      failure = code;
    }
  }
  if (mpiSize <= 1) {
    if (failure != 0) throw failure;
    return;
  }
  // The other processes learn of a failure instead of waiting for the tables.
  parallel::Broadcast(&failure, 1, 0);
  if (failure != 0) throw failure;
  int32_t sizes[2] = {regionCount, highestRegionCode};
  parallel::Broadcast(sizes, 2, 0);
  if (mpiRank != 0) {
    regionCount = sizes[0];
    highestRegionCode = sizes[1];
    regionCodeMap = static_cast<int32_t*>(
        CheckedCalloc((static_cast<std::size_t>(highestRegionCode) + 1) * sizeof(int32_t), 1));
    regionRecords = static_cast<RegionRecord*>(
        CheckedCalloc((static_cast<std::size_t>(regionCount) + 1) * sizeof(RegionRecord), 1));
  }
  parallel::Broadcast(regionCodeMap, highestRegionCode + 1, 0);
  // The records go as their integer and their real fields.
  const auto records = static_cast<std::size_t>(regionCount) + 1;
  std::vector<int32_t> integers(2 * records);
  std::vector<double> reals(3 * records);
  for (std::size_t k = 0; k < records; ++k) {
    const RegionRecord& record = regionRecords[k];
    integers[2 * k] = record.centroidRow;
    integers[2 * k + 1] = record.centroidColumn;
    reals[3 * k] = record.centroidRowExact;
    reals[3 * k + 1] = record.centroidColumnExact;
    reals[3 * k + 2] = record.cellCount;
  }
  parallel::Broadcast(integers.data(), static_cast<int>(integers.size()), 0);
  parallel::Broadcast(reals.data(), static_cast<int>(reals.size()), 0);
  for (std::size_t k = 0; k < records; ++k)
    regionRecords[k] = RegionRecord{integers[2 * k], integers[2 * k + 1], reals[3 * k],
                                    reals[3 * k + 1], reals[3 * k + 2]};
}
