// Cell geometry of the model grid: the cell widths, heights and relative
// areas, taken from standard grids where given and derived from each other
// or from the header's cell size otherwise, and the coordinates of every
// cell's lower-left corner. Derived grids are written once under the zone
// grid's name with a ".$" ending.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "control/defaultini.h"
#include "framework/diagnosticslog.h"
#include "framework/fatal.h"
#include "framework/gridregistry.h"
#include "framework/parallel.h"

namespace {

// Largest tolerated difference between a given relative cell area and the
// one that the given width and height make (0.001 %).
constexpr double kAreaTolerance = 1e-5;

enum class CellSizeStatus { Ok, WidthZero, HeightZero, Inconsistent };

// Completes one domain cell's width x, height y and relative area a (area
// over cs squared) from those that are given. When only one of width and
// height is given and the area is not, the area is 1: the cell keeps the
// model's mean cell area, and the missing extent is cs squared over the given
// one.
CellSizeStatus CompleteCellSizes(bool xGiven, bool yGiven, bool aGiven, double cs, double& x,
                                 double& y, double& a) {
  if (xGiven && x == 0.0) return CellSizeStatus::WidthZero;
  if (!xGiven && yGiven && y == 0.0) return CellSizeStatus::HeightZero;
  const double cs2 = cs * cs;
  if (xGiven && yGiven) {
    if (!aGiven)
      a = x * y / cs2;
    else if (std::fabs(a - x * y / cs2) > kAreaTolerance)
      return CellSizeStatus::Inconsistent;
  } else if (xGiven) {
    if (!aGiven) a = 1.0;
    y = a * cs2 / x;
  } else if (yGiven) {
    if (!aGiven) a = 1.0;
    x = a * cs2 / y;
  } else {
    x = y = std::sqrt(cs2 * a);
  }
  return CellSizeStatus::Ok;
}

const char* FileOf(const GridRegistryEntry* registry, int32_t index) {
  return registry != nullptr && index > 0 && registry[index].fileName != nullptr
             ? registry[index].fileName
             : "";
}

}  // namespace

std::string defaultini::DerivedGridName(const char* ending) const {
  return DerivedGridName(1, ending);
}

std::string defaultini::DerivedGridName(int32_t source, const char* ending) const {
  std::string name = gridRegistry != nullptr && gridRegistry[source].fileName != nullptr
                         ? gridRegistry[source].fileName
                         : "";
  // A dot in a directory name does not start the ending of the file.
  const std::size_t slash = name.rfind('/');
  const std::size_t dot = name.rfind('.');
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) name.erase(dot);
  return name + ending;
}

int32_t defaultini::RegisterDerivedGrid(const char* ending, double** grid, const char* identifier,
                                        int32_t first, int32_t last) {
  const int32_t index = FirstFreeEntry();
  if (index >= kGridRegistryFull) {
    FreeMatrix(grid, first, last, 1, ncols);
    Fatal(log, 12, "no free grid found in memory (at position ", kGridRegistryFull, ")");
  }
  RegisterGrid(index, DerivedGridName(ending).c_str(), grid, nullptr, 1, identifier, 0, first,
               last);
  ++standardGridCount;
  return index;
}

void defaultini::WriteDerivedGrid(int32_t index) {
  gridRegistry[index].writeCode = 1;
  OutputRegisteredGrid(index, 1, 0);
  gridRegistry[index].writeCode = 0;
}

void defaultini::CheckCellSizes() {
  if (FirstFreeEntry() >= kGridRegistryFull)
    Fatal(log, 12, "no free grid found in memory (at position ", kGridRegistryFull, ")");
  int32_t first = 0;
  int32_t last = 0;
  HeldRows(&first, &last);
  auto takeOrMake = [&](GeometryGrid& target, const char* identifier, const char* ending) {
    const int32_t index = FindGrid(identifier, false);
    if (index > 0) {
      target = GeometryGrid{gridRegistry[index].grid, index, true};
      return;
    }
    double** grid = matrix(first, last, 1, ncols, nrows);
    target = GeometryGrid{grid, RegisterDerivedGrid(ending, grid, identifier, first, last), false};
  };
  takeOrMake(cellSizeX, "CellSizeX", ".$csx");
  takeOrMake(cellSizeY, "CellSizeY", ".$csy");
  if (relCellArea != nullptr) {
    cellArea = GeometryGrid{relCellArea, FindGrid("RelCellArea", false), true};
  } else {
    double** grid = matrix(first, last, 1, ncols, nrows);
    cellArea = GeometryGrid{grid, RegisterDerivedGrid(".$rca", grid, "RelCellArea", first, last),
                            false};
    relCellArea = grid;
    // Without both extents the area cannot come from them: it is 1, the
    // model's mean cell area, before any extent is derived from it.
    if (!(cellSizeX.given && cellSizeY.given))
      for (int32_t r = first; r <= last; ++r)
        for (int32_t c = 1; c <= ncols; ++c) grid[r][c] = zoneGrid[r][c] != nodata ? 1.0 : nodata;
  }

  *log << "Checking cell sizes for variable Cells..." << kEndEntry;
  for (int32_t r = first; r <= last; ++r) {
    for (int32_t c = 1; c <= ncols; ++c) {
      double& x = cellSizeX.grid[r][c];
      double& y = cellSizeY.grid[r][c];
      double& a = cellArea.grid[r][c];
      if (zoneGrid[r][c] == nodata) {
        x = y = a = nodata;
        continue;
      }
      switch (CompleteCellSizes(cellSizeX.given, cellSizeY.given, cellArea.given, cellSize, x, y,
                                a)) {
        case CellSizeStatus::Ok:
          break;
        case CellSizeStatus::WidthZero:
          Fatal(log, 66, "cell size in x direction is zero at row ", r, ", column ", c,
                ",\nread from file ", FileOf(gridRegistry, cellSizeX.index), "\n");
        case CellSizeStatus::HeightZero:
          Fatal(log, 66, "cell size in y direction is zero at row ", r, ", column ", c,
                ",\nread from file ", FileOf(gridRegistry, cellSizeY.index));
        case CellSizeStatus::Inconsistent:
          Fatal(log, 66, "Cell size Y (", y, ", from ", FileOf(gridRegistry, cellSizeY.index),
                ") times\ncell size X (", x, ", from ", FileOf(gridRegistry, cellSizeX.index),
                ") \ndivided by the mean cell area is ", x * y / (cellSize * cellSize),
                " and differs from \nthe relative grid cell size ", a, " (from ",
                FileOf(gridRegistry, cellArea.index), ") by more than 0.001%%\n");
      }
    }
  }
  for (const GeometryGrid* derived : {&cellArea, &cellSizeX, &cellSizeY})
    if (!derived->given) WriteDerivedGrid(derived->index);
}

void defaultini::MakeCoordinateGrids() {
  if (FirstFreeEntry() >= kGridRegistryFull)
    Fatal(log, 12, "no free grid found in memory (at position ", kGridRegistryFull, ")");
  // Positions summed from the cell extents depend on every row below: y is
  // summed upwards from the last row of the domain, whatever rows a process
  // owns. Process 0, which holds the extents of all rows and owns the
  // southernmost cells, builds both grids from row 1 to its last row and
  // sends every other process its own rows whole.
  const int32_t first = mpiRank == 0 ? 1 : firstRow;
  const int32_t last = lastRow;
  double** gx = matrix(first, last, 1, ncols, nrows);
  double** gy = matrix(first, last, 1, ncols, nrows);
  struct Pending {
    defaultini* owner;
    double** grid;
    int32_t first, last;
    ~Pending() {
      if (grid != nullptr) owner->FreeMatrix(grid, first, last, 1, owner->ncols);
    }
  } pendingX{this, gx, first, last}, pendingY{this, gy, first, last};

  for (int32_t r = first; r <= last; ++r)
    for (int32_t c = 1; c <= ncols; ++c) {
      gx[r][c] = xllcorner + (c - 1) * cellSize;
      gy[r][c] = yllcorner + (nrows - r) * cellSize;
    }
  if (relCellArea != nullptr && mpiRank == 0) {
    // An extent that is missing counts as the header's cell size.
    auto extent = [&](double** sizes, int32_t r, int32_t c) {
      const double value = sizes != nullptr ? sizes[r][c] : nodata;
      return value > nodata ? value : cellSize;
    };
    for (int32_t r = first; r <= last; ++r)
      for (int32_t c = 2; c <= ncols; ++c)
        gx[r][c] = gx[r][c - 1] + extent(cellSizeX.grid, r, c - 1);
    for (int32_t r = last - 1; r >= first; --r)
      for (int32_t c = 1; c <= ncols; ++c)
        gy[r][c] = gy[r + 1][c] + extent(cellSizeY.grid, r + 1, c);
  }
  for (int32_t r = first; r <= last; ++r)
    for (int32_t c = 1; c <= ncols; ++c)
      if (zoneGrid[r][c] == nodata) gx[r][c] = gy[r][c] = nodata;
  if (mpiSize > 1) {
    std::vector<int64_t> firsts(static_cast<std::size_t>(mpiSize));
    std::vector<int64_t> lasts(static_cast<std::size_t>(mpiSize));
    parallel::AllGather(firstRow, firsts.data());
    parallel::AllGather(lastRow, lasts.data());
    for (int32_t i = 1; i < mpiSize; ++i)
      for (int64_t r = firsts[i]; r <= lasts[i]; ++r) {
        const auto row = static_cast<int32_t>(r);
        if (mpiRank == 0) {
          parallel::Send(&gx[row][1], ncols, i, row);
          parallel::Send(&gy[row][1], ncols, i, row);
        } else if (mpiRank == i) {
          parallel::Receive(&gx[row][1], ncols, 0, row);
          parallel::Receive(&gy[row][1], ncols, 0, row);
        }
      }
  }

  // Every process keeps its own rows.
  for (Pending* pending : {&pendingX, &pendingY}) {
    if (pending->first == firstRow) continue;
    double** own = matrix(firstRow, lastRow, 1, ncols, nrows);
    for (int32_t r = firstRow; r <= lastRow; ++r)
      for (int32_t c = 1; c <= ncols; ++c) own[r][c] = pending->grid[r][c];
    FreeMatrix(pending->grid, pending->first, pending->last, 1, ncols);
    pending->grid = own;
    pending->first = firstRow;
  }
  gx = pendingX.grid;
  gy = pendingY.grid;
  pendingX.grid = nullptr;
  coordX = GeometryGrid{gx, RegisterDerivedGrid(".$cx", gx, "CoordX", firstRow, lastRow), false};
  pendingY.grid = nullptr;
  coordY = GeometryGrid{gy, RegisterDerivedGrid(".$cy", gy, "CoordY", firstRow, lastRow), false};
  WriteDerivedGrid(coordX.index);
  WriteDerivedGrid(coordY.index);
}
