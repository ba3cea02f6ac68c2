// Slope and aspect of the elevation model: computed where the model does not
// give them, the gaps at the border and next to missing elevations filled by
// the mean of the neighbours, and written once under the elevation model's
// name with ".$sl" and ".$ex".
//
// Process 0 holds the whole elevation model and computes both grids whole,
// then sends every other process the rows it holds: the gap filling chains
// from cell to cell in row order, so only one pass over the whole grid
// gives results that do not depend on the number of processes (a process
// filling its own rows would count halo cells not yet exchanged).
#include "control/slopeaspect.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "control/defaultini.h"
#include "framework/diagnosticslog.h"
#include "framework/fatal.h"
#include "framework/gridregistry.h"
#include "framework/parallel.h"

SlopeAspect CentralDifferenceSlopeAspect(double north, double south, double west, double east,
                                         double cellSize) {
  const double gy = (north - south) / (2.0 * cellSize);
  const double gx = (east - west) / (2.0 * cellSize);
  SlopeAspect result{0.0, 0.0};
  if (gx != 0.0 || gy != 0.0)
    result.slope = std::atan(std::sqrt(gx * gx + gy * gy)) * kDegreesPerRadian;
  if (gx != 0.0)
    result.aspect = (gx / std::fabs(gx)) * 90.0 + 180.0 - std::atan(gy / gx) * kDegreesPerRadian;
  else
    result.aspect = gy > 0.0 ? 180.0 : 0.0;
  return result;
}

namespace {

// The file name cut before the last "." of its file part, followed by the
// ending (a dot in a directory name does not start the ending).
std::string NameWithEnding(const char* fileName, const char* ending) {
  std::string name = fileName != nullptr ? fileName : "";
  const std::size_t slash = name.rfind('/');
  const std::size_t dot = name.rfind('.');
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) name.erase(dot);
  return name + ending;
}

}  // namespace

int32_t defaultini::MeanOfNeighbours(int32_t row, int32_t column, double** grid, double* mean) {
  double sum = 0.0;
  int32_t count = 0;
  for (int32_t r = row - 1; r <= row + 1; ++r) {
    if (r < 1 || r > nrows) continue;
    for (int32_t c = column - 1; c <= column + 1; ++c) {
      if (c < 1 || c > ncols || (r == row && c == column)) continue;
      if (grid[r][c] == nodata) continue;
      sum += grid[r][c];
      ++count;
    }
  }
  *mean = 0.0;
  if (count > 0) {
    *mean = sum / count;
    grid[row][column] = *mean;
  }
  return count;
}

void defaultini::make_Slope_and_Aspect() {
  slopeIndex = aspectIndex = 0;
  slopeGrid = aspectGrid = nullptr;
  if (gridRegistry == nullptr || gridRegistry[2].grid == nullptr) return;
  const int32_t givenSlope = FindGrid("slope_angle", false);
  const int32_t givenAspect = FindGrid("slope_aspect", false);
  if (givenSlope > 0 && givenAspect > 0) {
    slopeIndex = givenSlope;
    aspectIndex = givenAspect;
    slopeGrid = gridRegistry[givenSlope].grid;
    aspectGrid = gridRegistry[givenAspect].grid;
    return;
  }

  int32_t first = 0;
  int32_t last = 0;
  HeldRows(&first, &last);
  const char* demFile = gridRegistry[2].fileName;
  auto make = [&](const char* identifier, const char* ending, const char* fullMessage,
                  const char* tail) {
    const int32_t index = FirstFreeEntry();
    if (index >= kGridRegistryFull) Fatal(log, 12, fullMessage, kGridRegistryFull, tail);
    double** grid = matrix(first, last, 1, ncols, nrows);
    for (int32_t r = first; r <= last; ++r)
      for (int32_t c = 1; c <= ncols; ++c) grid[r][c] = nodata;
    RegisterGrid(index, NameWithEnding(demFile, ending).c_str(), grid, nullptr, 1, identifier, 0,
                 first, last);
    ++standardGridCount;
    return index;
  };
  const bool computeSlope = givenSlope == 0;
  const bool computeAspect = givenAspect == 0;
  slopeIndex = computeSlope
                   ? make("slope_angle", ".$sl", "no free grid found in memeory (at position ", ")")
                   : givenSlope;
  aspectIndex = computeAspect
                    ? make("slope_aspect", ".$ex", "no free grid left (at position ", ")\n")
                    : givenAspect;
  slopeGrid = gridRegistry[slopeIndex].grid;
  aspectGrid = gridRegistry[aspectIndex].grid;

  *log << "calculating the lokal topography (aspect, slope ...).. " << kEndEntry;
  if (mpiRank == 0) {
    double** dem = gridRegistry[2].grid;
    double** slope = slopeGrid;
    double** aspect = aspectGrid;
    // Row 1, the last row and the first and last columns keep the missing
    // value (set at allocation) until the gap filling.
    for (int32_t r = 2; r < nrows; ++r)
      for (int32_t c = 2; c < ncols; ++c) {
        const double n = dem[r - 1][c];
        const double s = dem[r + 1][c];
        const double w = dem[r][c - 1];
        const double e = dem[r][c + 1];
        if (n == nodata || s == nodata || w == nodata || e == nodata) {
          if (computeSlope) slope[r][c] = nodata;
          if (computeAspect) aspect[r][c] = nodata;
          continue;
        }
        const SlopeAspect value = CentralDifferenceSlopeAspect(n, s, w, e, cellSize);
        if (computeSlope) slope[r][c] = value.slope;
        if (computeAspect) aspect[r][c] = value.aspect;
      }
    // Two passes: a cell filled earlier in a pass counts for the cells after
    // it. Aspects are averaged as plain numbers, not as directions.
    double mean = 0.0;
    for (int pass = 0; pass < 2; ++pass)
      for (int32_t r = 1; r <= nrows; ++r)
        for (int32_t c = 1; c <= ncols; ++c) {
          if (dem[r][c] == nodata) continue;
          if (computeAspect && aspect[r][c] == nodata) MeanOfNeighbours(r, c, aspect, &mean);
          if (computeSlope && slope[r][c] == nodata) MeanOfNeighbours(r, c, slope, &mean);
        }
  }
  // Every process gets its held rows whole, also the cells outside the
  // domain that have an elevation, as one process holds them.
  for (const auto& [compute, index] :
       {std::pair{computeAspect, aspectIndex}, std::pair{computeSlope, slopeIndex}}) {
    if (!compute) continue;
    SendHeldRows(gridRegistry[index].grid);
    WriteDerivedGrid(index);
  }
}

void defaultini::SendHeldRows(double** grid) {
  if (mpiSize <= 1) return;
  std::vector<int64_t> firsts(static_cast<std::size_t>(mpiSize));
  std::vector<int64_t> lasts(static_cast<std::size_t>(mpiSize));
  parallel::AllGather(firstRow, firsts.data());
  parallel::AllGather(lastRow, lasts.data());
  for (int32_t p = 1; p < mpiSize; ++p) {
    const auto k = static_cast<std::size_t>(p);
    const int64_t first = std::max<int64_t>(firsts[k] - 1, 1);
    const int64_t last = std::min<int64_t>(lasts[k] + 1, nrows);
    for (int64_t r = first; r <= last; ++r) {
      const auto row = static_cast<int32_t>(r);
      if (mpiRank == 0)
        parallel::Send(&grid[row][1], ncols, p, row);
      else if (mpiRank == p)
        parallel::Receive(&grid[row][1], ncols, 0, row);
    }
  }
}
