// meteointerpol: stations that stand on a regular, possibly rotated mesh
// (methods 5 to 8). The orientation of the mesh, the corner stations of
// every cell for bilinear interpolation (5 and 6), the arrangement of the
// stations in mesh rows and columns and the spline fields of each step
// (7 and 8).
#include <array>
#include <string>
#include <vector>

#include "framework/diagnosticslog.h"
#include "framework/fatal.h"
#include "framework/gridregistry.h"
#include "meteo/meteointerpol.h"

void meteointerpol::AnalyseStationMesh() {
  // Only the mesh methods look for a mesh; the others keep the anisotropy
  // of their section.
  if (!IsMeshMethod()) return;
  MeshOrientation(stationCount[0], stationX[0].data(), stationY[0].data(), &anisotropySlope,
                  &anisotropyRatio);
}

int32_t meteointerpol::FindStationInRectangle(double x0, double y0, double dxLow, double dxHigh,
                                              double dyLow, double dyHigh) {
  return StationInRectangle(stationCount[0], rotatedStationX[0], rotatedStationY[0], x0, y0, dxLow,
                            dxHigh, dyLow, dyHigh);
}

int32_t meteointerpol::HasNonZero(const int32_t* values, int32_t n) {
  for (int32_t i = 1; i <= n; ++i)
    if (values[i] != 0) return 1;
  return 0;
}

int32_t meteointerpol::MeshNeighbour(int32_t station, MeshSide side) {
  if (station == 0) return 0;
  // The neighbour lies one mean spacing away, within the tolerance.
  const double h = meanSpacingX, v = meanSpacingY, t = meshTolerance;
  const double x = rotatedStationX[0][station];
  const double y = rotatedStationY[0][station];
  switch (side) {
    case MeshSide::kRight:
      return FindStationInRectangle(x, y, h * (1 - t), h * (1 + t), -v * t, v * t);
    case MeshSide::kLeft:
      return FindStationInRectangle(x, y, -h * (1 + t), -h * (1 - t), -v * t, v * t);
    case MeshSide::kAbove:
      return FindStationInRectangle(x, y, -h * t, h * t, v * (1 - t), v * (1 + t));
    case MeshSide::kBelow:
      return FindStationInRectangle(x, y, -h * t, h * t, -v * (1 + t), -v * (1 - t));
  }
  return 0;
}

void meteointerpol::ChooseLookupStations(int32_t files) {
  if (!mpiRegionsExist) {
    const int32_t found = FindGrid("MPIRegions");
    if (found > 0) {
      mpiRegions = gridRegistry[found].grid;
      mpiRegionsExist = true;
    }
  }
  // The corners depend on the nearest station and on the quadrant in
  // which it lies from the cell; so one mesh cell per station and quadrant
  // (nearest upper right, upper left, lower right, lower left) serves
  // every cell. Corners: 1 upper right, 2 upper left, 3 lower left,
  // 4 lower right; a search from a corner not found finds nothing.
  const int32_t n = stationCount[0];
  const double* sx = rotatedStationX[0];
  const double* sy = rotatedStationY[0];
  meshCells.assign(4 * (static_cast<std::size_t>(n) + 1), MeshCell{});
  for (int32_t s = 1; s <= n; ++s) {
    std::array<int32_t, 4> c;
    c[0] = s;
    c[1] = MeshNeighbour(c[0], MeshSide::kLeft);
    c[2] = MeshNeighbour(c[1], MeshSide::kBelow);
    c[3] = MeshNeighbour(c[0], MeshSide::kBelow);
    meshCells[4 * static_cast<std::size_t>(s)] = MakeMeshCell(c.data(), sx, sy);
    c[1] = s;
    c[2] = MeshNeighbour(c[1], MeshSide::kBelow);
    c[3] = MeshNeighbour(c[2], MeshSide::kRight);
    c[0] = MeshNeighbour(c[1], MeshSide::kRight);
    meshCells[4 * static_cast<std::size_t>(s) + 1] = MakeMeshCell(c.data(), sx, sy);
    c[3] = s;
    c[2] = MeshNeighbour(c[3], MeshSide::kLeft);
    c[1] = MeshNeighbour(c[2], MeshSide::kAbove);
    c[0] = MeshNeighbour(c[3], MeshSide::kAbove);
    meshCells[4 * static_cast<std::size_t>(s) + 2] = MakeMeshCell(c.data(), sx, sy);
    c[2] = s;
    c[1] = MeshNeighbour(c[2], MeshSide::kAbove);
    c[0] = MeshNeighbour(c[1], MeshSide::kRight);
    c[3] = MeshNeighbour(c[2], MeshSide::kRight);
    meshCells[4 * static_cast<std::size_t>(s) + 3] = MakeMeshCell(c.data(), sx, sy);
  }
  cellMeshCell.assign(
      static_cast<std::size_t>(lastRow - firstRow + 1) * (static_cast<std::size_t>(ncols) + 1), 0);
  // The nearest station of every cell, through buckets of stations (a
  // search over all of them per cell takes seconds on large grids). Each
  // row writes only its own cells.
  const StationBuckets buckets(n, sx, sy);
#pragma omp parallel for schedule(dynamic, 16)
  for (int32_t r = firstRow; r <= lastRow; ++r) {
    const RowRange range = rowRanges[r];
    for (int32_t c = range.first; c <= range.last; ++c) {
      if (zoneGrid[r][c] == nodata || !OwnsCell(r, c)) continue;
      const double x = cellX[r][c];
      const double y = cellY[r][c];
      const int32_t s = buckets.Nearest(x, y);
      if (s == 0) continue;
      const int quadrant = (sx[s] - x > 0.0 ? 0 : 1) + (sy[s] - y > 0.0 ? 0 : 2);
      cellMeshCell[CellIndex(r, c)] = 4 * s + quadrant;
    }
  }
  // Both station files hold the same stations: the corners of the first
  // serve the second.
  for (int32_t k = 0; k < files; ++k) {
    *log << "choosing look-up-stations...";
    for (int32_t r = firstRow; r <= lastRow; ++r) *log << ".";
    *log << kEndEntry;
  }
}

double meteointerpol::InterpolateBilinearMesh(int k, int32_t r, int32_t c, double* scratch,
                                              double x, double y) {
  // The mesh cell comes from the first file, the values from file k.
  const MeshCell* cell = MeshCellAt(r, c);
  double v;
  if (cell != nullptr && BilinearInMeshCell(*cell, stationValue[k].data(), -nodataValue, x, y, &v))
    return v;
  return InterpolateIdwAnisotropic(k, scratch, x, y);
}

void meteointerpol::BuildStationMesh(int32_t file) {
  const int32_t n = stationCount[file];
  const double* rx = rotatedStationX[file];
  stationUsed.assign(static_cast<std::size_t>(n) + 1, 1);
  stationUsed[0] = 0;
  meshColumns = 0;
  // Columns from west to east, each from the westernmost station not yet
  // placed, walked down and then up; listed from top to bottom.
  std::vector<std::vector<int32_t>> columns;
  while (HasNonZero(stationUsed.data(), n) != 0) {
    int32_t start = 0;
    double best = 1e40;
    for (int32_t k = 1; k <= n; ++k)
      if (stationUsed[k] != 0 && rx[k] < best) {
        best = rx[k];
        start = k;
      }
    std::vector<int32_t> column;
    for (int32_t s = start; s != 0 && stationUsed[s] != 0; s = MeshNeighbour(s, MeshSide::kBelow)) {
      stationUsed[s] = 0;
      column.push_back(s);
    }
    for (int32_t s = MeshNeighbour(start, MeshSide::kAbove); s != 0 && stationUsed[s] != 0;
         s = MeshNeighbour(s, MeshSide::kAbove)) {
      stationUsed[s] = 0;
      column.insert(column.begin(), s);
    }
    columns.push_back(std::move(column));
  }
  bool equal = !columns.empty();
  for (const std::vector<int32_t>& column : columns)
    equal = equal && column.size() == columns.front().size();
  // The column splines need two rows of stations at least.
  const bool oneRow = equal && columns.front().size() < 2;
  if (!equal || oneRow)
    Fatal(log, 70,
          "Error converting the station coordinates into a grid:\nThe actual version of "
          "Pluvan-Qor accepts only station meshs\nwith an equal number of more or less equally "
          "spaced stations\nin each column, whereas the total number of both, rows \nand "
          "columns, are each virtually unlimited\n",
          oneRow ? "The mesh needs at least two rows of stations.\n" : "");

  meshRows = static_cast<int32_t>(columns.front().size());
  meshColumns = static_cast<int32_t>(columns.size());
  meshX = matrix(1, meshRows, 1, meshColumns, meshRows);
  meshY = matrix(1, meshRows, 1, meshColumns, meshRows);
  meshValue = matrix(1, meshRows, 1, meshColumns, meshRows);
  meshSecondDerivative = matrix(1, meshRows, 1, meshColumns, meshRows);
  meshStation.assign(static_cast<std::size_t>(meshRows + 1) * (meshColumns + 1), 0);
  for (int32_t c = 1; c <= meshColumns; ++c)
    for (int32_t r = 1; r <= meshRows; ++r) {
      const int32_t s = columns[static_cast<std::size_t>(c - 1)][static_cast<std::size_t>(r - 1)];
      meshStation[static_cast<std::size_t>(r) * (meshColumns + 1) + c] = s;
      meshX[r][c] = rx[s];
      meshY[r][c] = rotatedStationY[file][s];
    }
  if (method == 8) {
    secondResultGrid = matrix(firstRow, lastRow, 1, ncols, nrows);
    for (int32_t r = firstRow; r <= lastRow; ++r)
      for (int32_t c = 1; c <= ncols; ++c) secondResultGrid[r][c] = nodata;
  }
  SplineMesh mesh{meshX, meshY, meshRows, meshColumns};
  SplineCells cells{cellX, cellY, zoneGrid, firstRow, lastRow, ncols, cellSize, nodata};
  splines = std::make_unique<TSplines>(mesh, cells);
  *log << "WARNING: " << variableName << " (interpolation method " << method
       << "): every cell takes the spline value at its own place; earlier versions gave each "
          "cell the value of one to two cells east of it, so results differ from theirs"
       << kEndEntry;
}

void meteointerpol::InterpolateSplines() {
  SplineField(0, resultGrid);
  if (method == 8) SplineField(1, secondResultGrid);
}

void meteointerpol::SplineField(int k, double** target) {
  // A missing station value becomes the splines' own missing mark, which
  // holds whatever the interpolator's nodata magnitude is.
  const std::vector<double>& values = stationValue[k];
  for (int32_t r = 1; r <= meshRows; ++r)
    for (int32_t c = 1; c <= meshColumns; ++c) {
      const double v = values[static_cast<std::size_t>(
          meshStation[static_cast<std::size_t>(r) * (meshColumns + 1) + c])];
      meshValue[r][c] = v < -nodataValue ? TSplines::kMissing : v;
    }
  splines->ComputeSecondDerivatives2D(meshValue, meshSecondDerivative);
  splines->Evaluate2D(meshValue, meshSecondDerivative, target);
}

void meteointerpol::FreeMesh() {
  splines.reset();
  for (double*** grid : {&meshX, &meshY, &meshValue, &meshSecondDerivative}) {
    if (*grid != nullptr) FreeMatrix(*grid, 1, meshRows, 1, meshColumns);
    *grid = nullptr;
  }
  if (secondResultGrid != nullptr) FreeMatrix(secondResultGrid, firstRow, lastRow, 1, ncols);
  secondResultGrid = nullptr;
  meshCells = {};
  cellMeshCell = {};
  stationUsed = {};
  meshStation = {};
}
