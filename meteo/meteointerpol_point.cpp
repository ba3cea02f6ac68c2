// meteointerpol: the interpolator's value at one point (the precipitation
// correction asks for temperature and wind speed at its stations). A value
// from station data alone is computed by every process. One that needs a
// grid of which a process holds some rows only (the corner stations of
// methods 5 and 6, the elevation model of 6, the cell positions of 7 and
// 8, the grid of 9, a monthly scenario grid) is computed by one process
// that holds the point's row and shared with every process, so that all
// get the same value, and the value of a one-process run.
#include <cmath>
#include <vector>

#include "framework/gridregistry.h"
#include "framework/parallel.h"
#include "meteo/meteointerpol.h"

namespace {

// A row or column index from its position in cells, limited to 1..count
// (positions below 1 give 1).
int32_t LimitedIndex(double position, int32_t count) {
  if (!(position >= 1.0)) return 1;
  if (position > count) return count;
  return static_cast<int32_t>(position);
}

}  // namespace

bool meteointerpol::PointReadsHeldRows() const {
  return (method >= 5 && method <= 9) || (SzenUse == 1 && (SzenMeth == 5 || SzenMeth == 6));
}

void meteointerpol::PointCell(double x, double y, int32_t* row, int32_t* column) const {
  // The cell on the grid of CoordX and CoordY.
  *row = LimitedIndex(nrows - std::trunc((y - yllcorner) / cellSize), nrows);
  *column = LimitedIndex(std::trunc((x - xllcorner) / cellSize) + 1.0, ncols);
}

double meteointerpol::InterpolateAtPoint(double* scratch, double x, double y, double z) {
  if (SzenUse == 1) UpdateScenarioTableDay();
  int32_t row, column;
  PointCell(x, y, &row, &column);
  if (!PointReadsHeldRows()) return PointValue(scratch, x, y, z, row, column);
  const int32_t root = PointRoot(row, column);
  double v = 0.0;
  if (root == mpiRank) v = PointValue(scratch, x, y, z, row, column);
  if (mpiSize > 1) parallel::Broadcast(&v, 1, root);
  return v;
}

void meteointerpol::InterpolateAtPoints(int32_t count, const double* x, const double* y,
                                        const double* z, double* values, double* scratch) {
  if (SzenUse == 1) UpdateScenarioTableDay();
  const bool shared = PointReadsHeldRows();
  for (int32_t i = 0; i < count; ++i) {
    int32_t row, column;
    PointCell(x[i], y[i], &row, &column);
    // A value that another process computes counts as the lowest number
    // here, so that the maximum over the processes is the computed one.
    values[i] = !shared || PointRoot(row, column) == mpiRank
                    ? PointValue(scratch, x[i], y[i], z[i], row, column)
                    : -HUGE_VAL;
  }
  if (shared && mpiSize > 1) parallel::Maximum(values, count);
}

double meteointerpol::PointValue(double* scratch, double x, double y, double z, int32_t row,
                                 int32_t column) {
  const double floor = -nodataValue;
  // The point in the frame of the anisotropy; a point without coordinates
  // (the nodata value) stays as it is.
  double xr = x, yr = y;
  if (anisotropyRatio < 1.0 && x != nodata && y != nodata)
    RotatePoint(x, y, xllcorner, yllcorner, anisotropySlope, &xr, &yr);
  auto idw = [&]() {
    return anisotropyRatio < 1.0 ? InterpolateIdwAnisotropic(0, scratch, xr, yr)
                                 : InterpolateIdw(0, scratch, x, y);
  };
  double v = MissingValue();
  switch (method) {
    case 1:
      v = idw();
      break;
    case 2:
    case 10:
      v = EvaluateRegression(row, column, x, y, z);
      break;
    case 3:
    case 11: {
      const double w = idw();
      const double r = EvaluateRegression(row, column, x, y, z);
      if (w >= floor && r >= floor)
        v = idwFraction * w + (1.0 - idwFraction) * r;
      else
        v = r >= floor ? r : w;
      break;
    }
    case 4:
      v = InterpolateThiessen(0, scratch, x, y);
      break;
    case 5:
      // A row that is no own row has no corner stations: inverse distance.
      v = InterpolateBilinearMesh(0, row, column, scratch, xr, yr);
      break;
    case 6:
      v = BilinearWithElevation(row, column, scratch, xr, yr, elevationGrid[row][column]);
      break;
    case 7:
    case 8: {
      // The position of the point's cell: CoordX and CoordY in the own
      // rows, the position they hold with uniform cell sizes elsewhere and
      // where they hold none (outside the domain).
      double cx = xllcorner + (column - 1) * cellSize;
      double cy = yllcorner + (nrows - row) * cellSize;
      if (row >= firstRow && row <= lastRow && coordX[row][column] != nodata &&
          coordY[row][column] != nodata) {
        cx = coordX[row][column];
        cy = coordY[row][column];
      }
      v = InterpolateThiessen(0, scratch, cx, cy);
      break;
    }
    case 9:
      v = resultGrid[row][column];
      break;
    case 12:
      v = ThiessenWithLapseRates(x, y, z);
      break;
    default:
      break;
  }
  if (v < floor) return v;
  return ScaleLimitAndScenario(v, row, column, x, y);
}

int32_t meteointerpol::PointRoot(int32_t row, int32_t column) {
  if (mpiSize <= 1) return 0;
  if (!mpiRegionsExist) {
    const int32_t found = FindGrid("MPIRegions");
    if (found > 0) {
      mpiRegions = gridRegistry[found].grid;
      mpiRegionsExist = true;
    }
  }
  // Without a decomposition process 0 holds every row.
  if (mpiRegions == nullptr) return 0;
  if (!pointOwnersKnown) GatherPointOwners();
  int32_t lowest = -1, holders = 0;
  for (int32_t p = 0; p < mpiSize; ++p)
    if (ownFirstRows[p] <= row && row <= ownLastRows[p]) {
      if (lowest < 0) lowest = p;
      ++holders;
    }
  // A row that no process owns goes to process 0: it holds every row of
  // the elevation model, the grid of method 9 and the scenario grid, and
  // PointValue takes substitutes for the corners and cell positions.
  if (holders == 0) return 0;
  if (holders > 1)
    for (const auto& [shared, owners] : sharedRowOwners)
      if (shared == row && owners[static_cast<std::size_t>(column)] >= 0.0)
        return static_cast<int32_t>(owners[static_cast<std::size_t>(column)]);
  return lowest;
}

void meteointerpol::GatherPointOwners() {
  const std::size_t size = static_cast<std::size_t>(mpiSize);
  ownFirstRows.assign(size, 0);
  ownLastRows.assign(size, 0);
  parallel::AllGather(firstRow, ownFirstRows.data());
  parallel::AllGather(lastRow, ownLastRows.data());
  // Rows shared by several processes: process 0, which holds "MPIRegions"
  // whole, tells the owner of each cell (-1 outside the domain).
  sharedRowOwners.clear();
  for (int32_t r = 1; r <= nrows; ++r) {
    int32_t holders = 0;
    for (std::size_t p = 0; p < size; ++p)
      if (ownFirstRows[p] <= r && r <= ownLastRows[p]) ++holders;
    if (holders < 2) continue;
    std::vector<double> owners(static_cast<std::size_t>(ncols) + 1, -1.0);
    if (mpiRank == 0 && mpiRegions[r] != nullptr)
      for (int32_t c = 1; c <= ncols; ++c) {
        const double owner = mpiRegions[r][c];
        if (owner >= 0.0 && owner < mpiSize) owners[static_cast<std::size_t>(c)] = owner;
      }
    parallel::Broadcast(owners.data(), ncols + 1, 0);
    sharedRowOwners.emplace_back(r, std::move(owners));
  }
  pointOwnersKnown = true;
}
